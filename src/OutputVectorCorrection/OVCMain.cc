/*
 * Corrects the controller's output calibration (scale and angle) and its flattop ratio from
 * averaged measurements. mainLoop reads any input and validates it. It mirrors writes between the
 * live and manual calibration values, recomputes the averaging windows, and once a consistent set
 * of push inputs is complete it calls processTrigger. processTrigger integrates the seven
 * sub-algorithms on each trigger and averages them after nAveragedTriggers. correctAndWrite then
 * applies their results, clamps the scale to [totalScaleMin, totalScaleMax] and writes it.
 * _triggerCount, _inhibitLatch, _closedLoopSeen and _warnedDuringCorrection carry state from one
 * loop pass to the next.
 */
#include "OutputVectorCorrection/OVCMain.h"

#include "ConfigurationLimits.h"
#include "InstanceType.h"

#include <Corvane/ConfigReader.h>
#include <Corvane/Logger.h>

#include <cmath>

namespace OutputVectorCorrection {

  namespace {

    constexpr auto OFF = Corvane::StatusOutput::OFF;
    constexpr auto FAULT = Corvane::StatusOutput::FAULT;
    constexpr auto WARNING = Corvane::StatusOutput::WARNING;
    constexpr auto error = Corvane::Logger::Severity::error;
    constexpr auto debugSeverity = Corvane::Logger::Severity::debug;

    // Given to the validator as the fallbacks for totalScaleMin and totalScaleMax.
    constexpr double fallbackScaleMin = 0.1;
    constexpr double fallbackScaleMax = 2.0;
    // mainLoop stops for good when the configured sampling frequency is below this.
    constexpr double lowestSamplingFrequency = 0.01; // MHz

    bool isMasterInstance(const Corvane::ConfigReader& config) {
      return configuredInstanceType(config) == InstanceType::master;
    }

  } // namespace

  OVCMain::OVCMain(Corvane::Module* owner, const std::string& name, const std::string& description,
      const std::unordered_set<std::string>& tags)
  : Corvane::ApplicationModule(owner, name, description, tags),
    pulseLength(ConfigurationLimits::pulseLength(appConfig())),
    configuration(this, "/Configuration", ""),
    openLoop(this, *this, "OpenLoop",
        "Algorithms used in open loop operation (feedback and learning feed forward disabled)"),
    closedLoop(this, *this, "ClosedLoop",
        "Algorithms used in closed loop operation (feedback or learning feed forward enabled)"),
    threshold(this, "Threshold", "Thresholds within the OVC will be active"),
    status(this, "Status", "Status of the OVC algorithm"),
    controller(this, "/Controller", "Downstream connections to controller module etc.", pulseLength),
    forwardVectorSum(this, "/ForwardVectorSum", "Vector sum of the forward cavity signals", pulseLength,
        isMasterInstance(appConfig())),
    isMaster(isMasterInstance(appConfig())) {
    // The decision is made only after every member has been constructed, so a disabled instance
    // still has all its variables.
    if(!runsOwnController(configuredInstanceType(appConfig()))) disable();
  }

  void OVCMain::prepare() { controller.feedForward.flattopRatio.write(); }

  // Each trigger integrates, averages and computes the algorithms in this order, with
  // closedLoop.forward last.
  std::array<SubAlgo*, 7> OVCMain::algorithms() {
    return {&openLoop.scaling, &openLoop.rotation, &openLoop.ratio, &closedLoop.scaling, &closedLoop.rotation,
        &closedLoop.ratio, &closedLoop.forward};
  }

  // closedLoop.ratio has two windows (filling and flattop), which gives eight windows for the
  // seven algorithms.
  std::array<AveragingWindow*, 8> OVCMain::windows() {
    return {&openLoop.scaling.averagingWindow, &openLoop.rotation.averagingWindow, &openLoop.ratio.averagingWindow,
        &closedLoop.scaling.averagingWindow, &closedLoop.rotation.averagingWindow,
        &closedLoop.ratio.averagingWindowFilling, &closedLoop.ratio.averagingWindowFlattop,
        &closedLoop.forward.averagingWindow};
  }

  // Only a new message is logged, so an error repeated on every trigger does not flood the log.
  // Any non-OK status sets _warnedDuringCorrection, which keeps correctAndWrite from reporting OK.
  void OVCMain::setError(const std::string& message, Corvane::StatusOutput::Status statusValue) {
    auto& algorithmStatus = status.algorithmStatus;
    if(statusValue != Corvane::StatusOutput::OK) _warnedDuringCorrection = true;
    if(message != algorithmStatus.getMessage()) Corvane::logger(error, getName()) << "OVC: " << message << "\n";
    algorithmStatus.writeIfDifferent(statusValue, message);
  }

  void OVCMain::applyLimitAndWriteRatio() {
    const double scale = controller.output.calibration.scale;
    auto& ratio = controller.feedForward.flattopRatio;
    // an infinite scale would give ratio 0 (or NaN): no usable ratio follows from it
    if(std::isnan(scale)) {
      setError("Output scaling is NaN, cannot compute ratio", WARNING);
      return;
    }
    if(std::isinf(scale)) {
      setError("Output scaling is infinite, cannot compute ratio", WARNING);
      return;
    }
    // The NaN check must come before this one: a NaN scale would fail this comparison and get
    // through.
    if(totalScaleMin > scale) {
      setError("Output scaling below limit, cannot compute ratio", WARNING);
      return;
    }
    double r = ratio;
    // With limits 0.1 and 2.0 and scale 0.5, a ratio of 5 gives 2.5 > 2.0, so r becomes 4. A ratio
    // of 0.1 gives 0.05 < 0.1, so r becomes 0.2.
    if(totalScaleMin > r * scale) r = totalScaleMin / scale;
    else if(r * scale > totalScaleMax) r = totalScaleMax / scale;
    ratio = r;
    // A NaN ratio passes both comparisons unchanged. It is then replaced by manualRatio without a
    // write.
    if(std::isfinite(r)) {
      ratio.write();
      manualRatio.writeIfDifferent(r);
      return;
    }
    ratio = manualRatio;
    setError("flattop ratio became NaN", WARNING);
  }

  void OVCMain::reportInvalidInput(const std::string& message) {
    Corvane::logger(debugSeverity, getName()) << "Error in OVC: " << message;
    // Validation errors go to their own status variable; algorithmStatus is left as it is.
    status.validationError = message;
    status.validationError.write();
  }

  void OVCMain::setUpValidator() {
    // The validator's errors are reported the same way as invalid manual inputs.
    _validator.setErrorFunction([this](const std::string& message) { reportInvalidInput(message); });
    _validator.setFallback(totalScaleMin, fallbackScaleMin);
    _validator.setFallback(totalScaleMax, fallbackScaleMax);
    // the limits must be finite: an infinite maximum would let an infinite scale through
    _validator.add(
        "Minimum total scaling must be bigger than zero.",
        [this] { return std::isfinite(totalScaleMin.value()) && totalScaleMin > 0.0; }, totalScaleMin);
    _validator.add(
        "Maximum total scaling must be bigger than minimum scaling.",
        [this] { return std::isfinite(totalScaleMax.value()) && totalScaleMax > totalScaleMin; }, totalScaleMax,
        totalScaleMin);
  }

  // The consistency group contains only tagged push inputs that are not feeding, so only those
  // complete a set.
  void OVCMain::buildConsistencyGroup() {
    for(const auto& node : getAccessorListRecursive()) {
      if(node.getTags().count(inputDataTag) == 0) continue;
      if(node.getDirection().dir == Corvane::VariableDirection::feeding) continue;
      if(node.getMode() != Corvane::UpdateMode::push) continue;
      _consistencyGroup.add(node);
    }
  }

  bool OVCMain::completesConsistentSet(const Corvane::TransferElementID& changed) {
    if(isMaster && !_slaveShareArrived &&
        (changed == forwardVectorSum.fromSlave.I.getId() || changed == forwardVectorSum.fromSlave.Q.getId())) {
      _slaveShareArrived = true;
      Corvane::logger(debugSeverity, getName())
          << "The slave crate's forward vector sum has arrived: its latest share is added from now on.";
    }
    return _consistencyGroup.update(changed);
  }

  void OVCMain::mainLoop() {
    // The validator has to be set up before the first validate call below.
    setUpValidator();
    status.algorithmStatus.writeOk();
    status.validationError = "";
    status.validationError.write();

    if(lowestSamplingFrequency > configuration.samplingFrequency) {
      Corvane::logger(error, getName())
          << "!!! ERROR !!! Sampling frequency has not been set properly! OVC permanently disabled.";
      setError("Sampling frequency has not been set properly! OVC permanently disabled.", OFF);
      return;
    }

    // The outputs start from the manual calibration and ratio, so the first write repeats the
    // values last kept.
    auto& calibration = controller.output.calibration;
    calibration.scale = calibration.manual.scale;
    calibration.scale.write();
    calibration.angle = calibration.manual.angle;
    calibration.angle.write();
    controller.feedForward.flattopRatio = manualRatio;
    controller.feedForward.flattopRatio.write();

    // The read group is built before the consistency group. An empty ID then makes the windows and
    // the validator process every input once.
    auto group = readAnyGroup();
    buildConsistencyGroup();
    for(auto* window : windows()) window->computeWindowIndices({});
    _validator.validate({});

    auto lastValidity = getDataValidity();
    _triggerCount = 0;
    _inhibitLatch = false;
    _closedLoopSeen = false;

    while(true) {
      const auto changed = group.readAny();
      _validator.validate(changed);

      if(getDataValidity() != lastValidity) {
        // When validity recovers from faulty, every output of openLoop, closedLoop and controller
        // is written again.
        if(lastValidity == Corvane::DataValidity::faulty) {
          openLoop.writeAll(false);
          closedLoop.writeAll(false);
          controller.writeAll(false);
        }
        lastValidity = getDataValidity();
      }

      // Entering closed loop stores the forward reference once, if autoStore is nonzero. Leaving
      // closed loop clears _closedLoopSeen, so the next entry stores it again.
      if(controller.feedBack.enable || controller.feedForward.correction.enableLFF) {
        closedLoopActive = true;
        if(!_closedLoopSeen) {
          _closedLoopSeen = true;
          if(closedLoop.forward.referencePoint.autoStore != 0) closedLoop.forward.storeReference();
        }
      }
      else {
        closedLoopActive = false;
        _closedLoopSeen = false;
      }

      // Calibration writes are handled before the window check, so manual changes take effect even
      // while a window is unusable.
      handleCalibrationWrites(changed);

      bool windowUnusable = false;
      for(auto* window : windows()) {
        // A window reporting true skips the rest of this pass, including the consistency update
        // for this change.
        if(window->computeWindowIndices(changed)) {
          windowUnusable = true;
          break;
        }
      }
      if(windowUnusable) continue;

      // A store request only stores the reference and does not count toward a trigger.
      if(changed == closedLoop.forward.referencePoint.store.getId()) {
        closedLoop.forward.storeReference();
        continue;
      }

      // processTrigger runs only when this change completes the consistency group.
      if(!completesConsistentSet(changed)) continue;
      processTrigger();
    }
  }

  void OVCMain::handleCalibrationWrites(const Corvane::TransferElementID& changed) {
    auto& calibration = controller.output.calibration;
    auto& manual = calibration.manual;
    auto& ratio = controller.feedForward.flattopRatio;
    const bool forwardActs = closedLoop.forward.isEnabled();

    // A write to a live value is copied into its manual value.
    if(changed == calibration.scale.getId()) {
      manual.scale.setAndWrite(calibration.scale);
    }
    else if(changed == calibration.angle.getId()) {
      manual.angle.setAndWrite(calibration.angle);
    }
    else if(changed == manual.scale.getId()) {
      // A manual scale is taken only while neither scaling nor forward correction owns the scale
      // and the value is finite. Otherwise the manual value is reset to the live scale.
      if(openLoop.scaling.isEnabled() || forwardActs || !std::isfinite(manual.scale.value())) {
        if(!std::isfinite(manual.scale.value())) reportInvalidInput("Manual scale must be a finite number.");
        manual.scale.setAndWrite(calibration.scale);
      }
      else {
        acceptManualScale();
      }
    }
    else if(changed == manual.angle.getId()) {
      if(openLoop.rotation.isEnabled() || forwardActs || !std::isfinite(manual.angle.value())) {
        if(!std::isfinite(manual.angle.value())) reportInvalidInput("Manual angle must be a finite number.");
        manual.angle.setAndWrite(calibration.angle);
      }
      else {
        calibration.angle.setAndWrite(manual.angle);
      }
    }
    else if(changed == manualRatio.getId()) {
      // Only open-loop ratio correction blocks a manual ratio. Forward correction does not block
      // it here.
      if(openLoop.ratio.isEnabled() || !std::isfinite(manualRatio.value())) {
        if(!std::isfinite(manualRatio.value())) reportInvalidInput("Manual ratio must be a finite number.");
        manualRatio.setAndWrite(ratio);
      }
      else {
        // The manual ratio is clamped by applyLimitAndWriteRatio, which also writes the clamped
        // value back to manualRatio.
        ratio = manualRatio;
        applyLimitAndWriteRatio();
      }
    }
  }

  // With totalScaleMax 2.0, a manual scale of 3 sets both the manual and the live scale to 2.0,
  // and the live value is written once at the end.
  void OVCMain::acceptManualScale() {
    auto& calibration = controller.output.calibration;
    auto& manual = calibration.manual;
    calibration.scale = manual.scale;
    if(calibration.scale > totalScaleMax) {
      manual.scale.setAndWrite(totalScaleMax);
      calibration.scale = totalScaleMax;
    }
    else if(totalScaleMin > calibration.scale) {
      manual.scale.setAndWrite(totalScaleMin);
      calibration.scale = totalScaleMin;
    }
    calibration.scale.write();
  }

  double OVCMain::amplitudeThreshold() const {
    // 2^shift as a double: exact for every shift, where a 32-bit shift of 32 or more is undefined
    return configuration.bitScaling / std::ldexp(1.0, configuration.vectorSumBitShift) * threshold.amplitude;
  }

  void OVCMain::processTrigger() {
    const std::uint32_t statusWord = controller.status.controllerStatusForOVC;
    const std::uint32_t mask = controller.status.bitmaskForInhibitAlgos;
    // Any status bit outside the mask inhibits the correction.
    const bool bad = (statusWord & ~mask) != 0;
    if(bad || _inhibitLatch) {
      setError("Disabled due to controller status", OFF);
      // The latch skips one more trigger after the status clears. A bad trigger sets it, and the
      // next good trigger only clears it. During inhibition nothing is integrated and the count is
      // kept.
      _inhibitLatch = bad;
      return;
    }

    for(auto* algorithm : algorithms()) algorithm->integrate();
    // With nAveragedTriggers 4, the algorithms integrate on four triggers and average on the
    // fourth.
    if(++_triggerCount < nAveragedTriggers) return;
    for(auto* algorithm : algorithms()) algorithm->computeAverage();

    // When disabled, the averages are computed but not applied, and the count starts again.
    if(!enable) {
      setError("Disabled", OFF);
      _inhibitLatch = false;
      _triggerCount = 0;
      return;
    }
    // If the scaling window's vector sum is below the threshold, nothing is corrected and
    // averaging restarts.
    if(amplitudeThreshold() > openLoop.scaling.vectorSum) {
      setError("OVC: Disabled due to low vector sum amplitude in scaling window", OFF);
      _triggerCount = 0;
      return;
    }
    correctAndWrite();
    _triggerCount = 0;
  }

  void OVCMain::correctAndWrite() {
    auto& calibration = controller.output.calibration;
    if(debug) {
      Corvane::logger(debugSeverity, getName())
          << "current ovc = " << calibration.scale.value() << " " << calibration.angle.value();
    }
    _warnedDuringCorrection = false;
    // An algorithm that warns through setError sets _warnedDuringCorrection, which later
    // suppresses the OK status.
    for(auto* algorithm : algorithms()) algorithm->compute();

    bool limitReached = false;
    // A NaN scale fails both comparisons and is caught by the finiteness check below.
    if(calibration.scale > totalScaleMax) {
      calibration.scale = totalScaleMax;
      limitReached = true;
    }
    else if(totalScaleMin > calibration.scale) {
      calibration.scale = totalScaleMin;
      limitReached = true;
    }
    if(debug) {
      Corvane::logger(debugSeverity, getName())
          << "new ovc after limits = " << calibration.scale.value() << " " << calibration.angle.value() << "\n";
    }

    // A non-finite result reverts the live values to the manual ones without writing them, so the
    // outputs keep their previous values.
    if(!std::isfinite(calibration.scale.value()) || !std::isfinite(calibration.angle.value())) {
      setError("OVC: Computations resulted in NaN", FAULT);
      calibration.scale = calibration.manual.scale;
      calibration.angle = calibration.manual.angle;
      return;
    }

    // The manual values follow each applied correction, so a later manual write starts from them.
    calibration.manual.scale = calibration.scale;
    calibration.manual.angle = calibration.angle;
    calibration.writeAll(false);
    calibration.manual.scale.write();
    calibration.manual.angle.write();
    // a correction that an algorithm skipped with a warning is no success: its message stays
    if(limitReached) setError("OVC reached limit", WARNING);
    else if(!_warnedDuringCorrection) status.algorithmStatus.writeOkIfDifferent();
  }

} // namespace OutputVectorCorrection
