// Output vector correction: compensates slow drifts of the drive path. It averages the controller's DAQ traces
// and the forward vector sum over a few macro-pulses in windows of the filling or flat-top, and then corrects
// the controller's output calibration ("/Controller/Output/Calibration/scale" and "angle") and the feed-forward
// flat-top/filling ratio ("/Controller/FeedForward/flattopRatio"), of which it is the only writer.
//
// Seven algorithms do the corrections: "OpenLoop" (Scaling, Rotation, Ratio) while feedback and learning
// feed-forward are both off, "ClosedLoop" (Scaling, Rotation, Ratio, Forward) while either is on. Operators may
// set the calibration and the ratio by hand while the algorithm that would change it is off; a value set back or
// clamped is logged and shown on "Status/validationError"; the manual values restored at start are taken the same
// way (the scale within the limits, then the ratio at the scale in force). Slave (2) and monitoring-only (4)
// instances take the module out of the application.
//
// The calibration has a second writer: its own module writes back the rotations that it receives (the phase
// setter's) and the values it refuses. Corrections are therefore written as changes of the calibration in
// force (Corvane::ScalarAccessor::writeRebased), and a write-back is only shown on the manual values, never
// sent again: no rotation is lost to a correction or to an operator's value made from an older angle.
//
// Everything runs in the module's task (a fiber on its execution group's worker thread); the algorithms and
// windows call back into it (setError, applyLimitAndWriteRatio) only from there.
#pragma once

#include "adaptive/ovc/ClosedLoop.h"
#include "adaptive/ovc/Controller.h"
#include "adaptive/ovc/ForwardVectorSum.h"
#include "adaptive/ovc/OpenLoop.h"
#include "adaptive/ovc/Status.h"
#include "adaptive/ovc/Threshold.h"

#include <Corvane/ApplicationModule.h>
#include <Corvane/DataConsistencyGroup.h>
#include <Corvane/ReadAnyGroup.h>
#include <Corvane/UserInputValidator.h>

#include <array>
#include <cstdint>
#include <string>

namespace OutputVectorCorrection {

  class OVCMain : public Corvane::ApplicationModule {
   public:
    OVCMain(Corvane::Module* owner, const std::string& name, const std::string& description,
        const std::unordered_set<std::string>& tags = {});
    ~OVCMain() override = default;

    void prepare() override;
    void mainLoop() override;

    /// Shows `status` with `message` in "Status/algorithmStatus"; a message that differs from the one shown is
    /// logged once.
    void setError(const std::string& message, Corvane::StatusOutput::Status status);
    /// Keeps the flat-top amplitude, scale x ratio, within [totalScaleMin, totalScaleMax] and writes the ratio
    /// (and manualRatio, which shows the ratio in use). Nothing is written while the scale is not a usable number.
    void applyLimitAndWriteRatio();
    /// Logs at warning level that `variable` keeps `kept` instead of `written` and why, and shows the same on
    /// "Status/validationError" until the next operator value that is taken as written.
    void reportSetBack(const std::string& variable, double written, double kept, const std::string& rule);
    /// An operator value was taken as written: a set-back still shown is cleared.
    void clearSetBackReport();

    /// Samples per pulse ("Configuration/pulseLength").
    std::uint32_t pulseLength;

    struct Configuration : Corvane::VariableGroup {
      using Corvane::VariableGroup::VariableGroup;
      Corvane::ScalarPollInput<double> samplingFrequency{
          this, "samplingFrequency", "MHz", "IQ sampling frequency as used for the control tables"};
      Corvane::ScalarPollInput<std::uint8_t> vectorSumBitShift{
          this, "vectorSumBitShift", "", "Amount of bit shift of the vector sum in Firmware"};
      Corvane::ScalarPollInput<double> bitScaling{this, "bitScaling", "digits/G.U.", ""};
    } configuration;

    Corvane::ScalarPollInput<Corvane::Boolean> enable{
        this, "enable", "", "Enable the OVC if set to 1, disable if set to 0"};
    Corvane::ScalarPollInput<Corvane::Boolean> debug{this, "debug", "", "Enable debug output to server console"};
    Corvane::ScalarPushInputWB<double> manualRatio{this, "manualRatio", "",
        "Manual control for amplitude ratio flattop/filling, writes are only accepted if automatic adjustment is "
        "disabled"};
    Corvane::ScalarPushInputWB<double> totalScaleMax{
        this, "totalScaleMax", "", "Limit the total amplitude scaling including the manual OVC scaling."};
    Corvane::ScalarPushInputWB<double> totalScaleMin{
        this, "totalScaleMin", "", "Limit the total amplitude scaling including the manual OVC scaling."};
    Corvane::ScalarPollInput<std::uint32_t> nAveragedTriggers{this, "nAveragedTriggers", "",
        "Number of triggers to average over. The OVC will act only on every N triggers."};

    OpenLoop openLoop;
    ClosedLoop closedLoop;
    Threshold threshold;
    Status status;
    Controller controller;
    ForwardVectorSum forwardVectorSum;

    /// "Configuration/instanceType" is 1: the slave crate's forward vector sum is added.
    bool isMaster;
    /// Feedback or learning feed-forward is on (set by the main loop on every update).
    bool closedLoopActive{false};

   private:
    void setUpValidator();
    void reportInvalidInput(const std::string& message);
    /// Runs the validator of the scaling limits and logs each limit it sets back with its written and kept value.
    void validateLimits(const Corvane::TransferElementID& changed);
    void buildConsistencyGroup();
    /// Whether `changed` completes a consistent set of one macro-pulse not processed yet.
    bool completesConsistentSet(const Corvane::TransferElementID& changed);
    /// The values that operators set by hand.
    enum class Setting { scale, angle, ratio };
    /// `scale` within [totalScaleMin, totalScaleMax], and the limit it was kept at ("" when it lies within).
    struct LimitedScale {
      double value;
      std::string limit;
    };
    LimitedScale limitScale(double scale) const;
    /// A value written to scale or angle (which the correction alone passes on) or to a manual value of scale,
    /// angle or ratio: taken or set back.
    void handleCalibrationWrites(const Corvane::TransferElementID& changed);
    /// An operator's value of `setting` that arrived on `variable` (its manual value or, for scale and angle, the
    /// calibration itself): set back while an algorithm that corrects the setting is enabled (not at `start`)
    /// or when it is not finite, otherwise taken within the scaling limits. Each set-back or clamp is reported.
    void takeOperatorValue(Setting setting, Corvane::ScalarAccessor<double>& variable, bool start = false);
    /// A value that arrived on the calibration's scale or angle: an operator's request (takeOperatorValue) or
    /// the calibration's own write-back (a rotation it made, a value it refused), which is in force already and
    /// only shown on the manual value.
    void takeCalibrationValue(Setting setting, Corvane::ScalarAccessor<double>& variable);
    /// The enabled algorithm that corrects `setting` itself ("" when none does).
    std::string ownerOf(Setting setting);
    /// "totalScaleMin <min> and totalScaleMax <max>", the rule of every clamp of the scaling.
    std::string scalingLimitsText() const;
    /// One complete, consistent set of controller traces.
    void processTrigger();
    /// Corrects scale and angle at the end of an averaging cycle and writes them.
    void correctAndWrite();
    /// Vector-sum amplitude (digits) below which nothing is corrected.
    double amplitudeThreshold() const;

    std::array<SubAlgo*, 7> algorithms();
    std::array<AveragingWindow*, 8> windows();

    Corvane::UserInputValidator _validator;
    /// The station's own traces of one macro-pulse. A master's slave-crate share is not a member: it comes from
    /// outside (over the control system), where every write carries a version of its own that no set of the
    /// station's traces ever has, so requiring it would end every correction once it arrived. The latest share
    /// received is used with each set instead (zero until the first one).
    Corvane::DataConsistencyGroup _consistencyGroup;
    bool _slaveShareArrived{false};
    std::uint32_t _triggerCount{0};
    bool _inhibitLatch{false};
    bool _closedLoopSeen{false};
    /// A warning was reported since the start of the current correction.
    bool _warnedDuringCorrection{false};
    /// "Status/validationError" shows a set-back of an operator value (not a rule of the validator).
    bool _setBackShown{false};
    /// The messages of the rules that the current validation found broken.
    std::string _brokenRules;
    /// The limit at which the last correction's scale was kept ("" when it lay within): each new one is logged.
    std::string _correctionLimit;
  };

} // namespace OutputVectorCorrection
