/*
 * Runs the interlock gate. mainLoop reacts to one input update at a time, forwards enable requests
 * only while no interlock is latched, and after every update switches the firmware latch and
 * checks for a trip. trips is the pure decision; checkForTrip acts on it once and then stays quiet
 * until a reset clears interlockDetected. The reset branch and countResetPulse share
 * _resetPulseCount to hold the reset register high across amplitude updates.
 */
#include "automation/InterlockDetection.h"

bool InterlockDetection::trips(bool detectionEnabled, double threshold, float amplitude, std::uint8_t latchStatus) {
  // Written as a negated >= so that a NaN amplitude or threshold compares false and counts as too
  // low: amplitude NaN with threshold 0.5 trips.
  const bool amplitudeTooLow = !(static_cast<double>(amplitude) >= threshold);
  return (detectionEnabled && amplitudeTooLow) || latchStatus >= firstLatchedStatus;
}

void InterlockDetection::prepare() {
  interlockDetected.setAndWrite(false);
  interlockFirmwareStatus.setAndWrite(0);
  controller.feedForward.enable.setAndWrite(false);
  controller.feedBack.enable.setAndWrite(false);
  controller.ilockLatchEnable.setAndWrite(false);
  controller.ilockLatchReset.setAndWrite(false);
}

void InterlockDetection::mainLoop() {
  writeAll(false);
  auto group = readAnyGroup();
  _latchSwitchedOn = false;
  _resetPulseCount = 0;
  while(true) {
    const auto updated = group.readAny();
    if(updated == reset.getId()) {
      interlockDetected.setAndWrite(false);
      controller.ilockLatchReset.setAndWrite(true);
    }
    else if(updated == feedForward.enable.getId()) {
      // requests that arrive while latched are dropped, not kept for after the reset
      if(!interlockDetected) controller.feedForward.enable.setAndWrite(feedForward.enable.value());
    }
    else if(updated == feedBack.enable.getId()) {
      if(!interlockDetected) controller.feedBack.enable.setAndWrite(feedBack.enable.value());
    }
    else if(updated == controller.vectorSum.daq.samples.amplitude.getId()) {
      countResetPulse();
    }
    switchLatch();
    checkForTrip();
  }
}

void InterlockDetection::countResetPulse() {
  if(!controller.ilockLatchReset) return;
  // The first amplitude update after a reset request sets the count to 1; the second clears the
  // register and the count, so the pulse spans at least one full update.
  if(_resetPulseCount == 1) {
    controller.ilockLatchReset.setAndWrite(false);
    _resetPulseCount = 0;
  }
  else {
    _resetPulseCount = 1;
  }
}

void InterlockDetection::switchLatch() {
  if(enable && !_latchSwitchedOn) {
    controller.ilockLatchEnable.setAndWrite(true);
    publishFirmwareStatus();
    _latchSwitchedOn = true;
  }
  else if(!enable && _latchSwitchedOn) {
    controller.ilockLatchEnable.setAndWrite(false);
    _latchSwitchedOn = false;
  }
}

void InterlockDetection::checkForTrip() {
  if(interlockDetected) return;
  if(!trips(enable, threshold, controller.vectorSum.daq.samples.amplitude, controller.ilockLatchStatus)) return;
  publishFirmwareStatus();
  controller.feedForward.enable.setAndWrite(false);
  controller.feedBack.enable.setAndWrite(false);
  interlockDetected.setAndWrite(true);
}

void InterlockDetection::publishFirmwareStatus() {
  interlockFirmwareStatus.setAndWrite(static_cast<std::int32_t>(controller.ilockLatchStatus.value()));
}
