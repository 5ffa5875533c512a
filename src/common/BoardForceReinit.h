// Forced re-initialisation of a board on operator request: any write to "forceReinitialisation"
// clears the firmware's boot status flag and puts the board's device through its fault cycle
// (status FAULT with requestMessage, recovery, status OK), logged as information since it is an
// operator's action. The device's recovery re-opens the board and runs its initialisation
// handlers again (the board's initialisation script among them). The boot status is set again
// once that recovery is done, so that it reads false while the board is being initialised; a
// request written meanwhile is served after it, as a cycle of its own (two requests, two
// re-initialisations, two false/true pairs of the boot status).
// The input is a command (tagged Tags::command), so it is not persisted.
//
// One task, the module's own (a fiber on its execution group's worker thread); no lock.
#pragma once

#include <Corvane/ApplicationModule.h>
#include <Corvane/DeviceManager.h>
#include <Corvane/DeviceModule.h>
#include <Corvane/ModuleGroup.h>
#include <Corvane/ScalarAccessor.h>
#include <Corvane/VariableTags.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

class BoardForceReinit : public Corvane::ApplicationModule {
 public:
  /// `device` is the board's device module whose initialisation handlers are to run again.
  BoardForceReinit(Corvane::ModuleGroup* owner, const std::string& name, const std::string& description,
      Corvane::DeviceModule& device, const std::unordered_set<std::string>& tags = {});

  void mainLoop() override;

  /// Text of the device status message (and log line) while a requested re-initialisation runs.
  static constexpr const char* requestMessage = "Reinitialisation by user request";

 private:
  Corvane::ScalarPushInput<std::int32_t> forceReinitialisation{
      this, "forceReinitialisation", "", "Force re-running full board initialisation now", {Corvane::Tags::command}};
  Corvane::ScalarOutput<Corvane::Boolean> bootStatus{this, "bootStatus", "", "boot status flag in firmware"};

  // The device behind the board's device module (what its reportException reaches), held
  // instead of the module itself so that moving the board group cannot leave it dangling.
  std::shared_ptr<Corvane::DeviceManager> device;

  // The device's status ("/Devices/<alias>/status", 0 OK): tells when a requested cycle is done.
  Corvane::ScalarPushInput<std::int32_t> deviceStatus;

  /// Waits for the fault that a request causes and for the recovery after it.
  void awaitRecovery();
};
