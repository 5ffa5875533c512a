/*
 * Constructs the controller board's tree and its groups; the controller group and the slave
 * readiness take themselves out of the application when the configured instance type does not need
 * them.
 */
#include "controller/ControllerRoot.h"

#include "common/ConfigurationKeys.h"
#include "common/InstanceType.h"

#include <Corvane/ConfigReader.h>

#include <cstdint>

// The device is declared first and so built first: the init handler here and the board group's
// forced re-initialisation both take it by reference.
ControllerRoot::ControllerRoot(
    Corvane::Module* owner, const std::string& description, const TableGenerationBuilder& buildTableGeneration)
: Corvane::ModuleGroup(owner, ".", description, {}),
  device(this, "Controller", StationVariables::triggerNumber, {}, "/ToControlSystem"),
  initHandler(this, ".", "Board initialisation", "./initHardware.py CtrlBoard", device, "initScriptOutput", 10),
  controller(this, "Controller", "RF Controller", buildTableGeneration),
  controllerBoard(this, "Controller", "RF Controller"), fromSlave(this, "Controller", "RF Controller") {}

// An empty builder leaves tableGeneration null; otherwise the builder receives this group as
// owner.
ControllerRoot::Controller::Controller(Corvane::Module* owner, const std::string& name,
    const std::string& description, const TableGenerationBuilder& buildTableGeneration)
: Corvane::ModuleGroup(owner, name, description),
  tableGeneration(buildTableGeneration ? buildTableGeneration(this) : nullptr) {}

bool ControllerRoot::Controller::disableUnlessRunning() {
  // Runs from the initialiser of _runsController, which is declared before every member module, so
  // the group is disabled before any of them is built.
  const bool runs = runsOwnController(configuredInstanceType(appConfig()));
  if(!runs) disable();
  return runs;
}

bool ControllerRoot::Controller::Error::automationEnabled() const {
  // Any nonzero value of the key counts as enabled.
  return appConfig().get<std::int32_t>(ConfigurationKeys::enableAutomation) != 0;
}

ControllerRoot::ControllerBoard::ControllerBoard(
    ControllerRoot* owner, const std::string& name, const std::string& description)
: Corvane::ModuleGroup(owner, name, description),
  fpgaClockMonitor(this, "Board/fpgaClockError", "Board/fpgaClockStatus", constant(0), constant(0),
      "Monitor of FPGA clock", {}, {}, "FPGA clock error flag"),
  seuDetection(this, "FirmwareSEUDetection", "Detection of FPGA single event upsets", {}),
  forceReinit(this, "BoardInit", "Board initialisation", owner->device, {}) {}

ControllerRoot::FromSlave::FromSlave(Corvane::Module* owner, const std::string& name, const std::string& description)
: Corvane::ModuleGroup(owner, name, description),
  slaveReadiness(
      this, ".", "slaveLlrfReady", "slaveLlrfReadyStatus", "", "", {}, {"_Corvane_StatusOutput_statusOutput"}) {
  if(configuredInstanceType(appConfig()) != InstanceType::master) disable();
}
