/*
 * Turns both controller switches off at start, then, each time a request changes, copies it to
 * that controller's board output.
 */
#include "controller/ControllerEnable.h"

// The group's own description is empty; the text describes both of its variables.
ControllerEnable::Switch::Switch(Corvane::Module* owner, const std::string& name, const std::string& description)
: Corvane::VariableGroup(owner, name, "", {}), enable(this, "enable", "", description, {}),
  enable_actual(this, "enable_actual", "", description, {}) {}

void ControllerEnable::Switch::switchOff() {
  // An off request is not written again; the board's copy is written either way, so the board
  // starts with both controllers off.
  if(enable) enable.setAndWrite(false);
  enable_actual.setAndWrite(false);
}

void ControllerEnable::Switch::forward() { enable_actual.setAndWrite(enable.value()); }

void ControllerEnable::mainLoop() {
  auto group = readAnyGroup();
  feedForward.switchOff();
  feedBack.switchOff();
  while(true) {
    const auto changed = group.readAny();
    if(changed == feedForward.enable.getId()) {
      feedForward.forward();
    }
    else {
      feedBack.forward();
    }
  }
}
