#include "adaptive/ovc/OVCMain.h"

#include "common/ConfigurationLimits.h"
#include "common/InstanceType.h"
#include "common/TableNumerics.h"

#include <Corvane/ConfigReader.h>
#include <Corvane/Logger.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace OutputVectorCorrection {

  namespace {

    constexpr auto OFF = Corvane::StatusOutput::OFF;
    constexpr auto FAULT = Corvane::StatusOutput::FAULT;
    constexpr auto WARNING = Corvane::StatusOutput::WARNING;
    constexpr auto error = Corvane::Logger::Severity::error;
    constexpr auto warningSeverity = Corvane::Logger::Severity::warning;
    constexpr auto debugSeverity = Corvane::Logger::Severity::debug;

    constexpr double fallbackScaleMin = 0.1;
    constexpr double fallbackScaleMax = 2.0;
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
    if(!runsOwnController(configuredInstanceType(appConfig()))) disable();
    // the limits in force until a restored pair is decided, and without one: the first check's start values
    totalScaleMin.startsAt(fallbackScaleMin);
    totalScaleMax.startsAt(fallbackScaleMax);
    // the manual values start at 0, as without a settings file, until the correction takes restored ones
    controller.output.calibration.manual.scale.startsAt(0.0);
    controller.output.calibration.manual.angle.startsAt(0.0);
    manualRatio.startsAt(0.0);
  }

  void OVCMain::prepare() {
    // an operator's manual value is in force only as the correction takes it (takeOperatorValue)
    controller.output.calibration.manual.scale.decideRequests();
    controller.output.calibration.manual.angle.decideRequests();
    manualRatio.decideRequests();
    // the limits' rules are set up when the module runs
    totalScaleMin.decideRequests();
    totalScaleMax.decideRequests();
    controller.feedForward.flattopRatio.write();
  }

  std::array<SubAlgo*, 7> OVCMain::algorithms() {
    return {&openLoop.scaling, &openLoop.rotation, &openLoop.ratio, &closedLoop.scaling, &closedLoop.rotation,
        &closedLoop.ratio, &closedLoop.forward};
  }

  std::array<AveragingWindow*, 8> OVCMain::windows() {
    return {&openLoop.scaling.averagingWindow, &openLoop.rotation.averagingWindow, &openLoop.ratio.averagingWindow,
        &closedLoop.scaling.averagingWindow, &closedLoop.rotation.averagingWindow,
        &closedLoop.ratio.averagingWindowFilling, &closedLoop.ratio.averagingWindowFlattop,
        &closedLoop.forward.averagingWindow};
  }

  void OVCMain::setError(const std::string& message, Corvane::StatusOutput::Status statusValue) {
    auto& algorithmStatus = status.algorithmStatus;
    if(statusValue != Corvane::StatusOutput::OK) _warnedDuringCorrection = true;
    if(message != algorithmStatus.getMessage()) {
      // a few status messages name the module themselves
      const char* prefix = message.starts_with("OVC: ") ? "" : "OVC: ";
      Corvane::logger(error, getName()) << prefix << message << "\n";
    }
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
    if(totalScaleMin > scale) {
      setError("Output scaling below limit, cannot compute ratio", WARNING);
      return;
    }
    double r = ratio;
    const auto flattopScale = limitScale(r * scale);
    if(!flattopScale.limit.empty()) r = flattopScale.value / scale;
    ratio = r;
    if(std::isfinite(r)) {
      ratio.write();
      manualRatio.writeIfDifferent(r);
      return;
    }
    ratio = manualRatio;
    setError("flattop ratio became NaN", WARNING);
  }

  OVCMain::LimitedScale OVCMain::limitScale(double scale) const {
    if(scale > totalScaleMax) return {totalScaleMax, "totalScaleMax"};
    if(totalScaleMin > scale) return {totalScaleMin, "totalScaleMin"};
    return {scale, ""};
  }

  std::string OVCMain::scalingLimitsText() const {
    return "totalScaleMin " + TableNumerics::numberText(totalScaleMin) + " and totalScaleMax " +
        TableNumerics::numberText(totalScaleMax);
  }

  void OVCMain::reportInvalidInput(const std::string& message) {
    Corvane::logger(debugSeverity, getName()) << "Error in OVC: " << message;
    status.validationError = message;
    status.validationError.write();
    _setBackShown = false;
    _brokenRules += (_brokenRules.empty() ? "" : " ") + message;
  }

  void OVCMain::validateLimits(const Corvane::TransferElementID& changed) {
    const double writtenMin = totalScaleMin;
    const double writtenMax = totalScaleMax;
    _brokenRules.clear();
    _validator.validate(changed);
    // the validator shows only its rule: the log also says which value was set back to which
    for(const auto& [limit, written] : {std::pair{&totalScaleMin, writtenMin}, std::pair{&totalScaleMax, writtenMax}}) {
      const double kept = *limit;
      if(kept == written || (std::isnan(kept) && std::isnan(written))) continue;
      Corvane::logger(warningSeverity, getName())
          << limit->getName() << " " << TableNumerics::numberText(written) << " set back to "
          << TableNumerics::numberText(kept) << ": " << _brokenRules;
    }
  }

  void OVCMain::reportSetBack(const std::string& variable, double written, double kept, const std::string& rule) {
    const auto message = variable + " " + TableNumerics::numberText(written) + " set back to " +
        TableNumerics::numberText(kept) + ": " + rule;
    Corvane::logger(warningSeverity, getName()) << message;
    status.validationError = message;
    status.validationError.write();
    _setBackShown = true;
  }

  void OVCMain::clearSetBackReport() {
    if(!_setBackShown) return;
    status.validationError = "";
    status.validationError.write();
    _setBackShown = false;
  }

  void OVCMain::setUpValidator() {
    _validator.setErrorFunction([this](const std::string& message) { reportInvalidInput(message); });
    // At the first check a minimum that breaks a rule gives way before the maximum does, as a limit does: to its start
    // value 0.1, lowered as far as the restored values that it limits need (the manual scale and scale x ratio), so
    // that it raises no scale or ratio in force, and, below a usable restored maximum, to a thousandth of that.
    const double restoredMax = totalScaleMax;
    const bool maxUsable = std::isfinite(restoredMax) && restoredMax > 0.0;
    double startMin = fallbackScaleMin;
    const double manualScale = controller.output.calibration.manual.scale;
    for(const double limited : {manualScale, manualScale * manualRatio}) {
      if(std::isfinite(limited) && limited > 0.0) startMin = std::min(startMin, limited);
    }
    if(maxUsable && !(startMin < restoredMax)) startMin = restoredMax / 1000;
    _validator.setFallback(totalScaleMin, startMin);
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
    setUpValidator();
    status.algorithmStatus.writeOk();
    status.validationError = "";
    status.validationError.write();

    if(lowestSamplingFrequency > configuration.samplingFrequency) {
      setError("Sampling frequency has not been set properly! OVC permanently disabled.", OFF); // logs it
      return;
    }

    // the scaling limits are settled first: the stored ratio is taken within them like a written one
    validateLimits({});
    // the restored manual values are taken like written ones: the scale within its limits, the ratio then
    // within them at the scale in force
    auto& calibration = controller.output.calibration;
    takeOperatorValue(Setting::scale, calibration.manual.scale, true);
    takeOperatorValue(Setting::angle, calibration.manual.angle, true);
    takeOperatorValue(Setting::ratio, manualRatio, true);

    auto group = readAnyGroup();
    buildConsistencyGroup();
    for(auto* window : windows()) window->computeWindowIndices({});

    auto lastValidity = getDataValidity();
    _triggerCount = 0;
    _inhibitLatch = false;
    _closedLoopSeen = false;

    while(true) {
      const auto changed = group.readAny();
      validateLimits(changed);

      if(getDataValidity() != lastValidity) {
        if(lastValidity == Corvane::DataValidity::faulty) {
          openLoop.writeAll(false);
          closedLoop.writeAll(false);
          // the calibration is written as it stands, a rotation on its way here included
          auto& calibration = controller.output.calibration;
          controller.feedForward.flattopRatio.write();
          for(auto* value : {&calibration.scale, &calibration.angle}) {
            value->writeRebased([](double inForce) { return std::optional<double>(inForce); });
          }
        }
        lastValidity = getDataValidity();
      }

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

      handleCalibrationWrites(changed);

      bool windowUnusable = false;
      for(auto* window : windows()) {
        if(window->computeWindowIndices(changed)) {
          windowUnusable = true;
          break;
        }
      }
      if(windowUnusable) continue;

      if(changed == closedLoop.forward.referencePoint.store.getId()) {
        closedLoop.forward.storeReference();
        continue;
      }

      if(!completesConsistentSet(changed)) continue;
      processTrigger();
    }
  }

  void OVCMain::handleCalibrationWrites(const Corvane::TransferElementID& changed) {
    auto& calibration = controller.output.calibration;
    if(changed == calibration.scale.getId()) takeCalibrationValue(Setting::scale, calibration.scale);
    else if(changed == calibration.angle.getId()) takeCalibrationValue(Setting::angle, calibration.angle);
    else if(changed == calibration.manual.scale.getId()) takeOperatorValue(Setting::scale, calibration.manual.scale);
    else if(changed == calibration.manual.angle.getId()) takeOperatorValue(Setting::angle, calibration.manual.angle);
    else if(changed == manualRatio.getId()) takeOperatorValue(Setting::ratio, manualRatio);
  }

  void OVCMain::takeCalibrationValue(Setting setting, Corvane::ScalarAccessor<double>& variable) {
    if(variable.lastReadWasRequest()) {
      takeOperatorValue(setting, variable);
      return;
    }
    // the calibration's own write-back (a rotation, a value it refused): in force already, only shown
    auto& manual = setting == Setting::scale ? controller.output.calibration.manual.scale
                                             : controller.output.calibration.manual.angle;
    manual.setAndWrite(variable);
  }

  std::string OVCMain::ownerOf(Setting setting) {
    // ClosedLoop Scaling, Rotation and Ratio own nothing: while only they act, manual values are taken
    if(setting == Setting::ratio) return openLoop.ratio.isEnabled() ? "OpenLoop/Ratio" : "";
    if(setting == Setting::scale && openLoop.scaling.isEnabled()) return "OpenLoop/Scaling";
    if(setting == Setting::angle && openLoop.rotation.isEnabled()) return "OpenLoop/Rotation";
    return closedLoop.forward.isEnabled() ? "ClosedLoop/Forward" : "";
  }

  void OVCMain::takeOperatorValue(Setting setting, Corvane::ScalarAccessor<double>& variable, bool start) {
    auto& calibration = controller.output.calibration;
    const auto pick = [setting](Corvane::ScalarAccessor<double>& scale, Corvane::ScalarAccessor<double>& angle,
                          Corvane::ScalarAccessor<double>& ratio) -> Corvane::ScalarAccessor<double>& {
      return setting == Setting::scale ? scale : setting == Setting::angle ? angle : ratio;
    };
    auto& manual = pick(calibration.manual.scale, calibration.manual.angle, manualRatio);
    auto& inUse = pick(calibration.scale, calibration.angle, controller.feedForward.flattopRatio);
    const bool onManual = variable.getId() == manual.getId();
    const std::string what = setting == Setting::scale ? "scale" : setting == Setting::angle ? "angle" : "ratio";
    const double written = variable;
    // the manual value mirrors the value in force, so the one not written still holds it; at start nothing is
    // in force on the calibration yet: an unusable scale or angle keeps the calibration's neutral value
    const double neutral = setting == Setting::scale ? limitScale(1.0).value : 0.0;
    const double inForce = start && setting != Setting::ratio ? neutral : onManual ? inUse : manual;

    const auto owner = start ? std::string() : ownerOf(setting);
    if(!std::isfinite(written) || !owner.empty()) {
      // A value on the calibration itself never went past the correction: the calibration keeps showing the
      // value in force, and writing that again would answer a reader that refuses it with the same value for ever.
      const auto rule = owner.empty() ? "the " + what + " must be a finite number"
                                      : owner + " corrects the " + what + " while it is enabled";
      variable.explainSetBack(rule);
      variable = inForce;
      if(onManual) variable.write();
      reportSetBack(variable.getName(), written, inForce, rule);
      variable.refuseRequest(rule); // the request on the calibration itself: nothing written
      return;
    }

    double kept = written;
    std::string rule;
    if(setting == Setting::ratio) {
      inUse = written;
      rule = "scale x ratio is kept within " + scalingLimitsText() + " at scale " +
          TableNumerics::numberText(calibration.scale);
      // a write of another ratio than the one requested refuses the request, for this rule
      variable.explainSetBack(rule);
      applyLimitAndWriteRatio(); // writes the ratio in force back to manualRatio
      kept = manualRatio;
    }
    else {
      if(setting == Setting::scale) {
        kept = limitScale(written).value;
        rule = "the scale is kept within " + scalingLimitsText();
        // a restored scale beyond the limits gives way to the nearest scale at which the restored ratio holds too:
        // the ratio, taken next, stays as found
        const double ratio = manualRatio;
        if(start && kept != written && std::isfinite(ratio) && ratio > 0.0) {
          const double low = std::max(totalScaleMin.value(), totalScaleMin / ratio);
          const double high = std::min(totalScaleMax.value(), totalScaleMax / ratio);
          if(low <= high) {
            kept = std::clamp(written, low, high);
            rule += ", and so is scale x ratio at manualRatio " + TableNumerics::numberText(ratio);
          }
        }
      }
      // a write of another value than the one requested refuses the request, for this rule
      if(kept != written) variable.explainSetBack(rule);
      manual = kept;
      if(!onManual || kept != written) manual.write();
      // the operator's value replaces the one in force, whatever arrived here meanwhile; a value already in
      // force on the calibration is not sent again (see above)
      inUse.writeRebased([&](double) -> std::optional<double> {
        // an operator's request on the calibration is rebased on itself: what it is compared with is the value in
        // force, which the manual value mirrored before this write
        if(!onManual && kept == inForce) return std::nullopt;
        return kept;
      });
      inUse = kept;
    }
    if(kept != written) {
      reportSetBack(variable.getName(), written, kept, rule);
      variable.refuseRequest(rule); // where no write above answered it
    }
    else {
      clearSetBackReport();
      variable.acceptRequest();
    }
  }

  double OVCMain::amplitudeThreshold() const {
    // 2^shift as a double: exact for every shift, where a 32-bit shift of 32 or more is undefined
    return configuration.bitScaling / std::ldexp(1.0, configuration.vectorSumBitShift) * threshold.amplitude;
  }

  void OVCMain::processTrigger() {
    const std::uint32_t statusWord = controller.status.controllerStatusForOVC;
    const std::uint32_t mask = controller.status.bitmaskForInhibitAlgos;
    const bool bad = (statusWord & ~mask) != 0;
    if(bad || _inhibitLatch) {
      setError("Disabled due to controller status", OFF);
      _inhibitLatch = bad;
      return;
    }

    for(auto* algorithm : algorithms()) algorithm->integrate();
    if(++_triggerCount < nAveragedTriggers) return;
    for(auto* algorithm : algorithms()) algorithm->computeAverage();

    if(!enable) {
      setError("Disabled", OFF);
      _inhibitLatch = false;
      _triggerCount = 0;
      return;
    }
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
    const double scaleBefore = calibration.scale;
    const double angleBefore = calibration.angle;
    for(auto* algorithm : algorithms()) algorithm->compute();

    const double corrected = calibration.scale;
    const auto limited = limitScale(corrected);
    const bool limitReached = !limited.limit.empty();
    calibration.scale = limited.value;
    if(debug) {
      Corvane::logger(debugSeverity, getName())
          << "new ovc after limits = " << calibration.scale.value() << " " << calibration.angle.value() << "\n";
    }

    if(!std::isfinite(calibration.scale.value()) || !std::isfinite(calibration.angle.value())) {
      setError("OVC: Computations resulted in NaN", FAULT);
      calibration.scale = calibration.manual.scale;
      calibration.angle = calibration.manual.angle;
      return;
    }

    // The correction is a change of the calibration in force: another writer's change on its way here (the
    // phase setter's rotation of the angle) composes with it instead of being overwritten.
    // Unchanged meanwhile, the value in force takes the corrected value as it is.
    const auto change = [](double before, double corrected) {
      return [before, corrected](double inForce) {
        return std::optional<double>(inForce == before ? corrected : inForce + (corrected - before));
      };
    };
    const auto scaleChange = change(scaleBefore, calibration.scale);
    calibration.scale.writeRebased([&](double inForce) {
      return std::optional<double>(limitScale(scaleChange(inForce).value()).value);
    });
    calibration.angle.writeRebased(change(angleBefore, calibration.angle));
    calibration.manual.scale.setAndWrite(calibration.scale);
    calibration.manual.angle.setAndWrite(calibration.angle);
    // the status shows one message for either limit: a change of limit, the opposite one included, is logged
    if(limitReached && limited.limit != _correctionLimit) {
      Corvane::logger(warningSeverity, getName())
          << "the corrected scale " << TableNumerics::numberText(corrected) << " is kept at " << limited.limit << " "
          << TableNumerics::numberText(limited.value);
    }
    _correctionLimit = limited.limit;
    // a correction that an algorithm skipped with a warning is no success: its message stays
    if(limitReached) setError("OVC reached limit", WARNING);
    else if(!_warnedDuringCorrection) status.algorithmStatus.writeOkIfDifferent();
  }

} // namespace OutputVectorCorrection
