/*
 * Builds the station overview as six sections of labelled items. Each item names a variable path,
 * and may also carry a comparison path and a list of value texts. The interlock and firmware
 * section is built first so that two items per ADC board can be appended to it, and it is returned
 * as the fourth section.
 */
#include "app/StationOverview.h"

Corvane::Overview StationOverview::sections(std::uint32_t nAdcBoards) {
  // The numbers are those of Automation::Main::CURRENT_MODE, so each value of
  // "/Automation/currentMode" that the automation writes has a text here.
  const std::vector<std::pair<std::int64_t, std::string>> modes{{0, "off"}, {1, "manual"}, {3, "ramp-up"}, {4, "error"},
      {5, "CW (automatic)"}, {6, "ramping"}, {8, "calibrating the vector modulator"}};
  // Shared by the CW mode and phase-setter items, whose values are shown as "off" or "on" rather
  // than as 0 or 1.
  const std::vector<std::pair<std::int64_t, std::string>> offOn{{0, "off"}, {1, "on"}};
  const std::vector<std::pair<std::int64_t, std::string>> noYes{{0, "no"}, {1, "yes"}};
  Corvane::OverviewSection health{"Interlocks and firmware",
      {{"Interlock detected", "/InterlockDetection/interlockDetected"},
          {"Interlock latch", "/Controller/InterlockLatcher/ilockLatchStatus"},
          {"Controller board", "/Devices/Controller/status"},
          {"Controller SEU", "/Controller/FirmwareSEUDetection/unrecoverableErrorDetected", "", noYes}}};
  // For nAdcBoards 2 this appends, in order, "ADC board 0", "ADC board 0 SEU", "ADC board 1" and
  // "ADC board 1 SEU", reading /Devices/Adc0/status, /AdcBoard0/FirmwareSEUDetection/... and so
  // on. For 0 boards only the four controller items remain.
  for(std::uint32_t board = 0; board < nAdcBoards; ++board) {
    const auto number = std::to_string(board);
    health.items.push_back({"ADC board " + number, "/Devices/Adc" + number + "/status"});
    health.items.push_back({"ADC board " + number + " SEU",
        "/AdcBoard" + number + "/FirmwareSEUDetection/unrecoverableErrorDetected", "", noYes});
  }
  // The amplitude and phase items carry the set-point path as their third entry, so the vector-sum
  // average appears beside its target.
  return {
      {"Ready",
          {{"Ready", "/Controller/readyStatus"}, {"Why not", "/Controller/readyStatus_message"},
              {"Controller status", "/Controller/Status/overall"}}},
      {"RF and automation",
          {{"Feed-forward", "/Controller/FeedForward/enable_actual"},
              {"Feedback", "/Controller/FeedBack/enable_actual"},
              {"CW mode", "/Controller/PulseShape/cwMode", "", offOn},
              {"Automation", "/Automation/currentMode", "", modes}, {"Automation error", "/Automation/errorMessage"},
              {"Phase setter moving", "/PhaseSetter/isRamping", "", offOn}}},
      {"Field (vector sum, flat-top)",
          {{"Amplitude", "/Controller/VectorSum/DAQ/Statistics/amplitudeAverage", "/Controller/SetPoint/amplitude"},
              {"Phase", "/Controller/VectorSum/DAQ/Statistics/phaseAverage", "/Controller/SetPoint/phase"},
              {"Amplitude error", "/Controller/AmplitudePhaseError/amplitude"},
              {"Phase error", "/Controller/AmplitudePhaseError/phase"}}},
      health,
      {"Pulses",
          {{"Trigger", "/Server/triggerNumber"}, {"Trigger interval", "/TriggerIntervalMonitor/triggerStatus"},
              {"Pulses with lost data", "/Server/DataLossCounter/triggersWithDataLoss"}}},
      {"Last event", {{"Message", "/Controller/eventMessage/message"}, {"From", "/Controller/eventMessage/source"}}},
  };
}
