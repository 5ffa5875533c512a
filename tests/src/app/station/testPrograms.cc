// The two programs on the simulated station: the generator's variable list and module graph,
// construction failures, device maps and the automation's configuration checks as exit statuses, the
// server's start and clean shutdown, and what its settings file holds.
#include "ProgramRun.h"
#include "app/PlaceholderUnits.h"

#include <Corvane/Cs/PersistentSettings.h>
#include <Corvane/Cs/remote/HttpClient.h>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <map>
#include <regex>

using station::ScratchDirectory;

namespace {

  // Holds what one variable element of the generated list declares: type, unit and length come
  // from attributes and the description from a child element. pugixml yields an empty string for a
  // missing attribute or child, and `as_ullong` yields 0 for a missing length.
  struct XmlVariable {
    std::string type;
    std::string unit;
    std::size_t length{0};
    std::string description;
  };

  // Collects every variable element at any depth through the XPath "//variable" and keys it by its
  // path attribute. Two elements with the same path leave only the last one in the map, because
  // the assignment overwrites the earlier entry.
  std::map<std::string, XmlVariable> variablesOf(const pugi::xml_document& doc) {
    std::map<std::string, XmlVariable> result;
    for(auto& found : doc.select_nodes("//variable")) {
      auto node = found.node();
      result[node.attribute("path").value()] = {node.attribute("type").value(), node.attribute("unit").value(),
          node.attribute("length").as_ullong(), node.child_value("description")};
    }
    return result;
  }

  TEST(Generator, WritesTheSimulatedStationsVariableListWithStationUnits) {
    ScratchDirectory dir("tessarel-xmlgen");
    dir.copySimulatedStation();
    auto run = station::runIn(dir.path(), TESSAREL_XMLGEN);
    // Asserting the exit status before parsing makes a failing run show its stdout and stderr
    // instead of a later parse error.
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;

    pugi::xml_document doc;
    auto parsed = doc.load_file((dir.path() / "tessarel.xml").c_str());
    ASSERT_TRUE(parsed) << parsed.description();
    auto vars = variablesOf(doc);
    struct Expected {
      const char* path;
      const char* type;
      const char* unit;
      std::size_t length;
    };
    // A sample of the list rather than all of it. The DAQ and forward vector sum arrays have 2048
    // elements and the others are scalars of length 1. An empty unit means the variable carries no
    // unit text.
    const Expected expected[] = {{"/Configuration/bitScalingLengthScaled", "double", "digits/MV", 1},
        {"/Configuration/bitScaling", "double", "digits/MV/m", 1}, {"/Configuration/nAdcBoards", "uint32", "", 1},
        {"/Controller/VectorSum/Calibration/scale", "double", "", 1},
        {"/Controller/Output/Calibration/CascadeInputAutomation/enable", "int32", "", 1},
        {"/Controller/Output/Calibration/cosineTable", "float", "", 1},
        {"/BeamLoadingCompensation/Rotation/performPhaseRotation", "double", "deg", 1},
        {"/MonitoringTrigger/tick", "uint64", "", 1}, {"/Application/fullVersion", "string", "", 1},
        {"/Controller/readyStatus", "int32", "", 1}, {"/initScriptOutput", "string", "", 1},
        {"/Controller/Status/controllerStatus", "uint32", "", 1},
        {"/Controller/VectorSum/DAQ/I", "int32", "digits", 2048}, {"/Server/triggerNumber", "int64", "", 1},
        {"/Configuration/samplingFrequency", "double", "MHz", 1},
        {"/Configuration/SamplingPosition/index", "uint32", "", 1}, {"/ForwardVectorSum/I", "float", "MV/m", 2048},
        {"/Server/DataLossCounter/lostDataInLastTrigger", "uint64", "", 1},
        {"/TriggerIntervalMonitor/triggerStatus", "int32", "", 1},
        {"/AdcBoard0/Channel3/isForwardSignal", "int32", "", 1}};
    for(auto& e : expected) {
      // An assertion rather than an expectation, so a missing path ends the test before
      // `vars[e.path]` inserts an empty entry and the comparisons below run against defaults.
      ASSERT_TRUE(vars.count(e.path)) << e.path;
      EXPECT_EQ(vars[e.path].type, e.type) << e.path;
      EXPECT_EQ(vars[e.path].unit, e.unit) << e.path;
      EXPECT_EQ(vars[e.path].length, e.length) << e.path;
    }
    // Here `operator[]` inserts an empty entry if the path is absent, so a missing variable shows
    // up as an empty description.
    EXPECT_EQ(vars["/Controller/Output/Calibration/scale"].description, "Scaling factor");
    // Each unit in the list must be one for which `PlaceholderUnits` finds no replacement, so the
    // file carries the station's own units. Every variable must also have a type.
    PlaceholderUnits placeholders("", "", "");
    for(auto& [path, v] : vars) {
      EXPECT_FALSE(placeholders.replacementFor(v.unit).has_value()) << path << ": " << v.unit;
      EXPECT_FALSE(v.type.empty()) << path;
    }
  }

  TEST(Generator, WritesAModuleGraphThatDotRenders) {
    ScratchDirectory dir("tessarel-xmlgen");
    dir.copySimulatedStation();
    ASSERT_EQ(station::runIn(dir.path(), TESSAREL_XMLGEN).exitStatus, 0);
    auto graph = station::readFile(dir.path() / "tessarel.dot");
    EXPECT_NE(graph.find("digraph"), std::string::npos);
    EXPECT_NE(graph.find("MonitoringTrigger"), std::string::npos);
    // modules are labelled with the directories of their variables, not with qualified names
    EXPECT_EQ(graph.find("/."), std::string::npos);
    EXPECT_EQ(graph.find("label=\"/tessarel/"), std::string::npos);
    EXPECT_NE(graph.find("label=\"/Controller"), std::string::npos);
    // Runs `dot` in the scratch directory, so the relative file names resolve there. The graph
    // counts as rendered only if `dot` exits with 0 and its output contains an svg element.
    auto dot = station::runIn(dir.path(), "dot -Tsvg tessarel.dot -o graph.svg");
    EXPECT_EQ(dot.exitStatus, 0) << dot.err;
    EXPECT_NE(station::readFile(dir.path() / "graph.svg").find("<svg"), std::string::npos);
  }

  // Without `copySimulatedStation` the directory is empty. The generator must exit with 1, name
  // the configuration file it lacks on stderr, and leave both outputs unwritten.
  TEST(Generator, WithoutConfigurationFileReportsItAndWritesNothing) {
    ScratchDirectory dir("tessarel-xmlgen");
    auto run = station::runIn(dir.path(), TESSAREL_XMLGEN);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("tessarel_base_config.xml"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "tessarel.xml"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "tessarel.dot"));
  }

  TEST(Generator, MissingKeyIsNamedOnStderr) {
    ScratchDirectory dir("tessarel-xmlgen");
    dir.copySimulatedStation();
    // Replacing the whole declaration with an empty string removes the key. The message must name
    // it by its variable path, under Configuration.
    dir.edit("tessarel_base_config.xml", R"(<variable name="powerUnit" type="string" value="kW"/>)", "");
    auto run = station::runIn(dir.path(), TESSAREL_XMLGEN);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("Configuration/powerUnit"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "tessarel.xml"));
  }

  TEST(Generator, AutomationRefusesContradictingConfigurations) {
    struct Case {
      const char* from;
      const char* to;
      const char* line;
    };
    // Each case turns one other setting against an enabled Automation. The third line of each case
    // is the single refusal line the generator must print.
    const Case cases[] = {
        {R"(name="instanceType" type="int32" value="1")", R"(name="instanceType" type="int32" value="2")",
            "!!! InstanceType must not be slave if Automation is enabled!"},
        {R"(name="instanceType" type="int32" value="1")", R"(name="instanceType" type="int32" value="4")",
            "!!! InstanceType must not be monitoring-only if Automation is enabled!"},
        {R"(name="enablePhaseSetter" type="int32" value="0")", R"(name="enablePhaseSetter" type="int32" value="-1")",
            "!!! Cannot enable Automation and PhaseSetter modules at the same time!"},
        {R"(name="enableControllerChannelStatistics" type="boolean" value="true")",
            R"(name="enableControllerChannelStatistics" type="boolean" value="false")",
            "!!! Cannot enable Automation without enabling controller channel statistics!"}};
    for(auto& c : cases) {
      // Each case starts from a fresh copy, so its edits do not add to those of earlier cases.
      ScratchDirectory dir("tessarel-xmlgen");
      dir.copySimulatedStation();
      // Automation is switched on first, because each refusal is only about a setting that
      // contradicts an enabled Automation.
      dir.edit("tessarel_base_config.xml", R"(name="enableAutomation" type="int32" value="0")",
          R"(name="enableAutomation" type="int32" value="1")");
      dir.edit("tessarel_base_config.xml", c.from, c.to);
      auto run = station::runIn(dir.path(), TESSAREL_XMLGEN);
      EXPECT_EQ(run.exitStatus, 1) << c.line;
      // After cavity-model lines are removed, stdout must be exactly the backend registration line
      // followed by the one refusal. So the generator stops at the first contradiction and prints
      // nothing else.
      EXPECT_EQ(station::withoutCavityModelLines(run.out), station::backendRegistrationLine + c.line + "\n");
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "tessarel.xml"));
    }
  }

  TEST(Generator, AcceptsACompatibleAutomation) {
    ScratchDirectory dir("tessarel-xmlgen");
    dir.copySimulatedStation();
    // Only Automation is switched on, so the simulated station's other settings must already be
    // compatible with it: exit 0 and no line with "!!!".
    dir.edit("tessarel_base_config.xml", R"(name="enableAutomation" type="int32" value="0")",
        R"(name="enableAutomation" type="int32" value="1")");
    auto run = station::runIn(dir.path(), TESSAREL_XMLGEN);
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("!!!"), std::string::npos);
  }

  TEST(Programs, BothRefuseADeviceMapWithoutTheSimulatedBoardsAliasBeforeAnythingListens) {
    // The CtrlBoard entry of the device map, which each case deletes or replaces.
    const std::string line = "CtrlBoard    (SISLDummy:ctrl?map=controller.map&setup=controller.setup&tableLength=2048)";
    struct Case {
      const char* name;
      std::string replacement;
      const char* named; ///< what the message names besides the file
    };
    // Deleting or renaming the alias makes it missing. Pointing it at another simulated device or
    // at the ADC board keeps the alias but gives it a target that the message must name as
    // unusable.
    const Case cases[] = {
        {"deleted", "", "device alias \"CtrlBoard\" not found in device map file"},
        {"renamed", "CtrlBoard2   (SISLDummy:ctrl?map=controller.map&setup=controller.setup&tableLength=2048)",
            "device alias \"CtrlBoard\" not found in device map file"},
        {"another board", "CtrlBoard    (SISLDummy:other?map=controller.map&setup=controller.setup&tableLength=2048)",
            "which no device module of the application opens"},
        {"the ADC board", "CtrlBoard    (dummy:adc0?map=adc.map)", "which is no simulated board"},
    };
    for(const auto& c : cases) {
      SCOPED_TRACE(c.name);
      ScratchDirectory dir("tessarel-dmap");
      dir.copySimulatedStation();
      dir.edit("tessarel.dmap", line, c.replacement);
      auto generator = station::runIn(dir.path(), TESSAREL_XMLGEN);
      EXPECT_EQ(generator.exitStatus, 1);
      EXPECT_NE(generator.err.find("tessarel.dmap"), std::string::npos) << generator.err;
      EXPECT_NE(generator.err.find(c.named), std::string::npos) << generator.err;
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "tessarel.xml"));
      // the server refuses the same before it listens (the timeout only guards the test)
      auto server = station::runIn(dir.path(), std::string("timeout 60 ") + TESSAREL_SERVER + " --listen 127.0.0.1:0");
      EXPECT_EQ(server.exitStatus, 1);
      EXPECT_NE(server.err.find("tessarel.dmap"), std::string::npos) << server.err;
      EXPECT_NE(server.err.find(c.named), std::string::npos) << server.err;
      // The absence of "listening on" shows the device map is refused before the listener opens.
      EXPECT_EQ(server.out.find("listening on"), std::string::npos) << server.out;
    }
  }

  TEST(Server, ServesTheSimulatedStationAndShutsDownCleanly) {
    ScratchDirectory dir("tessarel-server");
    dir.copySimulatedStation();
    ASSERT_EQ(station::runIn(dir.path(), TESSAREL_XMLGEN).exitStatus, 0);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file((dir.path() / "tessarel.xml").c_str()));
    // The number of distinct paths in the generated list, which the server's own count must equal.
    auto listed = variablesOf(doc).size();

    station::BackgroundProgram server(dir.path(), TESSAREL_SERVER, {"--listen", "127.0.0.1:0"});
    // The server runs in the background while the test continues. `waitForOutput` waits up to 30 s
    // for "serving" on stdout.
    ASSERT_TRUE(server.waitForOutput("serving", std::chrono::seconds(30))) << server.out() << server.err();
    auto out = server.out();
    EXPECT_NE(out.find("*** Tessarel server version 8.7.1-0"), std::string::npos) << out;
    // the server serves the same variables that the generator lists
    std::smatch served;
    // Captures the count the server reports so it can be compared with the generator's list.
    ASSERT_TRUE(std::regex_search(out, served, std::regex(R"(serving (\d+) process variables)"))) << out;
    EXPECT_EQ(std::stoul(served[1]), listed);

    // SIGTERM must lead to exit status 0 within 30 s and to the clean-shutdown message on stdout.
    EXPECT_EQ(server.stop(SIGTERM, std::chrono::seconds(30)), 0) << server.out() << server.err();
    EXPECT_NE(server.out().find("shut down cleanly"), std::string::npos) << server.out();
  }

  TEST(Server, CommandsAreNotPersisted) {
    ScratchDirectory dir("tessarel-server");
    dir.copySimulatedStation();
    station::BackgroundProgram server(dir.path(), TESSAREL_SERVER, {"--listen", "127.0.0.1:0"});
    ASSERT_TRUE(server.waitForOutput("serving", std::chrono::seconds(30))) << server.out() << server.err();
    std::smatch listening;
    auto out = server.out();
    // The actual port is read from stdout, since port 0 let the system choose it.
    ASSERT_TRUE(std::regex_search(out, listening, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)/)"))) << out;
    Corvane::Cs::HttpClient client("127.0.0.1", static_cast<std::uint16_t>(std::stoul(listening[1])),
        std::chrono::seconds(10));
    // Command variables of several modules. Each is written once below and must then be missing
    // from the saved settings.
    const std::vector<std::string> commands{"/Controller/VectorSum/Calibration/performPhaseRotation",
        "/AdcBoard0/Channel0/Calibration/performPhaseRotation", "/Controller/BoardInit/forceReinitialisation",
        "/Server/InvalidityTracer/printTrace"};
    // accepted: 200, or 202 while the modules that decide about it are still starting
    auto accepted = [&](const std::string& path, const std::string& value) {
      // The value is sent as the PUT body text, and only the response status is looked at.
      auto status = client.request("PUT", "/api/variables" + path, value).status;
      return status == 200 || status == 202;
    };
    for(auto& path : commands) EXPECT_TRUE(accepted(path, "1")) << path;
    // A plain setting written alongside the commands, so an empty settings file cannot pass as
    // commands being left out.
    EXPECT_TRUE(accepted("/Controller/PulseShape/delay", "12.5"));
    // The connection is closed before the server is stopped.
    client.disconnect();
    ASSERT_EQ(server.stop(SIGTERM, std::chrono::seconds(30)), 0) << server.out() << server.err();

    // saved at shutdown: the setting, and none of the commands
    auto saved = Corvane::Cs::PersistentSettings::decode(station::readFile(dir.path() / "tessarel_settings.json"));
    ASSERT_TRUE(saved.count("/Controller/PulseShape/delay"));
    EXPECT_EQ(saved["/Controller/PulseShape/delay"].value.text(), "12.5");
    for(auto& path : commands) EXPECT_FALSE(saved.count(path)) << path;
    // Besides the exact command paths, no saved path may contain a command's name, which also
    // catches the same command under another module.
    for(auto& [path, entry] : saved) {
      for(auto* name : {"performPhaseRotation", "forceReinitialisation", "printTrace"})
        EXPECT_EQ(path.find(name), std::string::npos) << path;
    }
  }

} // namespace
