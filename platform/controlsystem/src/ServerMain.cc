#include "Corvane/Cs/ServerMain.h"

#include "Corvane/Cs/CommandLine.h"
#include "Corvane/Cs/PersistentSettings.h"
#include "Corvane/Cs/Server.h"

#include "SignalWatcher.h"
#include "http/StaticFiles.h"

#include <Corvane/Application.h>
#include <Corvane/ControlSystem.h>
#include <Corvane/Logger.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace Corvane::Cs {

  namespace {

    std::string programName() { return program_invocation_short_name ? program_invocation_short_name : "server"; }

    /// Runs at std::exit before the static application is destroyed (registered after it was built).
    void shutDownApplicationAtExit() {
      if(Application::hasInstance()) Application::getInstance().shutdown();
    }

    int fail(const std::string& message) {
      Logger::instance().flushFor(std::chrono::seconds(2));
      std::cerr << programName() << ": " << message << std::endl;
      return 1;
    }

  } // namespace

  void catchTerminationSignals() { SignalWatcher::catchEarly(); }

  int serverMain(int argc, char** argv) {
    CommandLineOptions commandLine;
    std::string token;
    try {
      commandLine = CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
      if(commandLine.help) {
        std::cout << CommandLine::usage(programName());
        return 0;
      }
      token = CommandLine::resolveToken(commandLine);
    }
    catch(std::exception& e) {
      std::cerr << programName() << ": " << e.what() << "\n" << CommandLine::usage(programName());
      return 1;
    }

    if(!Application::hasInstance()) return fail("the program defines no application object");
    auto& app = Application::getInstance();
    std::atexit(shutDownApplicationAtExit);

    SignalWatcher signals([&app](int signal) {
      logger(Logger::Severity::info, "main") << "signal " << signal << " received, shutting down";
      app.requestShutdown();
    });

    std::unique_ptr<Server> server;
    std::unique_ptr<PersistentSettings> settings;
    try {
      if(commandLine.workers != 0) app.setWorkerCount(commandLine.workers);
      // the checks the generator runs as well, before anything is connected or served
      app.runStartUpChecks();
      app.initialise();
      // the restored settings are start values: a start that they make impossible is refused before the
      // server listens, before any module prepares and before anything is saved
      settings = std::make_unique<PersistentSettings>(app.getControlSystem(), PersistentSettings::fileOf(app));
      settings->load();
      settings->installInitialValues();
      app.checkStartValues();

      ServerOptions options;
      options.address = commandLine.address;
      options.port = commandLine.port;
      options.token = token;
      options.readOnly = commandLine.readOnly;
      options.allowedHosts = commandLine.allowedHosts;
      options.unsubscribedTimeout = commandLine.unsubscribedTimeout;
      options.idleTimeout = commandLine.idleTimeout;
      options.applicationName = app.getName();
      options.caAddress = commandLine.caAddress;
      options.caPort = commandLine.caPort;
      options.caPrefix = commandLine.caPrefixGiven ? commandLine.caPrefix : app.getName() + ":";
      options.caWriters = commandLine.caWriters;
      options.caIdleTimeout = commandLine.caIdleTimeout;
      options.caStallTimeout = commandLine.caStallTimeout;
      options.webRoot = StaticFiles::webRootFromEnvironment();
      options.plotLibraryDir = StaticFiles::plotLibraryDirFromEnvironment(options.webRoot);
      for(auto& warning : StaticFiles::missingFiles(options.webRoot, options.plotLibraryDir)) {
        logger(Logger::Severity::warning, "ControlSystemServer") << warning;
      }
      server = std::make_unique<Server>(app.getControlSystem(), options);
      // a server that serves nothing must not look alive: the program ends as for a failed module
      server->onNetworkFailure([&app](const std::string& message) {
        app.reportModuleFailure("ControlSystemServer", message);
      });

      app.run();
      // connections are taken from here on, once every refusal of the start is behind
      server->start();
    }
    catch(std::exception& e) {
      server.reset();
      app.shutdown();
      return fail(std::string("start-up failed: ") + e.what());
    }

    settings->start();
    auto shownAddress = commandLine.address.find(':') != std::string::npos ? "[" + commandLine.address + "]"
                                                                           : commandLine.address;
    // one write: the log's entries, which the running modules write meanwhile, never split the line that
    // supervisors and tests read the address from
    std::cout << programName() + ": listening on http://" + shownAddress + ":" + std::to_string(server->port()) + "/" +
            (commandLine.readOnly ? " (read-only)" : "") + "\n"
              << std::flush;
    if(server->channelAccessPort() != 0) {
      std::cout << programName() + ": channel access on " + commandLine.caAddress + ":" +
              std::to_string(server->channelAccessPort()) + " (names " + server->channelAccessPrefix() + "...)" +
              (commandLine.readOnly ? " (read-only)" : "") + "\n"
                << std::flush;
    }
    logger(Logger::Severity::info, "main") << "serving " << app.getControlSystem().variables().size()
                                           << " process variables on " << shownAddress << ":" << server->port() << ", "
                                           << settings->restoredCount() << " settings restored from "
                                           << settings->file().string();

    app.waitForShutdownRequest();

    server->stop();
    app.shutdown();
    // the final writes: what they could not keep is lost, and a supervisor must learn of it
    auto lost = app.lostAtShutdown();
    if(!settings->stop()) lost.insert(lost.begin(), "settings not saved to " + settings->file().string());
    std::string lostText;
    for(auto& item : lost) lostText += (lostText.empty() ? "lost at shutdown: " : "; ") + item;
    if(app.exitStatus() != 0) {
      return fail("a module failed: " + app.failureMessage() + (lostText.empty() ? "" : "; " + lostText));
    }
    if(!lostText.empty()) return fail(lostText);
    logger(Logger::Severity::info, "main") << "shut down cleanly";
    Logger::instance().flushFor(std::chrono::seconds(2));
    return 0;
  }

} // namespace Corvane::Cs
