// The station's sampling scheme: from the operator's decimation factor and the fixed clock
// configuration it publishes the IQ sampling frequency that every signal-processing module uses,
// its inverse, the time length of the DAQ and control-table window and the firmware's two timing
// dividers. It ends start-up on clock settings out of range and guards the decimation: never 0,
// never so large that decimation x IQ detection length leaves 32 bits, not changed while RF is on
// in pulsed operation, and not changed to one whose sampling frequency the table generation or
// the gain table cannot use with the pulse shape in force (they write such a frequency back; the
// decimation then returns to the one accepted before, and everything follows it again). Refused
// values are written back to their sender, the reason is logged and shown on "errorMessage". At start,
// with the configuration key's decimation in force, a restored pulse shape or gain delay that the pulse
// cannot hold is the tables' to refuse (their values give way to their start values,
// common/PulseStartTiming.h; a warning here names it). A decimation that not even the tables' start pulse
// fits, or one from elsewhere (no key: 1; a saved one) that the restored pulse timing does not fit, refuses
// the start before anything runs, listens or is saved (exit status 1, the framed report naming the key,
// the value and why, on standard error; the generator refuses it alike): no table falls back to another
// sampling frequency than the one the dividers give.
//
// One task, the module's own (a fiber on its execution group's worker thread); no lock.
#pragma once

#include "common/ConfigurationKeys.h"
#include "common/ConfigurationLimits.h"
#include "common/GainSchedule.h"
#include "common/InstanceType.h"

#include <Corvane/AggregatableMessage.h>
#include <Corvane/ApplicationModule.h>
#include <Corvane/ConfigReader.h>
#include <Corvane/ScalarAccessor.h>
#include <Corvane/TransferElementID.h>
#include <Corvane/UserInputValidator.h>
#include <Corvane/VariableGroup.h>
#include <Corvane/VariableTags.h>
#include <Corvane/VersionNumber.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class WindowLengthSetter : public Corvane::ApplicationModule {
 public:
  using Corvane::ApplicationModule::ApplicationModule;
  ~WindowLengthSetter() override;

  /// The published values for one decimation.
  struct Scheme {
    double samplingFrequency; // MHz
    std::uint32_t timingDivider;
    double samplingTime; // us
    double windowLength; // ms
  };

  /// The scheme for decimation D, IQ detection length L, clock (MHz) and pulse length P. D x L
  /// must lie in 1 .. 2^32 - 1 (the validator and the start-up check see to it).
  static Scheme computeScheme(std::uint32_t decimation, std::uint32_t iqDetectionLength, double clockFrequency,
      std::uint64_t pulseLength);

  /// True when D x L fits the firmware's 32-bit timing divider.
  static bool productFits(std::uint32_t decimation, std::uint32_t iqDetectionLength);

  /// Lines of the start-up report on configuration values out of range, frame included; empty
  /// when start-up may go on.
  static std::vector<std::string> configurationReport(
      std::uint32_t iqDetectionLength, double clockFrequency, double rfFrequency);

  /// The configuration keys whose numbers the start-up check judges itself, a value that is not finite
  /// included: the configuration file takes "nan" and "inf" for them, so that the report names them.
  static Corvane::ConfigFile::Options configurationChecked();

  /// The pulse timing in force at start, in us, and the decimation that the station starts with.
  struct StartPulse {
    std::uint32_t decimation;
    /// Where the decimation comes from ("the configuration key", "the saved setting ...").
    std::string source;
    double delay, fillingDuration, flattopDuration;
    /// The gain table's own delay (us).
    double gainDelay{0.0};
  };

  /// Lines of the start-up report when the pulse of `pulseLength` samples at the sampling frequency
  /// of `start`'s decimation (0 counts as 1, as the decimation's rules replace it) does not hold the
  /// pulse shape as the tables need it, which they refuse at run time as well: the table generation
  /// needs it longer than delay + filling + flat-top, the gain table needs its pulse start and its
  /// flat-top end (the gain's delay included) inside the table. Empty when it fits.
  static std::vector<std::string> pulseFitReport(const StartPulse& start, std::uint32_t iqDetectionLength,
      double clockFrequency, std::uint64_t pulseLength);

  /// Refuses start-up when the configuration is out of range: throws Corvane::StartUpRefusal, so
  /// that the process ends with the framed report and the keys' configuration file on standard
  /// error and exit status 1.
  void checkStartUp() override;
  /// Refuses the start (Corvane::StartUpRefusal with the pulse-fit report, standard error, exit status 1)
  /// when the decimation that the station starts with does not fit the pulse timing it starts with (see the
  /// top of this file); warns when only the tables' start pulse fits the configuration key's decimation.
  void checkStartValues() override;
  /// The sampling frequency of the decimation that the station starts with (one that its own rules refuse gives way
  /// to 1), so that the table generation and the gain table judge the restored pulse timing with it before anyone
  /// receives it.
  void announceStartValues() override;
  /// Publishes the empty "errorMessage".
  void prepare() override;
  void mainLoop() override;

 private:
  /// What the scheme last published on one of its frequency outputs, and the version of the write:
  /// a read-back of another value answers that write (or a later one) with a refusal.
  struct Publication {
    double value{0.0};
    Corvane::VersionNumber version{nullptr};
    /// The readers' answer to the write is still to come.
    bool awaited{false};
  };

  /// The decimation and the pulse timing that the station starts with (Corvane::ScalarAccessor::startValue);
  /// nullopt when one of them is given by a module or a device (not known before the start).
  std::optional<StartPulse> startPulse() const;
  /// The rule of the gain table's pulse that the decimation's sampling frequency breaks, if any.
  static std::optional<GainSchedule::PulseRule> gainTableRuleBroken(
      const StartPulse& start, double samplingFrequency, std::uint64_t pulseLength);
  /// Writes every output that differs from the scheme of the current decimation.
  void publish();
  /// Writes `wanted` unless the output holds it, and keeps it as the output's publication.
  static void publishFrequency(Corvane::ScalarOutputPushRB<double>& output, Publication& published, double wanted);
  /// The readers' answer to one of the frequencies (each write of one asks the table generation and the gain table
  /// for their verdicts). Once every frequency published for a decimation is taken, so is the decimation; when a
  /// reader refused one, the decimation that gave it is refused (back to the one in force, everything published
  /// for it). An answer to an earlier frequency is passed over: the newest one's comes.
  void takeReadBack(const Corvane::TransferElementID& change, Corvane::UserInputValidator& validator);
  /// Takes the decimation once no frequency published for it awaits its readers' answer.
  void acceptWhenAnswered(Corvane::UserInputValidator& validator);
  /// Logs the warning "WindowLengthSetter: " + `message` and shows `message` on "errorMessage".
  void report(const std::string& message);

  Publication _frequency, _frequencyForGainTable;

  // fixed configuration, read in this order
  std::uint64_t _pulseLength{ConfigurationLimits::pulseLength(appConfig())};
  std::uint32_t _iqDetectionLength{appConfig().get<std::uint32_t>(ConfigurationKeys::iqDetectionLength)};
  double _clockFrequency{appConfig().get<double>(ConfigurationKeys::clockFrequency)};
  double _rfFrequency{ConfigurationLimits::rfFrequency(appConfig())};

 public:
  Corvane::ScalarPushInputWB<std::uint32_t> samplingDecimation{this, "/Configuration/samplingDecimation", "",
      "Decimation factor for sampling rates of FPGA DAQ data and control tables. Higher decimation factors will "
      "result in a longer pulse window at the cost of a lower time resolution.",
      {"DAQ"}};
  Corvane::ScalarPushInput<Corvane::Boolean> feedForwardEnable{this, "/Controller/FeedForward/enable", "", ""};
  Corvane::ScalarPushInput<Corvane::Boolean> feedBackEnable{this, "/Controller/FeedBack/enable", "", ""};
  Corvane::ScalarPushInput<std::int32_t> cwMode{this, "/Controller/PulseShape/cwMode", "", ""};
  Corvane::ScalarOutputPushRB<double> samplingFrequency{this, "/Configuration/samplingFrequency", "MHz",
      "IQ sampling frequency as used for the ADC and controller channels as well as the controller tables",
      {Corvane::Tags::applicationWritesOnly}};
  Corvane::ScalarOutput<double> samplingTime{this, "/Configuration/samplingTime", "us", "Inverse of samplingFrequency"};
  Corvane::ScalarOutput<double> windowLength{
      this, "/Configuration/windowLength", "ms", "Window length of ADC/controller data and tables"};

 private:
  // slaves and monitoring-only instances have no gain table that needs the copy
  bool _gainTableCopy{runsOwnController(configuredInstanceType(appConfig()))};

 public:
  /// Exists only when the gain-table copy is needed; otherwise an accessor of no variable.
  Corvane::ScalarOutputPushRB<double> samplingFrequencyForGainTable{_gainTableCopy
          ? Corvane::ScalarOutputPushRB<double>(this, "/Configuration/samplingFrequency_for_GainTable", "MHz",
                "Copy of the samplingFrequency variable for the GainTable, workaround for missing feature",
                {Corvane::Tags::applicationWritesOnly})
          : Corvane::ScalarOutputPushRB<double>()};
  /// The pulse timing that the table generation uses, read once at start (where a controller runs).
  struct PulseTiming : Corvane::VariableGroup {
    using Corvane::VariableGroup::VariableGroup;
    Corvane::ScalarPollInput<double> delay{this, "delay", "us", ""};
    Corvane::ScalarPollInput<double> fillingDuration{this, "fillingDuration", "us", ""};
    Corvane::ScalarPollInput<double> flattopDuration{this, "flattopDuration", "us", ""};
  };
  PulseTiming pulseTiming{_gainTableCopy ? PulseTiming(this, "/Controller/PulseShape", "") : PulseTiming()};
  /// The gain table's own delay, read once at start with the pulse timing.
  Corvane::ScalarPollInput<double> gainDelay{_gainTableCopy
          ? Corvane::ScalarPollInput<double>(this, "/Controller/FeedBack/Gain/delay", "us", "")
          : Corvane::ScalarPollInput<double>()};
  Corvane::ScalarOutput<std::uint32_t> timingDividerController{
      this, "/SamplingScheme/timingDividerController", "", "Frequency divider used for controller DAQ"};
  Corvane::ScalarOutput<std::uint32_t> timingDividerTables{
      this, "/SamplingScheme/timingDividerTables", "", "Frequency divider used for control tables"};
  Corvane::AggregatableMessage errorMessage{
      this, "errorMessage", "", "Why the last decimation change was refused, empty before the first refusal"};
};
