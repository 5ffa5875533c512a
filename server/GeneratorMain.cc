// The generator: writes the station's variable list ("tessarel.xml") and module graph
// ("tessarel.dot") into the working directory and ends.
//
// "--ca-names" also writes the station's Channel Access names (Corvane::Cs::CaNameList: every name
// with its fields, their types, counts, units and access, and a request file of the saved settings),
// named with "--ca-prefix TEXT" as the server names them (default: the instance name and ":").
// "--help" (or "-h") prints the usage and writes nothing; any other argument is refused with the
// usage. The server's start-up checks run first (Corvane::Application::runStartUpChecks, then
// checkStartValues on the settings the server would restore from tessarel_settings.json, which is
// read and left as it is): a start the server refuses ends the generator with the server's text and
// exit status, and no file is written. An
// error while the files are made (a wiring conflict in the device map, a file that cannot be
// written) goes to stderr and the program exits with status 1, as the server does.
#include <Corvane/Application.h>
#include <Corvane/Cs/PersistentSettings.h>
#include <Corvane/Cs/ca/CaChannelMap.h>
#include <Corvane/Cs/ca/CaNameList.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

namespace {

  void printUsage(std::FILE* stream) {
    std::fprintf(stream,
        "Usage: %s [--ca-names [--ca-prefix TEXT]] [--help]\n"
        "Writes the station's variable list (tessarel.xml) and module graph (tessarel.dot) into the\n"
        "working directory, built from tessarel_base_config.xml and tessarel.dmap there, and ends.\n"
        "  --ca-names        also write its Channel Access names: tessarel_ca_names.txt (one a line),\n"
        "                    tessarel_ca_names.csv (with type, count, unit, access) and\n"
        "                    tessarel_settings.req (the saved settings, for a save/restore tool)\n"
        "  --ca-prefix TEXT  prefix of those names, as the server's option (default: tessarel:)\n"
        "  --help            print this and exit\n"
        "Exit status: 0 when both files were written, 1 on an error (the message says which file).\n",
        program_invocation_short_name);
  }

  int fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
    return 1;
  }

} // namespace

int main(int argc, char** argv) {
  bool caNames = false;
  std::optional<std::string> caPrefix;
  for(int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if(argument == "--help" || argument == "-h") {
      printUsage(stdout);
      return 0;
    }
    if(argument == "--ca-names") {
      caNames = true;
      continue;
    }
    if(argument == "--ca-prefix" && i + 1 < argc) {
      caPrefix = argv[++i];
      continue;
    }
    std::fprintf(stderr, "%s: unknown argument \"%s\"\n", program_invocation_short_name, argument.c_str());
    printUsage(stderr);
    return 1;
  }
  if(!Corvane::Application::hasInstance()) return fail("the program defines no application object");
  try {
    // the server's start-up checks: a start the server refuses gives no files either
    auto& app = Corvane::Application::getInstance();
    app.runStartUpChecks();
    app.initialise();
    // the server's restored settings, read as it reads them; the generator saves nothing
    Corvane::Cs::PersistentSettings settings(app.getControlSystem(), Corvane::Cs::PersistentSettings::fileOf(app));
    settings.load();
    settings.installInitialValues();
    app.checkStartValues();
    app.generateXML();
    app.generateDOT();
    if(caNames) {
      std::vector<Corvane::ControlSystemVariable*> variables;
      for(auto& [path, variable] : app.getControlSystem().variables()) variables.push_back(variable.get());
      Corvane::Cs::CaChannelMap channels(variables, caPrefix.value_or(app.getName() + ":"));
      Corvane::Cs::CaNameList::write(channels, ".", app.getName());
    }
  }
  catch(std::exception& e) {
    return fail(e.what());
  }
  return 0;
}
