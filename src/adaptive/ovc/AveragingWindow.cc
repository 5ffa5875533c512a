/*
 * Places the averaging window from the controller's pulse timing and the four window settings, and
 * publishes inclusive start and end indices only when the window fits. Pulse timing becomes
 * flat-top bounds, and placeWindow then positions the window inside them. The settings stay open
 * requests until a placement succeeds; then all four are accepted together and copied to
 * _accepted. A later bad change is set back to that copy through OVCMain and reported there, and
 * any other failure refuses the open requests. On the first placement only, restored settings that
 * do not fit fall back to their start values.
 */
#include "adaptive/ovc/AveragingWindow.h"

#include "adaptive/ovc/OVCMain.h"

#include <Corvane/Logger.h>

namespace OutputVectorCorrection {

  namespace {
    constexpr auto warning = Corvane::StatusOutput::WARNING;

    /// Sets an operator's `setting` back to `kept`, shows it with the value written and the rule until the next
    /// value taken, and gives the rule for the answer to the write.
    template<class T>
    void setBack(Corvane::ScalarAccessor<T>& setting, T kept, const std::string& rule, OVCMain& ovc) {
      // The report goes out before setBack, while value() still holds the refused value. Both
      // values go through double, so one report path serves signed and unsigned settings.
      ovc.reportSetBack(setting.getName(), static_cast<double>(setting.value()), static_cast<double>(kept), rule);
      setting.setBack(kept, rule);
    }
  } // namespace

  AveragingWindow::AveragingWindow(
      Corvane::Module* owner, OVCMain& ovc, const std::string& name, const std::string& description)
  : Corvane::VariableGroup(owner, name, description), _ovc(&ovc) {
  // an operator's window setting is in force only once the window it gives is placed
  fromFlattopEnd.decideRequests();
  poi.decideRequests();
  offset.decideRequests();
  length.decideRequests();
}

  void AveragingWindow::refuseRequests(const std::string& reason) {
    fromFlattopEnd.refuseRequest(reason);
    poi.refuseRequest(reason);
    offset.refuseRequest(reason);
    length.refuseRequest(reason);
  }

  WindowSettings AveragingWindow::current() const {
    return {fromFlattopEnd.value(), poi.value(), offset.value(), length.value()};
  }

  bool AveragingWindow::rejectChange(const Corvane::TransferElementID& changed, const std::string& rule) {
    // An invalid id means the first computation, or an update not caused by a setting. Returning
    // false lets the caller say "cannot continue" rather than "change rejected".
    if(!changed.isValid()) return false;
    if(changed == fromFlattopEnd.getId()) setBack(fromFlattopEnd, _accepted.fromFlattopEnd, rule, *_ovc);
    else if(changed == poi.getId()) setBack(poi, _accepted.poi, rule, *_ovc);
    else if(changed == offset.getId()) setBack(offset, _accepted.offset, rule, *_ovc);
    else if(changed == length.getId()) setBack(length, _accepted.length, rule, *_ovc);
    else return false;
    return true;
  }

  void AveragingWindow::giveWayAtStart(const FlattopBounds& bounds) {
    const auto fits = [&] {
      // Each call places the window with the current values, so it sees every trial value that
      // alone() and giveWay() write.
      const auto window = placeWindow(bounds, current(), _ovc->pulseLength);
      return window && !window->outOfRange();
    };
    if(fits()) return;
    const WindowSettings start{};
    const std::string rule = "the restored window lies out of range or names no point of interest (0, 1 or 2)";
    // the first setting whose start value alone places the window gives way; else each in turn until it fits
    const auto alone = [&](auto& setting, auto startValue) {
      // The trial writes the start value, tests placement and restores the old value. Only the
      // setting finally chosen is really set back.
      const auto restored = setting.value();
      setting = startValue;
      const bool placed = fits();
      setting = restored;
      return placed;
    };
    const auto giveWay = [&](auto& setting, auto startValue) {
      // A setting already at its start value cannot help, so nothing is set back or reported for
      // it.
      if(setting.value() == startValue) return false;
      setBack(setting, startValue, rule, *_ovc);
      return true;
    };
    // The order is length, offset, poi, fromFlattopEnd, and the first setting that alone makes the
    // window fit is the only one changed. Example: if length 5000 overruns the pulse but length 1
    // fits, only length goes back.
    if(alone(length, start.length)) giveWay(length, start.length);
    else if(alone(offset, start.offset)) giveWay(offset, start.offset);
    else if(alone(poi, start.poi)) giveWay(poi, start.poi);
    else if(alone(fromFlattopEnd, start.fromFlattopEnd)) giveWay(fromFlattopEnd, start.fromFlattopEnd);
    else {
      // No single setting suffices, so they are reset one after another in the same order,
      // stopping once the window fits. If it still does not fit, the checks in
      // computeWindowIndices report it.
      giveWay(length, start.length);
      if(!fits()) giveWay(offset, start.offset);
      if(!fits()) giveWay(poi, start.poi);
      if(!fits()) giveWay(fromFlattopEnd, start.fromFlattopEnd);
    }
  }

  bool AveragingWindow::computeWindowIndices(const Corvane::TransferElementID& changed) {
    auto& pulseShape = _ovc->controller.pulseShape;
    const PulseTiming timing{_ovc->configuration.samplingFrequency, pulseShape.delay, pulseShape.fillingDuration,
        pulseShape.flattopDuration};
    const auto bounds = flattopBounds(timing, _ovc->pulseLength);
    // Without flat-top bounds no setting can be judged, so every open request is refused and the
    // update is dropped (true).
    if(!bounds) {
      _ovc->setError("Flattop configuration from controller configuration invalid.", warning);
      refuseRequests("no window can be placed: the flattop configuration of the controller is invalid");
      return true;
    }
    // Length 0 is set back to 1 before placement rather than refused, so the checks below always
    // work on at least one sample.
    if(length == 0) {
      _ovc->setError("Length of averaging window cannot be 0, changed to 1.", warning);
      setBack(length, std::uint32_t{1}, "an averaging window holds at least one sample", *_ovc);
    }

    // This runs only on a computation not caused by a setting, before any window has been placed.
    // After the first success, bad values are refused one by one instead.
    if(!changed.isValid() && !_placedOnce) giveWayAtStart(*bounds);

    const auto window = placeWindow(*bounds, current(), _ovc->pulseLength);
    if(!window) {
      // A bad written poi is set back and the old indices stay valid (false). A bad poi from
      // elsewhere leaves no usable window, so the update is dropped.
      if(changed.isValid() && changed == poi.getId()) {
        setBack(poi, _accepted.poi, "the point of interest is 0, 1 or 2", *_ovc);
        _ovc->setError("Invalid value for POI (change rejected)", warning);
        return false;
      }
      _ovc->setError("Invalid value for POI (cannot continue)", warning);
      refuseRequests("the point of interest is 0, 1 or 2");
      return true;
    }

    if(window->outOfRange()) {
      std::string reasons;
      if(window->startPastEnd()) reasons += "start past end, ";
      if(window->endPastMaximum()) reasons += "end past maximum, ";
      if(window->startBeforeMinimum()) reasons += "start before minimum, ";
      const std::string message = "OVC window out of range: " + reasons;
      // find_last_of(',') cuts the trailing ", ": "start past end, end past maximum, " becomes
      // "start past end, end past maximum".
      const auto rule = "the window would lie out of range: " + reasons.substr(0, reasons.find_last_of(','));
      const bool rejected = rejectChange(changed, rule);
      _ovc->setError(message + (rejected ? "change rejected." : "cannot continue."), warning);
      refuseRequests(rule);
      // After a rejected change the previous, still valid indices remain, so the update goes on
      // (false). Otherwise no valid window exists and the update is dropped.
      return !rejected;
    }

    // _accepted is what later rejections restore, so it is updated only after the window has been
    // proven in range.
    _accepted = current();
    fromFlattopEnd.acceptRequest();
    poi.acceptRequest();
    offset.acceptRequest();
    length.acceptRequest();
    // a window value taken as written ends the report of an earlier set-back
    for(const auto& id : {fromFlattopEnd.getId(), poi.getId(), offset.getId(), length.getId()}) {
      if(changed.isValid() && changed == id) _ovc->clearSetBackReport();
    }
    _placedOnce = true;
    endIndex.writeIfDifferent(static_cast<std::uint32_t>(window->end));
    startIndex.writeIfDifferent(static_cast<std::uint32_t>(window->start));
    return false;
  }

} // namespace OutputVectorCorrection
