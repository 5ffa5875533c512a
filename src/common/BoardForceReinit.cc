#include "common/BoardForceReinit.h"

#include <Corvane/Exception.h>
#include <Corvane/Utilities.h>

namespace {
  constexpr std::int32_t deviceOk = 0;

  std::shared_ptr<Corvane::DeviceManager> managerOf(Corvane::DeviceModule& device) {
    auto manager = device.manager();
    if(!manager) throw Corvane::logic_error("BoardForceReinit: the board's device module reaches no device");
    return manager;
  }
} // namespace

BoardForceReinit::BoardForceReinit(Corvane::ModuleGroup* owner, const std::string& name,
    const std::string& description, Corvane::DeviceModule& device_, const std::unordered_set<std::string>& tags)
: Corvane::ApplicationModule(owner, name, description, tags), device(managerOf(device_)),
  deviceStatus(this, "/Devices/" + Corvane::Utilities::escapeName(device->alias()) + "/status", "", "") {}

void BoardForceReinit::mainLoop() {
  while(true) {
    bootStatus.setAndWrite(true);
    // any write is a request, whatever its value
    forceReinitialisation.read();
    bootStatus.setAndWrite(false);
    // what the device reported before this request is past
    deviceStatus.readLatest();
    device->requestReinitialisation(requestMessage);
    awaitRecovery();
  }
}

void BoardForceReinit::awaitRecovery() {
  // every request is a fault cycle of its own (FAULT, then OK once the handlers ran again), also
  // when it comes while the device is in fault: an OK before the FAULT ends an earlier fault
  do deviceStatus.read();
  while(deviceStatus == deviceOk);
  do deviceStatus.read();
  while(deviceStatus != deviceOk);
}
