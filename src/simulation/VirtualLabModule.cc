/*
 * Runs the simulated board's application module. The start-up check makes sure the device alias
 * names a simulated board. Then, on its own thread, the module waits for that board to open, wires
 * the cavity model to it, starts the model from the persisted settings and writes pulse 0. Each
 * later pass applies new cavity parameters, moves the board's time and writes the next pulse
 * number with a fresh version number.
 */
#include "simulation/VirtualLabModule.h"

#include "common/ConfigurationKeys.h"
#include "simulation/SISLDummy.h"

#include <Corvane/Application.h>
#include <Corvane/BackendFactory.h>
#include <Corvane/DMapFile.h>
#include <Corvane/DeviceManager.h>
#include <Corvane/Time.h>
#include <Corvane/VirtualLab/ConstantSignalSource.h>
#include <Corvane/detail/Scheduler.h>

#include <chrono>
#include <cmath>
#include <set>
#include <thread>

namespace {
  constexpr const char* applicationTrigger = StationVariables::triggerNumber;

  // Only an accessor that feeds exactly this path counts; accessors that merely read the path are
  // ignored.
  bool fedInApplication(const std::string& path) {
    for(const auto& node : Corvane::Application::getInstance().getAccessorListRecursive()) {
      if(node.getDirection().dir == Corvane::VariableDirection::feeding && node.getPath() == path) return true;
    }
    return false;
  }
} // namespace

VirtualLabModule::VirtualLabModule(SISLDummy& board, Corvane::Module* owner, const std::string& name,
    const std::string& description, const std::unordered_set<std::string>& tags)
: ApplicationModule(owner, name, description, tags), board(&board) {
  // waits in real time for the device manager to open the board, outside the framework
  requestOwnThread();
}

// Takes the first of "Model", "Model1", "Model2", ... whose "/<name>/simulatedQl" no accessor uses
// yet. With "/Model/simulatedQl" already present, the answer is "Model1". The loop ends because
// the set of paths is finite.
std::string VirtualLabModule::nameInApplication() {
  std::set<std::string> paths;
  for(const auto& node : Corvane::Application::getInstance().getAccessorListRecursive()) paths.insert(node.getPath());
  for(unsigned k = 0;; ++k) {
    std::string name = k == 0 ? "Model" : "Model" + std::to_string(k);
    if(!paths.contains("/" + name + "/simulatedQl")) return name;
  }
}

// If nothing feeds the trigger path yet, the counter member is replaced by an output at that path,
// so every later write of trigger goes there. A second board finds the path fed and keeps its own
// "trigger".
void VirtualLabModule::takeApplicationTrigger() {
  if(fedInApplication(applicationTrigger)) return;
  trigger = Corvane::ScalarOutput<std::int64_t>(this, applicationTrigger, "", "Trigger output");
}

void VirtualLabModule::connectModel() {
  std::lock_guard lock(board->mutex());
  model.driveSinkI->connect(board->driveSourceI);
  model.driveSinkQ->connect(board->driveSourceQ);
  board->inputSinksI[2]->connect(model.cavitySourceI);
  board->inputSinksQ[2]->connect(model.cavitySourceQ);
  board->inputSinksI[0]->connect(model.forwardSourceI);
  board->inputSinksQ[0]->connect(model.forwardSourceQ);
  board->inputSinksI[1]->connect(model.reflectedSourceI);
  board->inputSinksQ[1]->connect(model.reflectedSourceQ);
  // Input 6 gets one constant source per component. This function connects nothing to inputs 3, 4,
  // 5 and 7.
  board->inputSinksI[6]->connect(std::make_shared<Corvane::VirtualLab::ConstantSignalSource>(1000.0));
  board->inputSinksQ[6]->connect(std::make_shared<Corvane::VirtualLab::ConstantSignalSource>(2000.0));
}

void VirtualLabModule::moveBoardTime(std::int64_t testTriggerValue) {
  const bool testMode = SISLDummy::testsProvideTrigger;
  if(testMode && testTriggerValue == 0) return;
  // A value of 2 processes one trigger event at once under the board's mutex, without moving the
  // simulated time. Any other value advances the board's time to its "trigger" timer.
  if(testTriggerValue == 2) {
    std::lock_guard lock(board->mutex());
    board->processEvent(SISLDummy::onTrigger{});
    return;
  }
  board->advanceToTimer("trigger");
}

void VirtualLabModule::applyParameters() {
  // readLatest is true only when a new value has arrived. Validation comes before the setter, so
  // the model receives only values the rules accept.
  if(simulatedQl.readLatest()) {
    validator.validate(simulatedQl.getId());
    model.setQL(simulatedQl);
  }
  if(simulatedDetuning.readLatest()) {
    validator.validate(simulatedDetuning.getId());
    model.setDetuning(simulatedDetuning);
  }
  if(simulatedImpedance.readLatest()) {
    validator.validate(simulatedImpedance.getId());
    model.setImpedance(simulatedImpedance);
  }
}

void VirtualLabModule::startModel() {
  validator.setErrorFunction(
      [this](const std::string& message) { logger(Corvane::Logger::Severity::warning) << message; });
  validator.setFallback(simulatedQl, model.getQL());
  validator.setFallback(simulatedDetuning, model.getDetuning());
  validator.setFallback(simulatedImpedance, model.getImpedance());
  validator.add(
      "simulatedQl must be finite and positive",
      [this] { return std::isfinite(simulatedQl.value()) && simulatedQl > 0.0; }, simulatedQl);
  validator.add(
      "simulatedDetuning must be finite", [this] { return std::isfinite(simulatedDetuning.value()); },
      simulatedDetuning);
  validator.add(
      "simulatedImpedance must be finite", [this] { return std::isfinite(simulatedImpedance.value()); },
      simulatedImpedance);
  // a loaded Q or an impedance of 0 at start is a setting that nothing restored: the model's default
  if(simulatedQl == 0.0) simulatedQl = model.getQL();
  if(simulatedImpedance == 0.0) simulatedImpedance = model.getImpedance();
  // The zero replacement above runs before this first validation, so a never-restored loaded Q of
  // 0 takes the default without a warning. A detuning of 0 is valid and is kept.
  validator.validate({});
  model.setQL(simulatedQl);
  model.setDetuning(simulatedDetuning);
  model.setImpedance(simulatedImpedance);
  simulatedQl.write();
  simulatedDetuning.write();
  simulatedImpedance.write();
  logger(Corvane::Logger::Severity::info) << "the cavity model starts with loaded Q " << model.getQL() << ", detuning "
                                          << model.getDetuning() << " Hz and impedance " << model.getImpedance();
}

// Fails the start-up when the alias is missing (findBackend's logic_error is re-thrown with the
// reason) or when it names something other than a simulated board.
void VirtualLabModule::checkStartUp() {
  auto& factory = Corvane::BackendFactory::getInstance();
  const std::string why = "the simulated board's virtual lab finds its board under the device alias " + DUMMY_ALIAS;
  std::shared_ptr<Corvane::DeviceBackend> backend;
  try {
    backend = factory.findBackend(DUMMY_ALIAS);
  }
  catch(const Corvane::logic_error& e) {
    throw Corvane::logic_error(why + ": " + e.what());
  }
  if(dynamic_cast<SISLDummy*>(backend.get())) return;
  // The device map is read here only to name the entry's location and descriptor in the message.
  const auto dmap = Corvane::DMapFile::load(factory.getDMapFilePath());
  const auto& entry = dmap.getEntry(DUMMY_ALIAS);
  throw Corvane::logic_error(entry.location() + ": " + why + ", but it names " + entry.descriptor.str() +
      (backend ? ", which is no simulated board" : ", which no device module of the application opens") +
      "; give it the descriptor of the simulated controller board");
}

void VirtualLabModule::mainLoop() {
  {
    // The shared pointer lives only inside this block, so the module keeps no owning reference to
    // its board.
    auto backend = Corvane::BackendFactory::getInstance().createBackend(DUMMY_ALIAS);
    auto* found = dynamic_cast<SISLDummy*>(backend.get());
    if(!found) {
      logger(Corvane::Logger::Severity::error)
          << "VirtualLab module enabled despite not using the SISLDummy device. Terminating module thread.";
      return;
    }
    if(found != board) {
      logger(Corvane::Logger::Severity::error) << "VirtualLab module of a second simulated board: the device alias "
                                               << DUMMY_ALIAS << " names another board. Terminating module thread.";
      return;
    }
  }

  // The device manager's thread opens the board. The wait polls in real time and keeps the
  // testable-mode lock, so that a test's step waits for the opening and the wiring below.
  auto& application = Corvane::Application::getInstance();
  // Polls every millisecond of real time. Returns without wiring if the application leaves the
  // running state in the meantime.
  while(!board->isOpen()) {
    if(application.getState() != Corvane::Application::State::running) return;
    std::this_thread::sleep_for(std::chrono::microseconds(1000));
  }
  connectModel();

  // The counter restarts at 0 and is written only after the wiring and the model's start.
  trigger = 0;
  startModel();
  // pulse 0 is the initial value of every reader of the trigger; the next waits until they can take it
  setCurrentVersionNumber(Corvane::VersionNumber{});
  trigger.write();
  if(!SISLDummy::testsProvideTrigger) waitUntilStationStarted();

  while(true) {
    // Free-running passes come about every 100 ms. In test mode, each pass blocks until a new
    // test-trigger value arrives.
    if(!SISLDummy::testsProvideTrigger) Corvane::sleepFor(std::chrono::milliseconds(100));
    else testTrigger.read();
    applyParameters();
    moveBoardTime(testTrigger);
    trigger = trigger + 1;
    setCurrentVersionNumber(Corvane::VersionNumber{});
    trigger.write();
  }
}

void VirtualLabModule::waitUntilStationStarted() {
  auto& application = Corvane::Application::getInstance();
  // a test that steps the application decides itself when its modules have come through
  if(application.scheduler().inTestMode()) return;
  const auto begin = std::chrono::steady_clock::now();
  const auto bound = begin + startUpBound;
  std::vector<std::string> devices, tasks;
  while(true) {
    if(application.getState() != Corvane::Application::State::running) return;
    devices = Corvane::DeviceManager::stillOpening();
    tasks = application.scheduler().tasksStartingUp();
    // Polling every 10 ms stops once no device is opening and no task is starting up, or once the
    // bound has passed.
    if((devices.empty() && tasks.empty()) || std::chrono::steady_clock::now() >= bound) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  if(devices.empty() && tasks.empty()) {
    logger(Corvane::Logger::Severity::info)
        << "the station has started (every device opened, every module through its first pass) "
        << waited.count() << " ms after pulse 0: the simulated board pulses from now on";
    return;
  }
  std::string names;
  // Devices are prefixed with "device ", tasks are not: devices {"A"} and tasks {"X"} give "device
  // A, X".
  for(const auto& name : devices) names += (names.empty() ? "device " : ", device ") + name;
  for(const auto& name : tasks) names += (names.empty() ? "" : ", ") + name;
  logger(Corvane::Logger::Severity::warning)
      << "the simulated board pulses from now on, although the station has not started within "
      << waited.count() << " ms after pulse 0: still starting: " << names
      << "; these may lose the first pulses (counted by /Server/DataLossCounter)";
}
