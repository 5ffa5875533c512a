/*
 * Drives the single application object through its life cycle: construction, initialise (network
 * build and endpoint initial values), run (start-up checks, module preparation, start value checks
 * and decisions, then one task per application module on an executor) and shutdown. The state is
 * an atomic that moves only along validTransitions by compare-and-exchange, so concurrent shutdown
 * calls do the work once. Each module task waits for initial values on all its inputs, runs its
 * main loop and marks its inbox ended. A failing task records the first failure and requests
 * shutdown, which wakes waitForShutdownRequest and stops the scheduler.
 */
#include "Corvane/Application.h"

#include "Corvane/ApplicationModule.h"
#include "Corvane/ControlSystem.h"
#include "Corvane/Exception.h"
#include "Corvane/Logger.h"
#include "Corvane/StartUpRefusal.h"
#include "Corvane/Utilities.h"
#include "Corvane/detail/Network.h"
#include "Corvane/detail/Nodes.h"
#include "Corvane/detail/Scheduler.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace Corvane {

  using detail::EntityKind;
  using detail::EntityNode;
  using State = Application::State;

  namespace {
    // Only one application may exist at a time; the constructor sets this pointer and the
    // destructor clears it.
    Application*& instancePointer() {
      static Application* instance{nullptr};
      return instance;
    }

    std::string stateName(State state) {
      switch(state) {
        case State::constructed: return "constructed";
        case State::initialised: return "initialised";
        case State::running: return "running";
        case State::shuttingDown: return "shutting down";
        case State::shutDown: return "shut down";
      }
      return "?";
    }

    /// Every transition of the life cycle (Application.h); any other is refused.
    constexpr std::array<std::pair<State, State>, 6> validTransitions{{
        {State::constructed, State::initialised},
        {State::initialised, State::running},
        {State::constructed, State::shuttingDown},
        {State::initialised, State::shuttingDown},
        {State::running, State::shuttingDown},
        {State::shuttingDown, State::shutDown},
    }};

    // Linear search over the six pairs; for example running to running is absent, so a second
    // run() is refused.
    bool isValidTransition(State from, State to) {
      return std::find(validTransitions.begin(), validTransitions.end(), std::pair{from, to}) != validTransitions.end();
    }
  } // namespace

  Application::Application(const std::string& name)
  : ModuleGroup(nullptr, EntityKind::application, name, "", {}), _scheduler(std::make_unique<detail::Scheduler>()),
    _network(std::make_unique<detail::Network>(*this)), _controlSystem(std::make_unique<ControlSystem>()) {
    // The pointer is set only after this check, so the existing application stays registered when
    // construction is refused.
    if(instancePointer()) {
      throw logic_error("Application '" + name + "' cannot be created: application '" +
          instancePointer()->getName() + "' exists already");
    }
    instancePointer() = this;
  }

  Application::~Application() {
    auto state = _state.load();
    if(state == State::running || state == State::shuttingDown) {
      // the derived class's members are gone already while module threads may still use them
      std::fprintf(stderr,
          "Application '%s' destroyed while %s: its owner must call shutdown() before destroying it "
          "(a TestFacility declared after the application does); aborting\n",
          getName().c_str(), stateName(state).c_str());
      std::fflush(stderr);
      std::abort();
    }
    // no module thread ever ran (or all were joined): shutdown() has nothing to stop, it completes the life cycle
    shutdown();
    if(instancePointer() == this) instancePointer() = nullptr;
  }

  Application& Application::getInstance() {
    if(!instancePointer()) throw logic_error("No application exists");
    return *instancePointer();
  }

  bool Application::hasInstance() { return instancePointer() != nullptr; }

  // Only checks and changes nothing: run and initialise call it before doing any work, so an
  // invalid call throws before the network is built or modules are prepared.
  void Application::requireTransition(State to, const char* action) const {
    auto current = _state.load();
    if(!isValidTransition(current, to)) {
      throw logic_error("Application " + getName() + " cannot be " + action + " in state " + stateName(current) +
          " (no transition from " + stateName(current) + " to " + stateName(to) + ")");
    }
  }

  void Application::enterState(State from, State to) {
    if(!isValidTransition(from, to)) {
      throw logic_error("Application " + getName() + ": invalid state transition from " + stateName(from) + " to " +
          stateName(to));
    }
    auto expected = from;
    // Fails if another thread changed the state since from was read; expected then holds the
    // actual state for the message.
    if(!_state.compare_exchange_strong(expected, to)) {
      throw logic_error("Application " + getName() + ": cannot go from state " + stateName(from) + " to " +
          stateName(to) + ", the state is " + stateName(expected));
    }
  }

  void Application::checkEveryEntity(void (Module::*check)()) {
    auto visit = [check](auto& self, EntityNode* node) -> void {
      // A disabled node is skipped together with its whole subtree.
      if(node->disabled) return;
      if(auto* module = dynamic_cast<Module*>(node->object)) {
        try {
          (module->*check)();
        }
        catch(const StartUpRefusal& refusal) {
          // A refusing module ends the process here instead of letting the refusal propagate to
          // the caller.
          refusal.endProcess();
        }
      }
      for(auto* child : node->children) self(self, child);
    };
    visit(visit, entityNode());
  }

  void Application::runStartUpChecks() {
    // The flag is set before the checks run, so they happen at most once, even if a check throws
    // or run() follows a direct call.
    if(_startUpChecked) return;
    _startUpChecked = true;
    checkEveryEntity(&Module::checkStartUp);
  }

  void Application::checkStartValues() {
    if(_startValuesChecked) return;
    runStartUpChecks();
    // A constructed application is initialised first, as in run(), so the state check below
    // passes.
    if(_state.load() == State::constructed) initialise();
    if(_state.load() != State::initialised) {
      throw logic_error("Application " + getName() + ": the start values are checked before it runs, not in state " +
          stateName(_state.load()));
    }
    // The flag is set before resolving, so these checks run at most once; run() calls this again
    // and then simply continues.
    _startValuesChecked = true;
    _controlSystem->resolveInitialValues();
    checkEveryEntity(&Module::checkStartValues);
  }

  void Application::initialise() {
    // Throws unless the application is constructed, before anything is built.
    requireTransition(State::initialised, "initialised");
    _network->build();
    _network->sendEndpointInitialValues();
    // The state moves only after the network is built and its initial values are sent; if build
    // throws, the application stays constructed.
    enterState(State::constructed, State::initialised);
  }

  void Application::run() {
    runStartUpChecks();
    if(_state.load() == State::constructed) initialise();
    requireTransition(State::running, "run");
    auto& entities = _network->entities();
    // Every module, not only application modules, is activated before any of them is prepared.
    for(auto* node : entities)
      if(auto* module = dynamic_cast<Module*>(node->object)) module->activate();
    // a module that refuses to start ends the process here, before any module thread runs
    auto prepare = [](Module& module) {
      try {
        module.prepare();
      }
      catch(const StartUpRefusal& refusal) {
        refusal.endProcess();
      }
    };
    // modules first, each followed by its variable groups (depth first, construction order)
    for(auto* node : entities) {
      // Variable groups are skipped here because they are prepared below, right after the
      // application module that holds them; the prepared flag keeps a node from being prepared
      // twice.
      if(node->kind == EntityKind::variableGroup || node->prepared) continue;
      if(auto* module = dynamic_cast<Module*>(node->object)) prepare(*module);
      node->prepared = true;
      if(node->kind != EntityKind::applicationModule) continue;
      auto prepareGroups = [&](auto& self, EntityNode* parent) -> void {
        for(auto* child : parent->children) {
          // Disabled groups and everything below them are left out.
          if(child->kind != EntityKind::variableGroup || child->disabled) continue;
          if(!child->prepared) {
            child->prepared = true;
            if(auto* group = dynamic_cast<Module*>(child->object)) prepare(*group);
          }
          self(self, child);
        }
      };
      prepareGroups(prepareGroups, node);
    }
    // Runs after every module is prepared; checkStartValues returns at once if it already ran
    // earlier.
    checkStartValues();
    // the deciding modules judge the restored settings before any reader receives them
    checkEveryEntity(&Module::announceStartValues);
    checkEveryEntity(&Module::decideStartValues);
    // Control system initial values go out after the decisions, and the state becomes running only
    // after that, before any task starts.
    _controlSystem->sendInitialValues();
    enterState(State::initialised, State::running);
    startTasks();
  }

  void Application::startTasks() {
    std::vector<detail::Executor::Task> tasks;
    for(auto* node : _network->applicationModules()) {
      // counted as busy from now on, so that a test never sees a task that has not started as idle
      {
        auto& inbox = *node->runtime->inbox;
        std::lock_guard lock(inbox.mutex);
        inbox.ownThread = node->ownThread;
        inbox.setState(detail::Inbox::State::running);
      }
      tasks.push_back({node->qualifiedName(), node->effectiveExecutionGroup(), node->ownThread,
          [this, node] { runModuleThread(node); }});
    }
    // The executor reports a task that keeps a shared worker thread too long; the callback logs it
    // and tells the optional observer.
    _executor = std::make_unique<detail::Executor>(_executorSettings, [this](const std::string& task, auto held) {
      Logger::instance().log(Logger::Severity::error, task,
          "has kept its worker thread for " + std::to_string(held.count()) +
              " ms without waiting: the other modules of its execution group cannot run meanwhile");
      if(_unyieldingTaskObserver) _unyieldingTaskObserver(task);
    });
    _executor->start(std::move(tasks));
  }

  // Zero until run() has started the tasks.
  std::size_t Application::taskThreadCount() const { return _executor ? _executor->threadCount() : 0; }

  void Application::runModuleThread(EntityNode* node) {
    auto& inbox = *node->runtime->inbox;
    // Binds this thread to the module's inbox; lock() and unlock() below act on it.
    detail::currentInbox() = &inbox;
    auto path = node->qualifiedName();
    auto* module = dynamic_cast<ApplicationModule*>(node->object);
    try {
      // every input holds a value before the main loop starts
      auto inputs = _network->inputsOf(node);
      for(auto* input : inputs) {
        // Inputs with a pull function fetch their value here; the others wait for a delivery
        // below.
        if(input->pull) input->pull();
      }
      std::unique_lock lock(inbox.mutex);
      // Called with the inbox mutex held; an input counts as arrived once its channel holds at
      // least one value.
      auto allArrived = [&] {
        for(auto* input : inputs)
          if(input->channel->size() == 0) return false;
        return true;
      };
      if(!_scheduler->inTestMode()) {
        // in real time, say which inputs keep the module waiting; meanwhile it waits for data, as in wait()
        const std::function<bool()> arrived = allArrived;
        // waitPredicate points at a local, so it is reset to null before arrived leaves scope.
        inbox.waitPredicate = &arrived;
        bool allCame = inbox.cv.wait_for(
            lock, std::chrono::seconds(5), [&] { return allArrived() || _scheduler->isShuttingDown(); });
        inbox.waitPredicate = nullptr;
        if(!allCame) {
          std::ostringstream missing;
          for(auto* input : inputs)
            if(input->channel->size() == 0) missing << "\n  " << input->path();
          Logger::instance().log(
              Logger::Severity::warning, path, "still waiting for initial values of:" + missing.str());
        }
      }
      inbox.wait(lock, allArrived);
      // Every input takes its first value while the inbox lock is still held.
      for(auto* input : inputs) input->takeLocked();
      inbox.inMainLoop = true;
      lock.unlock();
      // A node whose object is not an ApplicationModule runs no main loop and ends at once.
      if(module) module->mainLoop();
    }
    catch(detail::ThreadInterrupted&) {
    }
    catch(std::exception& e) {
      reportModuleFailure(path, e.what());
    }
    catch(...) {
      reportModuleFailure(path, "unknown exception");
    }
    // outputs never written reach their readers once, so that nobody waits for ever
    if(!_scheduler->isShuttingDown()) {
      try {
        for(auto* output : _network->outputsOf(node))
          if(!output->everWritten && output->canSend) output->write(false);
      }
      catch(...) {
      }
    }
    std::lock_guard lock(inbox.mutex);
    // ended marks the task finished; AnswerTracking counts such a channel as answered unless the
    // scheduler is shutting down.
    inbox.setState(detail::Inbox::State::ended);
  }

  void Application::reportModuleFailure(const std::string& modulePath, const std::string& message) {
    Logger::instance().log(Logger::Severity::error, modulePath, "module failed, application shuts down: " + message);
    {
      std::lock_guard lock(_mutex);
      // Only the first failure is kept; later ones are just logged.
      if(_failure.empty()) _failure = modulePath + ": " + message;
    }
    _exitStatus = 1;
    requestShutdown();
  }

  void Application::reportLostAtShutdown(const std::string& modulePath, const std::string& what) {
    Logger::instance().log(Logger::Severity::error, modulePath, "lost at shutdown: " + what);
    std::lock_guard lock(_mutex);
    _lostAtShutdown.push_back(modulePath + ": " + what);
  }

  std::vector<std::string> Application::lostAtShutdown() const {
    std::lock_guard lock(_mutex);
    return _lostAtShutdown;
  }

  std::string Application::failureMessage() const {
    std::lock_guard lock(_mutex);
    return _failure;
  }

  void Application::requestShutdown() {
    {
      std::lock_guard lock(_mutex);
      // The flag is set under the mutex, so a waiter cannot miss the notify between its check and
      // its wait.
      _shutdownRequestedFlag = true;
    }
    _shutdownRequested.notify_all();
    _scheduler->requestShutdown();
  }

  void Application::waitForShutdownRequest() {
    std::unique_lock lock(_mutex);
    // Returns at once if shutdown was requested earlier; the predicate absorbs spurious wake-ups.
    _shutdownRequested.wait(lock, [&] { return _shutdownRequestedFlag; });
  }

  void Application::shutdown() {
    // the first caller moves to shuttingDown and does the work; a concurrent or later one finds no
    // transition to shuttingDown (the application is shutting down or shut down) and returns
    auto previous = _state.load();
    // On failure compare_exchange_weak reloads previous; for example, if a concurrent caller has
    // set shuttingDown, the next check fails and this call returns.
    do {
      if(!isValidTransition(previous, State::shuttingDown)) return;
    } while(!_state.compare_exchange_weak(previous, State::shuttingDown));
    _scheduler->requestShutdown();
    // a task calling exit() leaves its own thread running
    if(_executor) _executor->join();
    // Modules are deactivated only if run() activated them, that is, if the application was
    // running.
    if(previous == State::running) {
      for(auto* node : _network->entities())
        if(auto* module = dynamic_cast<Module*>(node->object)) module->deactivate();
    }
    // A later shutdown finds no transition from shutDown and returns.
    enterState(State::shuttingDown, State::shutDown);
  }

  // Marks the calling module's inbox running under the inbox mutex, and unlock marks it released;
  // a thread without an inbox is unaffected.
  void Application::lock(const std::string&) {
    auto* inbox = detail::currentInbox();
    if(!inbox) return;
    std::lock_guard lock(inbox->mutex);
    inbox->setState(detail::Inbox::State::running);
  }

  void Application::unlock(const std::string&) {
    auto* inbox = detail::currentInbox();
    if(!inbox) return;
    std::lock_guard lock(inbox->mutex);
    inbox->setState(detail::Inbox::State::released);
  }

  ConfigReader& Application::getConfigReader() const {
    if(!_configReader) throw logic_error("Application " + getName() + " has no configuration reader");
    return *_configReader;
  }

  ControlSystem& Application::getControlSystem() { return *_controlSystem; }

} // namespace Corvane
