// FilterCoefficients: designs the second-order IIR filter that the board firmware applies to one ADC input
// channel, from the operator's filter type, frequency and bandwidth, and writes the five coefficients to the
// board under the board's firmware table mutex, so that the firmware never uses a half-written set.
//
// A design runs at start with the initial values and again on every update of any of the three inputs.
// Requests that give no sound filter (FilterDesign) are refused with a warning: the last good coefficients
// stay in the firmware, and the input that asked for the refused filter is set back to its value of them,
// with the reason for the control system's answer. A request found at start (restored from the settings) that
// gives no filter is held to the same rule: the filter passes the signal and the type gives way to its start
// value 0 (no filter), with a warning; frequency and bandwidth stay as found.
//
// One task, the module's own (a fiber on its execution group's worker thread); no lock.
#pragma once

#include "common/FilterDesign.h"
#include "common/MultiClientFirmwareMutex.h"

#include <Corvane/ApplicationModule.h>
#include <Corvane/ArrayAccessor.h>
#include <Corvane/ModuleGroup.h>
#include <Corvane/ScalarAccessor.h>

#include <optional>
#include <string>
#include <unordered_set>

class FilterCoefficients : public Corvane::ApplicationModule {
 public:
  FilterCoefficients() = default;
  /// Reads "Configuration/clockFrequency" (MHz) and "Configuration/IQdetectionLength".
  FilterCoefficients(Corvane::ModuleGroup* owner, const std::string& name, const std::string& description,
      const std::unordered_set<std::string>& tags = {});

  void mainLoop() override;

  /// The IQ sampling frequency in kHz: 1000 x clockFrequency / IQdetectionLength.
  double samplingFrequency{0.0};

  Corvane::ScalarPushInputWB<int> type{this, "type", "", "0: no filter, 1: notch, 2: low-pass, 3: block signal", {}};
  Corvane::ScalarPushInputWB<double> bandwidth{
      this, "bandwidth", "kHz", "Filter bandwidth (only for notch filter)", {}};
  Corvane::ScalarPushInputWB<double> frequency{
      this, "frequency", "kHz", "Filter centre/corner frequency (only for notch and low-pass filters)", {}};
  Corvane::ArrayOutput<double> coefficients{this, "coefficients", "", 5, "Filter coefficients: a0, a1, b0, b1, b2", {}};
  MultiClientFirmwareMutex::ClientInterface lockClient;

 private:
  /// Writes one coefficient set under the board's lock; the lock is released also when the write fails.
  void writeUnderLock(const FilterDesign::Coefficients& values);
  /// Refuses the request as it stands for `refusal`: logs it and sets the input `changed` back to the
  /// value of the last good coefficients; at start, passes the signal and sets the type back to no filter.
  void refuse(const Corvane::TransferElementID& changed, const std::string& refusal);

  /// The inputs of the coefficients in the firmware.
  struct Request {
    int type;
    double frequency, bandwidth;
  };
  std::optional<Request> _accepted;
  bool _written{false};
};
