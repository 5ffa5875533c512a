// The station application built from small configurations: construction order and the
// published tree, configuration errors that end construction, extra devices, and disabling by
// instance type.
#include "StationFiles.h"
#include "app/PlaceholderUnits.h"
#include "app/Tessarel.h"

#include <Corvane/BackendFactory.h>
#include <Corvane/Cs/PersistentSettings.h>
#include <Corvane/DummyBackend.h>
#include <Corvane/Exception.h>
#include <Corvane/StartUpRefusal.h>
#include <Corvane/TestFacility.h>
#include <Corvane/detail/Nodes.h>

#include <gtest/gtest.h>

#include <map>

using namespace Corvane;
using station::StationFiles;

namespace {

  // Pairs a member's name with its description so whole member lists can be compared with
  // EXPECT_EQ; the defaulted == compares name, then description, and operator<< lets gtest print a
  // mismatching entry as "name" ("description").
  struct Child {
    std::string name;
    std::string description;
    friend bool operator==(const Child&, const Child&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Child& c) {
      return os << '"' << c.name << "\" (\"" << c.description << "\")";
    }
  };

  /// The application's direct members as built, without the framework's own device modules.
  std::vector<Child> topLevel(const Tessarel& app) {
    std::vector<Child> children;
    // The children are visited in the order the entity node keeps them, and that order is kept in
    // the result, so a comparison against a list checks order as well as content.
    for(auto* node : app.entityNode()->children) {
      // rfind starting at position 0 can only match at the very start, so this is a prefix test: a
      // node named "/Devices/Controller" is skipped, while one merely containing "/Devices/" later
      // in its name is kept.
      if(node->name.rfind("/Devices/", 0) == 0) continue;
      children.push_back({node->name, node->description});
    }
    return children;
  }

  // Only unit and description are kept; the accessor's path becomes the map key in variables().
  struct Variable {
    std::string unit;
    std::string description;
  };

  /// The declaring accessor of each path (the MicroDAQ, built last, reads many of them again).
  std::map<std::string, Variable> variables(const Tessarel& app) {
    std::map<std::string, Variable> result;
    // emplace leaves an existing key untouched, so when several accessors share a path, the first
    // one the recursive list yields is the one recorded.
    for(auto& n : app.getAccessorListRecursive())
      result.emplace(n.getPath(), Variable{n.getUnit(), n.getDescription()});
    return result;
  }

  // Shared by two tests: it is a member's description in the construction-order test and the
  // description of /Configuration/bitScalingLengthScaled in the tree test.
  const std::string bitScalingDescription =
      "Bit scaling factor with cavity length scaling, as used for the individual cavity signals.";

  TEST(Application, BuildsItsMembersInOrderWithTheirNamesAndDescriptions) {
    StationFiles files("orderApp");
    // The extraDevices array decides which extra device modules are built, and in which order.
    files.setArray("Configuration/extraDevices", "string", {"Timing", "Cryo"});
    // The same aliases are passed to write() so that the dmap holds a dummy device entry and a map
    // file for each of them.
    files.write({"Timing", "Cryo"});
    Tessarel app("orderApp");
    // Several members carry the name "." and are told apart only by their descriptions. The first
    // description embeds the instance name through the file name, and "Device Timing" and "Device
    // Cryo" follow the order of the configured array.
    std::vector<Child> expected{{".", "Configuration values from orderApp_base_config.xml"},
        {".", bitScalingDescription},
        {"Configuration/SamplingPosition", "Compute sampling frequencies depending on raw mode and daq decimation"},
        {"WindowLengthSetter", "Configure DAQ/CTABLE window length through firmware decimation factors"},
        {".", "Controller configuration"}, {".", "Automation"}, {"PhaseSetter", "Redefine controller phase"},
        {"TriggerIntervalMonitor", "Monitoring of trigger interval"},
        {"ReferencePhaseMonitor", "Reference Phse Monitor"},
        {"OutputVectorCorrection", "Slow drift compensation of drive path."},
        {"ForwardVectorSum", "Vector sum of all forward cavity signals used for the output vector correction."},
        {".", ""}, {"BeamLoadingCompensation", ""}, {"Server", "Server information"},
        {"MonitoringTrigger", "Periodic trigger for monitoring tasks"}, {"UserVariables", ""},
        {"Application", "Module to publish version information"}, {".", "Signal monitoring on ADC board 0"},
        {".", "Device Timing"}, {".", "Device Cryo"},
        {"Controller/eventMessage", "Aggregate event-based error/warning messages"},
        {"Controller/readyStatus", "Aggregated status showing whether RF is possible"},
        {"MicroDAQ", "Local ringbuffer DAQ system"}};
    // The whole sequence is compared, so an added, missing or reordered member fails here.
    EXPECT_EQ(topLevel(app), expected);
    // ASSERT rather than EXPECT, so that the indexing below never runs past the end of a shorter
    // vector.
    ASSERT_EQ(app.extraDevices.size(), 2u);
    EXPECT_EQ(app.extraDevices[0].getDeviceAlias(), "Timing");
    EXPECT_EQ(app.extraDevices[1].getDeviceAlias(), "Cryo");
    // 1000 matches the "ms" unit of /MonitoringTrigger/period and the single tick per 1000 ms
    // advance checked in RunsAndPublishesDerivedValues.
    EXPECT_EQ(app.monitoringTrigger.defaultPeriod(), 1000u);
  }

  TEST(Application, PublishesTheTreeWithConfiguredUnits) {
    StationFiles files("treeApp");
    files.write();
    Tessarel app("treeApp");
    auto vars = variables(app);
    struct Expected {
      const char* path;
      const char* unit;
    };
    // The units follow the default keys: gradientUnit "MV/m" gives "digits/MV/m" for bitScaling,
    // gradientUnitPerLength "MV" gives "digits/MV", and lengthScale's unit is the ratio of the
    // two. An empty expected unit means the variable must have no unit.
    const Expected expected[] = {{"/Configuration/bitScaling", "digits/MV/m"},
        {"/Configuration/bitScalingLengthScaled", "digits/MV"},
        {"/Configuration/lengthScale", "(digits/MV)/(digits/MV/m)"},
        {"/Controller/VectorSum/Calibration/scale", ""}, {"/Controller/VectorSum/Calibration/angle", "deg"},
        {"/Controller/Output/Calibration/CascadeInputOVC/enable", ""},
        {"/Controller/Output/Calibration/CascadeInputAutomation/angle", "deg"},
        {"/BeamLoadingCompensation/Rotation/sineTable", ""}, {"/MonitoringTrigger/period", "ms"},
        {"/MonitoringTrigger/tick", ""}, {"/Application/fullVersion", ""}, {"/initScriptOutput", ""},
        {"/Controller/readyStatus", ""}, {"/Controller/eventMessage/message", ""},
        {"/Configuration/samplingFrequency", "MHz"}, {"/ForwardVectorSum/Q", "MV/m"},
        {"/Server/InvalidityTracer/printTrace", ""}, {"/TriggerIntervalMonitor/triggerInterval", "ms"},
        {"/Controller/Board/fpgaClockStatus", ""}, {"/Controller/FirmwareSEUDetection/crcErrors", ""},
        {"/Controller/BoardInit/forceReinitialisation", ""}, {"/Controller/slaveLlrfReadyStatus", ""}};
    for(auto& e : expected) {
      // Checked first because vars[e.path] on a missing path would insert a default entry with an
      // empty unit, which would wrongly satisfy every case that expects "".
      ASSERT_TRUE(vars.count(e.path)) << e.path;
      EXPECT_EQ(vars[e.path].unit, e.unit) << e.path;
    }
    // The length-scaled bit scaling carries the same description as the member that declares it in
    // the construction-order test.
    EXPECT_EQ(vars["/Configuration/bitScalingLengthScaled"].description, bitScalingDescription);
    EXPECT_EQ(vars["/Controller/Output/Calibration/scale"].description, "Scaling factor");
    // the board's status word and clock flag carry their own descriptions, not their monitors' generic one
    for(const auto* path : {"/Controller/Status/controllerStatus", "/Controller/Board/fpgaClockError"}) {
      // Asserted before the operator[] lookups below, for the same reason as above: a missing path
      // must not be silently inserted with an empty description.
      ASSERT_TRUE(vars.count(path)) << path;
    }
    EXPECT_EQ(vars["/Controller/Status/controllerStatus"].description,
        "Status of the firmware application (active limiters etc.)");
    EXPECT_EQ(vars["/Controller/Board/fpgaClockError"].description, "FPGA clock error flag");
    for(auto& [path, v] : vars) {
      PlaceholderUnits none("", "", "");
      // Every published unit is checked: if PlaceholderUnits finds a replacement for it, the unit
      // is still a placeholder spelling rather than a configured unit.
      EXPECT_FALSE(none.replacementFor(v.unit).has_value()) << path << " kept the placeholder " << v.unit;
    }
  }

  TEST(Application, RunsAndPublishesDerivedValues) {
    StationFiles files("runApp");
    files.write();
    Tessarel app("runApp");
    // TestFacility drives the application in test mode; runApplication must come before any read
    // or write through it.
    TestFacility test(app);
    test.runApplication();
    // The default bitScaling of 1000 times the default lengthScale of 2 gives 2000.
    EXPECT_DOUBLE_EQ(test.readScalar<double>("/Configuration/bitScalingLengthScaled"), 2000.0);
    EXPECT_EQ(test.readScalar<std::string>("/Application/fullVersion"), "08.07.01-03");
    // The numeric major version, 8, matches the leading "08" of the full version string.
    EXPECT_EQ(test.readScalar<std::int32_t>("/Application/majorVersion"), 8);
    // decimation 1 (the sampling scheme's fallback for the unset 0): clock / IQ detection length
    EXPECT_DOUBLE_EQ(test.readScalar<double>("/Configuration/samplingFrequency"), 81.25 / 9);
    // the output calibration is the output vector correction's: operators set it through its manual value
    test.writeScalar<double>("/OutputVectorCorrection/totalScaleMax", 2.0);
    // Written after totalScaleMax is raised to 2.0, so a manual scale of 1.0 lies within the
    // allowed range.
    test.writeScalar<double>("/Controller/Output/Calibration/Manual/scale", 1.0);
    // Written values take effect only once the application is stepped.
    test.stepApplication();
    // After the step, the first output cosine entry reads 1.0, equal to the manual scale just
    // written.
    EXPECT_FLOAT_EQ(test.readArray<float>("/Controller/Output/Calibration/cosineTable").at(0), 1.0f);
    // The tick is read before advancing time, so the check below counts exactly the ticks caused
    // by one period of 1000 ms.
    auto tick = test.readScalar<std::uint64_t>("/MonitoringTrigger/tick");
    test.advanceTime(std::chrono::milliseconds(1000));
    EXPECT_EQ(test.readScalar<std::uint64_t>("/MonitoringTrigger/tick"), tick + 1);
  }

  TEST(Application, ControllerBoardHealthReachesTheReadyStatus) {
    StationFiles files("healthApp");
    files.write();
    Tessarel app("healthApp");
    TestFacility test(app);
    test.runApplication();
    // "Controller" is the alias write() puts into the dmap. The cast yields null unless the
    // backend is a DummyBackend, and the ASSERT stops the test before setRegister would
    // dereference it.
    auto board = std::dynamic_pointer_cast<DummyBackend>(BackendFactory::getInstance().findBackend("Controller"));
    ASSERT_TRUE(board);
    // A new trigger number followed by a step drives a round of updates; the first round sees the
    // clock error register at its initial 0.
    test.writeScalar<std::int64_t>("/Server/triggerNumber", 1);
    test.stepApplication();
    EXPECT_EQ(test.readScalar<std::int32_t>("/Controller/Board/fpgaClockStatus"), 0);

    // The register is read-only in the map (address 12, one bit wide), so it is set directly in
    // the dummy backend instead of through the application.
    board->setRegister<std::uint32_t>("ToControlSystem.Controller.Board.fpgaClockError", {1});
    // A different trigger number from the first one, so this step starts a new round that picks up
    // the changed register.
    test.writeScalar<std::int64_t>("/Server/triggerNumber", 2);
    test.stepApplication();
    EXPECT_EQ(test.readScalar<std::int32_t>("/Controller/Board/fpgaClockStatus"), 1);
    // The clock fault reaches the aggregated ready status, and its message must name
    // fpgaClockStatus as the cause.
    EXPECT_EQ(test.readScalar<std::int32_t>("/Controller/readyStatus"), 1);
    EXPECT_NE(
        test.readScalar<std::string>("/Controller/readyStatus_message").find("fpgaClockStatus"), std::string::npos)
        << test.readScalar<std::string>("/Controller/readyStatus_message");
  }

  // ---- configuration errors ---------------------------------------------------------------

  void expectConstructionFailsNaming(const StationFiles& files, const std::string& key) {
    // Construction that completes counts as a failure. Only Corvane::logic_error is caught, so any
    // other exception leaves the helper and fails the test on its own.
    try {
      Tessarel app(files.name());
      ADD_FAILURE() << "construction completed, expected an error naming " << key;
    }
    catch(Corvane::logic_error& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
  }

  TEST(Application, EveryMissingRequiredKeyEndsConstructionNamingIt) {
    // Eighteen keys, each removed on its own; defaults outside the list, such as bitScaling or
    // lengthScale, are not required to be present.
    for(auto* key : {"Configuration/nAdcBoards", "Configuration/gradientUnit", "Configuration/gradientUnitPerLength",
            "Configuration/powerUnit", "Configuration/instanceType", "Configuration/pulseLength",
            "Configuration/enableAutomation", "Configuration/enablePhaseSetter", "Configuration/clockFrequency",
            "Configuration/rfFrequency", "Configuration/IQdetectionLength", "Configuration/maximumTriggerInterval",
            "Configuration/AdcBoard0/nChannels", "Configuration/nSinCosTableSize", "Configuration/phaseStep",
            "Configuration/sinSign", "Configuration/enableAdcChannelStatistics", "Configuration/rawAdcDecimation"}) {
      // A fresh StationFiles for each key, so exactly one key is missing at a time; each write()
      // overwrites the previous round's files in the working directory.
      StationFiles files("missingKeyApp");
      // Removing nAdcBoards also makes write() produce no ADC board maps at all, because its board
      // count falls back to 0.
      files.remove(key);
      files.write();
      expectConstructionFailsNaming(files, key);
    }
  }

  TEST(Application, EveryRequiredKeyOfAnotherTypeEndsConstructionNamingIt) {
    struct Case {
      const char* key;
      const char* type;
      const char* value;
    };
    // Each case keeps a plausible value but names a different type from the default, e.g.
    // nAdcBoards as int32 instead of uint32.
    const Case cases[] = {{"Configuration/nAdcBoards", "int32", "1"}, {"Configuration/gradientUnit", "double", "1"},
        {"Configuration/gradientUnitPerLength", "int32", "1"}, {"Configuration/powerUnit", "boolean", "true"},
        {"Configuration/instanceType", "uint32", "1"}, {"Configuration/pulseLength", "int32", "16"},
        {"Configuration/enableAutomation", "boolean", "false"}, {"Configuration/enablePhaseSetter", "double", "0"},
        {"Configuration/clockFrequency", "float", "81.25"}, {"Configuration/IQdetectionLength", "int32", "9"},
        {"Configuration/maximumTriggerInterval", "uint32", "2"}};
    for(auto& c : cases) {
      StationFiles files("wrongTypeApp");
      files.set(c.key, c.type, c.value);
      files.write();
      expectConstructionFailsNaming(files, c.key);
    }
  }

  TEST(Application, BuildsOneBoardGroupPerConfiguredBoard) {
    struct Case {
      std::uint32_t boards;
    };
    // 11 boards reach the two-digit index 10, and 0 boards must build no board group at all.
    for(std::uint32_t boards : {0u, 3u, 11u}) {
      StationFiles files("boardsApp");
      files.set("Configuration/nAdcBoards", "uint32", std::to_string(boards));
      // Each configured board needs its own nChannels key, as
      // EveryConfiguredBoardNeedsItsChannelCount shows.
      for(std::uint32_t b = 0; b < boards; ++b)
        files.set("Configuration/AdcBoard" + std::to_string(b) + "/nChannels", "uint32", "1");
      files.write();
      Tessarel app("boardsApp");
      // ASSERT so the loop below never indexes past a shorter vector.
      ASSERT_EQ(app.adcBoards.size(), boards);
      for(std::uint32_t b = 0; b < boards; ++b) {
        // board 10 is "AdcBoard10": plain decimal, no leading zeros
        EXPECT_EQ(app.adcBoards[b].adcBoard.getName(), "AdcBoard" + std::to_string(b));
        EXPECT_EQ(app.adcBoards[b].getDescription(), "Signal monitoring on ADC board " + std::to_string(b));
        // The alias "Adc<b>" is the one write() puts into the dmap for board b.
        EXPECT_EQ(app.adcBoards[b].device.getDeviceAlias(), "Adc" + std::to_string(b));
      }
    }
  }

  TEST(Application, EveryConfiguredBoardNeedsItsChannelCount) {
    StationFiles files("boardKeysApp");
    // The defaults hold only AdcBoard0/nChannels, so board 1 lacks its key; write() still produces
    // an Adc1 map, with no channel registers, since its channel count falls back to 0.
    files.set("Configuration/nAdcBoards", "uint32", "2");
    files.write();
    expectConstructionFailsNaming(files, "Configuration/AdcBoard1/nChannels");
  }

  TEST(Application, MissingConfigurationFileEndsConstructionNamingIt) {
    try {
      // No files were written for this name, so construction fails while reading the configuration
      // file.
      Tessarel app("noSuchStation");
      ADD_FAILURE() << "construction completed";
    }
    catch(Corvane::logic_error& e) {
      EXPECT_NE(std::string(e.what()).find("noSuchStation_base_config.xml"), std::string::npos) << e.what();
    }
  }

  // (an empty array cannot be written in the configuration file: a variable needs a value)
  TEST(Application, ExtraDevicesAreOptional) {
    // The default keys hold no extraDevices, so the array is simply absent.
    StationFiles files("extraApp");
    files.write();
    Tessarel app("extraApp");
    EXPECT_TRUE(app.extraDevices.empty());
  }

  TEST(Application, ExtraDevicesOfAnotherTypeEndConstructionNamingKeyFileAndTypes) {
    struct Case {
      const char* found;
      std::function<void(StationFiles&)> edit;
    };
    // Three wrong shapes: a scalar of another type, an array of another type, and a scalar of the
    // right element type. The scalar string "Timing" still fails, because an array is requested.
    const Case cases[] = {{"is int32,", [](StationFiles& f) { f.set("Configuration/extraDevices", "int32", "2"); }},
        {"is int32 array,", [](StationFiles& f) { f.setArray("Configuration/extraDevices", "int32", {"1"}); }},
        {"is string,", [](StationFiles& f) { f.set("Configuration/extraDevices", "string", "Timing"); }}};
    for(auto& c : cases) {
      StationFiles files("extraApp");
      c.edit(files);
      files.write();
      try {
        Tessarel app("extraApp");
        ADD_FAILURE() << "construction completed, " << c.found;
      }
      catch(Corvane::logic_error& e) {
        std::string what = e.what();
        // The message must name the quoted key, the file, the type found and the type requested.
        for(auto part :
            {"\"Configuration/extraDevices\"", "extraApp_base_config.xml", c.found, "requested string array"})
          EXPECT_NE(what.find(part), std::string::npos) << part << " in " << what;
      }
    }
  }

  TEST(Application, ADuplicatedExtraDeviceEndsConstructionNamingTheAlias) {
    StationFiles files("duplicateApp");
    // "Timing" appears twice in the configured array.
    files.setArray("Configuration/extraDevices", "string", {"Timing", "Cryo", "Timing"});
    // Each alias is given once here, so the dmap itself holds no duplicate; the error has to come
    // from the configuration array.
    files.write({"Timing", "Cryo"});
    try {
      Tessarel app("duplicateApp");
      ADD_FAILURE() << "construction completed";
    }
    catch(Corvane::logic_error& e) {
      EXPECT_NE(std::string(e.what()).find("'Timing'"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("Configuration/extraDevices"), std::string::npos) << e.what();
    }
  }

  // ---- disabling by configuration ---------------------------------------------------------

  TEST(Application, InstanceTypeTakesModulesOut) {
    struct Case {
      std::int32_t instanceType;
      bool controller, fromSlave, ovc, lff, blc;
    };
    // Read off the table: type 1 disables nothing; type 0 disables only fromSlave; types 2 and 4
    // disable all five; types 3, 5 and -1 disable fromSlave and beam loading compensation.
    const Case cases[] = {{1, false, false, false, false, false}, {0, false, true, false, false, false},
        {2, true, true, true, true, true}, {3, false, true, false, false, true}, {4, true, true, true, true, true},
        {5, false, true, false, false, true}, {-1, false, true, false, false, true}};
    for(auto& c : cases) {
      StationFiles files("instanceApp");
      files.set("Configuration/instanceType", "int32", std::to_string(c.instanceType));
      files.write();
      Tessarel app("instanceApp");
      SCOPED_TRACE("instance type " + std::to_string(c.instanceType));
      EXPECT_EQ(app.controller.controller.isDisabled(), c.controller);
      EXPECT_EQ(app.controller.fromSlave.isDisabled(), c.fromSlave);
      // In every case the controller board and the enclosing controller module stay enabled,
      // whatever the instance type.
      EXPECT_FALSE(app.controller.controllerBoard.isDisabled());
      EXPECT_FALSE(app.controller.isDisabled());
      EXPECT_EQ(app.outputVectorCorrection.isDisabled(), c.ovc);
      EXPECT_EQ(app.learningFeedForward.isDisabled(), c.lff);
      EXPECT_EQ(app.beamLoadingCompensation.isDisabled(), c.blc);
    }
  }

  TEST(Application, AutomationAndPhaseSetterFollowTheirEnables) {
    struct Case {
      const char* automation;
      const char* phaseSetter;
    };
    // automation alone (with statistics, on a master), phase setter alone, neither
    for(auto c : {Case{"1", "0"}, Case{"0", "1"}, Case{"0", "0"}, Case{"-3", "0"}}) {
      // Automation can be enabled here because the defaults keep instanceType 1 and controller
      // channel statistics true, both of which the refusal test shows automation requires.
      StationFiles files("enableApp");
      files.set("Configuration/enableAutomation", "int32", c.automation);
      files.set("Configuration/enablePhaseSetter", "int32", c.phaseSetter);
      files.write();
      Tessarel app("enableApp");
      // Only the exact text "0" disables a module, so "-3" enables automation just like "1" does.
      EXPECT_EQ(app.automation.isDisabled(), std::string(c.automation) == "0") << c.automation;
      EXPECT_EQ(app.phaseSetter.isDisabled(), std::string(c.phaseSetter) == "0") << c.phaseSetter;
    }
  }

  TEST(Application, CommandsAreNotKeptAsSettingsForTheNextStart) {
    // a command asks for an action when it is written: restored at the next start it would show a request that
    // nothing acts on (a ramp-up requested while RF is off), so only the settings around it are saved
    struct Case {
      const char* automation;
      const char* phaseSetter;
      std::vector<std::string> commands;
      std::vector<std::string> settings;
    };
    // These five paths are commands whatever the enables are, so they are checked in every case
    // alongside that case's own commands.
    const std::vector<std::string> always{"/Controller/FeedBack/MimoCoefficients/apply",
        "/Controller/FeedBack/SmithCoefficients/apply", "/LearningFeedForward/reset",
        "/OutputVectorCorrection/ClosedLoop/Forward/ReferencePoint/store",
        "/AdcBoard0/BoardInit/forceReinitialisation"};
    const Case cases[] = {
        {"1", "0", {"/Automation/requestMode"}, {"/Automation/Rampup/type", "/Automation/SetPoint/amplitude"}},
        {"0", "1", {"/PhaseSetter/performAdjustments", "/PhaseSetter/selectOnCrest", "/PhaseSetter/selectAntiCrest"},
            {"/PhaseSetter/targetPhase", "/PhaseSetter/tolerance"}},
    };
    for(const auto& c : cases) {
      SCOPED_TRACE(std::string("automation ") + c.automation + ", phase setter " + c.phaseSetter);
      StationFiles files("commandApp");
      files.set("Configuration/enableAutomation", "int32", c.automation);
      files.set("Configuration/enablePhaseSetter", "int32", c.phaseSetter);
      files.write();
      Tessarel app("commandApp");
      // initialise() is called before the control system's variables are looked up by path.
      app.initialise();
      auto& cs = app.getControlSystem();
      auto commands = c.commands;
      commands.insert(commands.end(), always.begin(), always.end());
      for(const auto& path : commands) {
        auto& variable = cs.variable(path);
        EXPECT_TRUE(variable.isWritable()) << path;
        EXPECT_TRUE(variable.tags().contains(Tags::command)) << path;
        // A command must be writable and tagged as a command, and must not be persisted for the
        // next start.
        EXPECT_FALSE(Cs::PersistentSettings::isPersisted(variable, {})) << path;
      }
      for(const auto& path : c.settings) {
        // The settings next to the commands are still persisted, so the exclusion reaches commands
        // only.
        EXPECT_TRUE(Cs::PersistentSettings::isPersisted(cs.variable(path), {})) << path;
      }
    }
  }

  TEST(Application, AutomationRefusesContradictingConfigurationsWhileBeingBuilt) {
    // the programs end with the line on standard output and status 1 (testPrograms.cc); in the
    // process the refusal is an exception out of the construction
    struct Case {
      const char* key;
      const char* type;
      const char* value;
      const char* line;
    };
    const Case cases[] = {
        {"Configuration/instanceType", "int32", "2", "!!! InstanceType must not be slave if Automation is enabled!"},
        {"Configuration/instanceType", "int32", "4",
            "!!! InstanceType must not be monitoring-only if Automation is enabled!"},
        {"Configuration/enablePhaseSetter", "int32", "1",
            "!!! Cannot enable Automation and PhaseSetter modules at the same time!"},
        {"Configuration/enableControllerChannelStatistics", "boolean", "false",
            "!!! Cannot enable Automation without enabling controller channel statistics!"}};
    for(auto& c : cases) {
      StationFiles files("refusingApp");
      // Automation is on in every case, so each case differs from a valid station only by its one
      // contradicting key.
      files.set("Configuration/enableAutomation", "int32", "1");
      files.set(c.key, c.type, c.value);
      files.write();
      try {
        Tessarel app("refusingApp");
        ADD_FAILURE() << "construction completed: " << c.line;
      }
      catch(const Corvane::StartUpRefusal& refusal) {
        // Exactly one line is expected; a refusal carrying extra or different lines fails here.
        EXPECT_EQ(refusal.lines(), std::vector<std::string>{c.line});
        EXPECT_EQ(refusal.stream(), Corvane::StartUpRefusal::Stream::standardOutput) << c.line;
        EXPECT_EQ(refusal.exitStatus(), 1) << c.line;
      }
      // After a refused construction, no Application instance may be left behind.
      EXPECT_FALSE(Corvane::Application::hasInstance()) << c.line;
    }
  }

  TEST(Application, DisabledAutomationReadsNoFurtherKeys) {
    // a slave with the phase setter and without statistics is fine while automation is off
    StationFiles files("slaveApp");
    files.set("Configuration/instanceType", "int32", "2");
    files.set("Configuration/enablePhaseSetter", "int32", "1");
    // Controller channel statistics, required when automation is on, may be absent while
    // automation is off; with automation enabled, the same slave-with-phase-setter setup would be
    // refused.
    files.remove("Configuration/enableControllerChannelStatistics");
    files.write();
    Tessarel app("slaveApp");
    EXPECT_TRUE(app.automation.isDisabled());
  }

} // namespace
