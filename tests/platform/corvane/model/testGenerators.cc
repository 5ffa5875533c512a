// generateXML() and generateDOT() on applications that were never initialised: the variable
// list parsed back with pugixml, the module graph checked with Graphviz, feeders decided as the
// network decides them, special characters escaped, and nothing connected or opened.
#include <Corvane/Corvane.h>
#include <Corvane/StatusOutput.h>
#include <Corvane/detail/Network.h>
#include <Corvane/detail/NetworkVariable.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <unistd.h>

using namespace Corvane;
namespace fs = std::filesystem;

namespace {

  /// Runs a test in a fresh directory of its own, removed afterwards.
  class ScopedWorkingDirectory {
   public:
    // The directory name combines the test name and the process id, and any leftover from an
    // earlier run is removed first. Switching the working directory matters because writeConfig
    // and the generators write to relative file names.
    ScopedWorkingDirectory() : _previous(fs::current_path()) {
      auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
      _directory = fs::temp_directory_path() /
          ("corvane_model_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
      fs::remove_all(_directory);
      fs::create_directories(_directory);
      fs::current_path(_directory);
    }
    // The previous working directory is restored before the temporary one is deleted, so the
    // process never keeps a removed directory as its working directory.
    ~ScopedWorkingDirectory() {
      fs::current_path(_previous);
      fs::remove_all(_directory);
    }
    // Copying is deleted, since a copy would restore and remove the same directory a second time.
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

   private:
    fs::path _previous, _directory;
  };

  // The file is written into the current directory, and its name is returned so the call can sit
  // inside a member initialiser. The "unused" entry has no reader but is still expected in the
  // variable list.
  std::string writeConfig(const std::string& fileName) {
    std::ofstream file(fileName);
    file << R"(<configuration>
  <module name="Configuration">
    <variable name="gain" type="double" value="2.5"/>
    <variable name="adjustable" type="int32" value="4"/>
    <variable name="unused" type="string" value="x"/>
  </module>
</configuration>
)";
    return fileName;
  }

  /// Stands in for a device module: provides one readable and one writable register, and
  /// would open the device in activate().
  struct FakeDevice : ModuleGroup {
    using ModuleGroup::ModuleGroup;
    // This stays false if generating output never reaches activate(); the tests check it to show
    // the device is never opened.
    bool activated{false};
    // Every endpoint handed out is kept here, so tests can check that none was bound to a network
    // variable.
    std::vector<std::shared_ptr<detail::ExternalEndpoint>> made;

   protected:
    // The status endpoint feeds (feederRank 1) and leaves its type at the default, which the list
    // reports as int32. The drive endpoint consumes four float32 elements and is fed by
    // Producer::drive, so the list names that output as its feeder.
    void addExternalEndpoints(std::vector<std::shared_ptr<detail::ExternalEndpoint>>& endpoints) override {
      auto status = std::make_shared<detail::ExternalEndpoint>();
      status->path = "/Board/status";
      status->unit = "counts";
      status->description = "Status register";
      status->feederRank = 1;
      status->what = "register status";
      auto drive = std::make_shared<detail::ExternalEndpoint>();
      drive->path = "/Board/drive";
      drive->type = DataType::float32;
      drive->nElements = 4;
      drive->consumes = true;
      drive->what = "register drive";
      for(auto& e : {status, drive}) {
        made.push_back(e);
        endpoints.push_back(e);
      }
    }
    void activate() override { activated = true; }
  };

  struct Producer : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    // The description and the tags contain XML markup characters, so they check escaping. The
    // array has four elements, matching Consumer::out.
    ArrayOutput<float> out{this, "/Plant/out", "V", 4, "with <&> \"quotes\" 'apos'", {"DAQ", "a<b"}};
    // An output with read-back, which the variable list reports as bidirectional and writable.
    ScalarOutputPushRB<double> setting{this, "/Plant/setting", "A", "Setting with read-back"};
    ArrayOutput<float> drive{this, "/Board/drive", "", 4, "Drive"};
    // A status output; only this kind of variable gets the status="true" attribute in the list.
    StatusOutput health{this, "/Plant/health", "Health of the plant"};
    void mainLoop() override {}
  };

  struct Consumer : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ArrayPushInput<float> out{this, "/Plant/out", "", 4, ""};
    // No module feeds this, so the variable list names the control system as its feeder and marks
    // it writable.
    ScalarPushInput<std::int32_t> operatorValue{this, "/Plant/operator", "Hz", "Operator setting"};
    // The constant 3 appears as /Corvane/Constants/int32/3 with the configuration as its feeder.
    ScalarPollInput<std::int32_t> constant{this, EntityOwner::constant(3), "", ""};
    ScalarPollInput<double> gain{this, "/Configuration/gain", "", ""};
    // Write-back makes this configuration value bidirectional and writable.
    ScalarPushInputWB<std::int32_t> adjustable{this, "/Configuration/adjustable", "", ""};
    ScalarPushInputWB<double> setting{this, "/Plant/setting", "", ""};
    ScalarPollInput<std::int32_t> status{this, "/Board/status", "", ""};
    void mainLoop() override {}
  };

  struct GeneratedApp : Application {
    explicit GeneratedApp(const std::string& name) : Application(name) {}
    // writeConfig runs while the members are being initialised, so the file lands in whatever
    // directory is current. Each test therefore creates its ScopedWorkingDirectory before building
    // the application.
    ConfigReader config{this, ".", writeConfig("generators_config.xml")};
    FakeDevice device{this, "Board", "Fake board"};
    Producer producer{this, "Producer", ""};
    Consumer consumer{this, "Consumer", ""};
    // This is a second Producer with the same absolute paths. Every test disables it before
    // generating output, which removes the duplicate feeders.
    Producer off{this, "Off", ""}; // disabled: not listed, its outputs do not clash
  };

  std::string read(const std::string& fileName) {
    std::ifstream file(fileName);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  /// A file name as one shell word.
  std::string quoted(const std::string& fileName) {
    std::string word = "'";
    // Each embedded single quote becomes '\'' (close the quote, add an escaped quote, reopen), so
    // a'b becomes 'a'\''b'.
    for(char c : fileName) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
  }

  /// Every <variable> element of the list, by its path attribute.
  std::map<std::string, pugi::xml_node> variablesByPath(const pugi::xml_document& document) {
    std::map<std::string, pugi::xml_node> result;
    for(auto& found : document.select_nodes("//variable"))
      result[found.node().attribute("path").value()] = found.node();
    return result;
  }

  /// Edges of a module graph as (from label, to label, variable path), read from its DOT text.
  std::set<std::tuple<std::string, std::string, std::string>> edgesOf(const std::string& dot) {
    std::map<std::string, std::string> labels;
    // The node pattern would also match the `"to" [label=` part of an edge line, which is why each
    // line is tried against the edge pattern first.
    std::regex node(R"rx("(\w+)" \[label="([^"]*)")rx"), edge(R"rx("(\w+)" -> "(\w+)" \[label="([^"]*)")rx");
    std::set<std::tuple<std::string, std::string, std::string>> result;
    std::istringstream lines(dot);
    for(std::string line; std::getline(lines, line);) {
      std::smatch m;
      if(std::regex_search(line, m, edge)) result.emplace(m[1], m[2], m[3]);
      else if(std::regex_search(line, m, node)) labels[m[1]] = m[2];
    }
    std::set<std::tuple<std::string, std::string, std::string>> labelled;
    // Node ids are mapped to labels only after every line has been read, because node lines may
    // come after the edges that use them. An id with no node line maps to an empty label.
    for(auto& [from, to, path] : result) labelled.emplace(labels[from], labels[to], path);
    return labelled;
  }

} // namespace

// The variable list is generated before initialise(). The checks below require that the state
// stays constructed, that no device is activated and that no endpoint is bound to a variable.
TEST(Generators, VariableListOfAnApplicationNeverInitialised) {
  ScopedWorkingDirectory directory;
  GeneratedApp app("generated");
  // Without this the duplicate outputs would clash, and generateXML would throw as in the clash
  // test below.
  app.off.disable();
  app.generateXML();
  EXPECT_EQ(app.getState(), Application::State::constructed);
  EXPECT_FALSE(app.device.activated);
  for(auto& e : app.device.made) EXPECT_EQ(e->variable, nullptr) << e->path;

  pugi::xml_document document;
  auto parsed = document.load_file("generated.xml");
  ASSERT_TRUE(parsed) << parsed.description();
  auto root = document.document_element();
  EXPECT_STREQ(root.name(), "application");
  EXPECT_STREQ(root.attribute("name").value(), "generated");
  // how a variable's Channel Access name is formed, said once
  std::ifstream file("generated.xml");
  std::string head, comment;
  // The first line is the XML declaration; the second must be the comment explaining how Channel
  // Access names are formed.
  std::getline(file, head);
  std::getline(file, comment);
  EXPECT_EQ(comment, "<!-- Channel Access name of a variable: the prefix (by default \"generated:\"), then its path "
                     "without the first \"/\", with \":\" for \"/\": /A/b is generated:A:b -->");
  // nesting follows the path
  auto out =
      root.find_child_by_attribute("directory", "name", "Plant").find_child_by_attribute("variable", "name", "out");
  ASSERT_TRUE(out);
  EXPECT_STREQ(out.child_value("description"), "with <&> \"quotes\" 'apos'");
  std::set<std::string> tags;
  for(auto tag : out.children("tag")) tags.insert(tag.child_value());
  EXPECT_EQ(tags, (std::set<std::string>{"DAQ", "a<b"}));

  struct Case {
    std::string path, type, length, unit, direction, writable, feeder;
    std::string status{}; // the attribute, empty where it is absent
  };
  // Feeder values follow how the network decides them. /Board/drive is fed by the producer's
  // output, not the device. /Board/status is fed by the device, a value without a feeding module
  // by the control system, and configuration keys and constants by the configuration.
  // /Configuration/unused is listed even though no module reads it.
  std::vector<Case> cases{
      {"/Plant/out", "float", "4", "V", "application_to_control_system", "false", "output"},
      {"/Plant/operator", "int32", "1", "Hz", "control_system_to_application", "true", "control_system"},
      {"/Plant/setting", "double", "1", "A", "bidirectional", "true", "output"},
      {"/Configuration/gain", "double", "1", "", "application_to_control_system", "false", "configuration"},
      {"/Configuration/adjustable", "int32", "1", "", "bidirectional", "true", "configuration"},
      {"/Configuration/unused", "string", "1", "", "application_to_control_system", "false", "configuration"},
      {"/Corvane/Constants/int32/3", "int32", "1", "", "application_to_control_system", "false", "constant"},
      {"/Board/status", "int32", "1", "counts", "application_to_control_system", "false", "device"},
      {"/Board/drive", "float", "4", "", "application_to_control_system", "false", "output"},
      {"/Plant/health", "int32", "1", "", "application_to_control_system", "false", "output", "true"},
  };
  auto variables = variablesByPath(document);
  // Comparing sizes, together with finding every case, shows that the list contains nothing beyond
  // these variables.
  EXPECT_EQ(variables.size(), cases.size());
  for(auto& c : cases) {
    auto it = variables.find(c.path);
    ASSERT_NE(it, variables.end()) << c.path;
    auto v = it->second;
    EXPECT_EQ(v.attribute("type").value(), c.type) << c.path;
    EXPECT_EQ(v.attribute("length").value(), c.length) << c.path;
    EXPECT_EQ(v.attribute("unit").value(), c.unit) << c.path;
    EXPECT_EQ(v.attribute("direction").value(), c.direction) << c.path;
    EXPECT_EQ(v.attribute("writable").value(), c.writable) << c.path;
    EXPECT_EQ(v.attribute("feeder").value(), c.feeder) << c.path;
    // The value is empty where the attribute is absent, so non-status variables must have no
    // status attribute.
    EXPECT_EQ(v.attribute("status").value(), c.status) << c.path; // only status variables carry it
    // The name attribute is the last path component, for example "out" for /Plant/out.
    EXPECT_EQ(v.attribute("name").value(), Utilities::getUnqualifiedName(c.path)) << c.path;
  }
  // Consumer::gain gives an empty description, so this text comes from the configuration side.
  EXPECT_STREQ(variables["/Configuration/gain"].child_value("description"), "Configuration value");

  // the network built later from the same tree has exactly these variables
  app.initialise();
  std::set<std::string> listed, connected;
  for(auto& [path, node] : variables) listed.insert(path);
  for(auto& [path, variable] : app.network().variables()) connected.insert(path);
  EXPECT_EQ(listed, connected);
}

TEST(Generators, ModuleGraphOfAnApplicationNeverInitialised) {
  ScopedWorkingDirectory directory;
  GeneratedApp app("generated");
  app.off.disable();
  app.generateDOT();
  EXPECT_EQ(app.getState(), Application::State::constructed);
  EXPECT_FALSE(app.device.activated);
  // Graphviz exits with 0 only if it can read and render the file as DOT.
  EXPECT_EQ(std::system(("dot -Tsvg " + quoted("generated.dot") + " -o /dev/null").c_str()), 0);

  // modules are labelled with the directories of their variables
  std::string producer = "/Producer", consumer = "/Consumer", board = "/Board";
  // Each edge is (source label, target label, variable path). Configuration keys and constants
  // come from "configuration" and unfed inputs from "control system". /Plant/health and
  // /Configuration/unused have no reader and so no edge.
  std::set<std::tuple<std::string, std::string, std::string>> expected{
      {producer, consumer, "/Plant/out"},
      {producer, consumer, "/Plant/setting"},
      {producer, board, "/Board/drive"},
      {board, consumer, "/Board/status"},
      {"control system", consumer, "/Plant/operator"},
      {"configuration", consumer, "/Configuration/gain"},
      {"configuration", consumer, "/Configuration/adjustable"},
      {"configuration", consumer, "/Corvane/Constants/int32/3"},
  };
  auto dot = read("generated.dot");
  EXPECT_EQ(edgesOf(dot), expected);
  // The disabled module has no node, and the application's own name is not used as a module label.
  EXPECT_EQ(dot.find("\"/Off\""), std::string::npos);
  EXPECT_EQ(dot.find("/generated"), std::string::npos);
}

TEST(Generators, SpecialCharactersAreEscaped) {
  ScopedWorkingDirectory directory;
  // quotes, markup, a backslash, a tab, a control character and a broken UTF-8 sequence
  std::string name = "odd \"<&>\" \\ 'name' \xc3\xa9";
  struct Odd : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    // The unit and tags contain markup and a backslash. The description contains a newline, a
    // control byte and a byte that is invalid in UTF-8.
    ScalarOutput<int> value{this, "/v", "\"u\"\t<&>", "line\nbreak \x01 \xff end", {"t&g", "\\"}};
    void mainLoop() override {}
  };
  struct Reader : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInput<int> value{this, "/v", "", ""};
    void mainLoop() override {}
  };
  struct OddApp : Application {
    explicit OddApp(const std::string& n) : Application(n) {}
    Odd odd{this, "Odd", ""};
    Reader reader{this, "Reader", ""};
  } app(name);
  app.generateXML();
  app.generateDOT();

  pugi::xml_document document;
  auto parsed = document.load_file((name + ".xml").c_str());
  ASSERT_TRUE(parsed) << parsed.description();
  EXPECT_EQ(document.document_element().attribute("name").value(), name);
  auto v = document.document_element().child("variable");
  EXPECT_STREQ(v.attribute("unit").value(), "\"u\"\t<&>");
  // Each of the two unrepresentable bytes becomes "?", while the newline is kept.
  EXPECT_STREQ(v.child_value("description"), "line\nbreak ? ? end");
  std::set<std::string> tags;
  for(auto tag : v.children("tag")) tags.insert(tag.child_value());
  EXPECT_EQ(tags, (std::set<std::string>{"t&g", "\\"}));
  // xmllint also accepts the output as well-formed XML, not only pugixml.
  EXPECT_EQ(std::system(("xmllint --noout " + quoted(name + ".xml")).c_str()), 0);

  // Graphviz renders the labels exactly: the graph's label and the module labels in the SVG
  ASSERT_EQ(std::system(("dot -Tsvg " + quoted(name + ".dot") + " -o graph.svg").c_str()), 0);
  pugi::xml_document svg;
  ASSERT_TRUE(svg.load_file("graph.svg"));
  std::set<std::string> texts;
  // All SVG text elements are collected, so the graph label and both module labels can be looked
  // up exactly as written.
  for(auto& found : svg.select_nodes("//text"))
    texts.insert(found.node().child_value());
  EXPECT_TRUE(texts.count(name)) << "graph label";
  EXPECT_TRUE(texts.count("/Odd"));
  EXPECT_TRUE(texts.count("/Reader"));
}

TEST(Generators, WiringTheNetworkRefusesIsReportedAndNothingIsWritten) {
  ScopedWorkingDirectory directory;
  struct Writer : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarOutput<int> value{this, "/clash", "", ""};
    void mainLoop() override {}
  };
  struct ClashApp : Application {
    ClashApp() : Application("clash") {}
    Writer a{this, "A", ""}, b{this, "B", ""};
  } app;
  // Both generators are run on the same application, and each must throw before writing anything.
  for(auto generate : {&Application::generateXML, &Application::generateDOT}) {
    try {
      (app.*generate)();
      FAIL() << "no error";
    }
    catch(logic_error& e) {
      std::string message = e.what();
      // The message names the clashing path and both feeding modules.
      EXPECT_NE(message.find("/clash: more than one feeder"), std::string::npos) << message;
      EXPECT_NE(message.find("/clash/A"), std::string::npos) << message;
      EXPECT_NE(message.find("/clash/B"), std::string::npos) << message;
    }
  }
  // Neither output file may exist, so the error is raised before any file is opened.
  EXPECT_FALSE(fs::exists("clash.xml"));
  EXPECT_FALSE(fs::exists("clash.dot"));
}
