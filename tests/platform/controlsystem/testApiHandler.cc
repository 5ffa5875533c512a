// The HTTP API apart from sockets: listing, reading, and the checks every write goes through.
#include "TestApplication.h"

#include <Corvane/Cs/Json.h>
#include <Corvane/Cs/RequestError.h>
#include <Corvane/Cs/http/ApiHandler.h>
#include <Corvane/UserInputValidator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace Corvane;
using namespace Corvane::Cs;
using CsTest::App;

namespace {

  struct ApiFixture : ::testing::Test {
    App app;
    TestFacility test{app};
    ServerOptions options;
    WriteCounters counters;
    std::unique_ptr<ApiHandler> api;

    void SetUp() override {
      options.applicationName = "stationName";
      test.runApplication();
      api = std::make_unique<ApiHandler>(app.getControlSystem(), options, counters);
    }

    HttpResponse request(const std::string& method, const std::string& target, const std::string& body = {},
        const std::string& contentType = "application/json", const std::string& authorization = {}) {
      HttpRequest r;
      r.method = method;
      r.target = target;
      r.body = body;
      r.contentType = contentType;
      r.authorization = authorization;
      return api->handle(r);
    }

    /// The answer to a write, the modules stepped until they have decided about it.
    HttpResponse put(const std::string& path, const std::string& body) {
      return ApiHandler::settle(request("PUT", "/api/variables" + path, body), [&] { test.stepApplication(); });
    }
  };

} // namespace

TEST_F(ApiFixture, ListsEveryVariableWithItsMetadata) {
  auto response = request("GET", "/api/variables");
  ASSERT_EQ(response.status, 200);
  auto document = Json::parse(response.body);
  auto list = document.find("variables")->items();
  EXPECT_EQ(list.size(), app.getControlSystem().variables().size());
  auto byPath = [&](const std::string& path) {
    auto found = std::find_if(list.begin(), list.end(), [&](auto& v) { return v.find("path")->text() == path; });
    EXPECT_NE(found, list.end()) << path;
    return found;
  };
  auto gain = byPath("/S/gain");
  ASSERT_NE(gain, list.end());
  EXPECT_EQ(gain->dump(), R"({"path":"/S/gain","type":"double","nElements":1,"unit":"dB","description":"gain",)"
                          R"("tags":[],"writable":true,"status":false})");
  EXPECT_FALSE(byPath("/R/doubled")->find("writable")->asBoolean());
  // a status says so, and the list names the status values and the application
  EXPECT_TRUE(byPath("/R/gainStatus")->find("status")->asBoolean());
  EXPECT_EQ(document.find("statusNames")->dump(), R"(["OK","FAULT","OFF","WARNING"])");
  EXPECT_EQ(document.find("application")->text(), "stationName");
}

namespace {

  /// The answer to `method` /api/overview of the test application with `overview`.
  HttpResponse overviewAnswer(const Overview& overview, const std::string& method = "GET") {
    App app;
    TestFacility test{app};
    ServerOptions options;
    WriteCounters counters;
    app.getControlSystem().setOverview(overview);
    test.runApplication();
    ApiHandler api(app.getControlSystem(), options, counters);
    HttpRequest request;
    request.method = method;
    request.target = "/api/overview";
    return api.handle(request);
  }

} // namespace

// The overview names only variables the application has: an item of another path goes, and so does a section
// left without items and a set point that does not exist.
TEST(ApiOverview, ListsTheApplicationsOverviewOfTheVariablesItHas) {
  Overview overview{{"Drive", {{"Gain", "/S/gain", "/S/level"}, {"Gone", "/S/missing"},
                                  {"Twice", "/R/doubled", "/S/missing"},
                                  {"Mode", "/S/mode", "", {{0, "off"}, {-1, "a \"b\""}}}}},
      {"Left out", {{"Nothing", "/X/none"}}}, {"Health", {{"Gain status", "/R/gainStatus"}}}};
  auto response = overviewAnswer(overview);
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"sections":[{"title":"Drive","items":[{"label":"Gain","path":"/S/gain",)"
                           R"("reference":"/S/level"},{"label":"Twice","path":"/R/doubled"},)"
                           R"({"label":"Mode","path":"/S/mode","valueNames":{"0":"off","-1":"a \"b\""}}]},)"
                           R"({"title":"Health","items":[{"label":"Gain status","path":"/R/gainStatus"}]}]})");
  // a document a client can read
  EXPECT_NO_THROW((void)Json::parse(response.body));
  EXPECT_EQ(overviewAnswer(overview, "PUT").status, 405);
  EXPECT_EQ(overviewAnswer({}).body, R"({"sections":[]})");
}

TEST_F(ApiFixture, ReadsValuesAsJsonOrBinary) {
  test.writeArray<float>("/S/table", {1.f, 2.f, 3.f, 4.f});
  test.stepApplication();
  auto json = Json::parse(request("GET", "/api/variables/S/table").body);
  EXPECT_EQ(json.find("value")->dump(), "[1,2,3,4]");
  EXPECT_TRUE(json.find("valid")->asBoolean());
  EXPECT_EQ(json.find("version")->asUint64(), test.getVersion("/S/table").value());

  for(auto target : {"/api/variables/S/table?format=binary", "/api/variables/S/table"}) {
    HttpRequest r;
    r.method = "GET";
    r.target = target;
    if(std::string(target).find('?') == std::string::npos) r.accept = "application/octet-stream";
    auto binary = api->handle(r);
    EXPECT_EQ(binary.contentType, "application/octet-stream");
    ASSERT_EQ(binary.body.size(), 16u);
    float values[4];
    std::memcpy(values, binary.body.data(), 16);
    EXPECT_EQ(values[3], 4.f);
  }
  EXPECT_EQ(request("GET", "/api/variables/S/text?format=binary").status, 400);
  // percent-escapes in the path are decoded
  EXPECT_EQ(request("GET", "/api/variables/S/%67ain").status, 200);
}

TEST_F(ApiFixture, AcceptedWritesReachTheApplication) {
  EXPECT_EQ(put("/S/gain", "2.5").status, 200);
  EXPECT_EQ(put("/S/table", R"({"value":[1,1,1,1]})").status, 200);
  float half = 0.5f;
  std::string bytes(reinterpret_cast<char*>(&half), 4);
  EXPECT_EQ(request("PUT", "/api/variables/S/level", bytes, "application/octet-stream").status, 200);
  test.stepApplication();
  EXPECT_EQ(test.readScalar<double>("/R/doubled"), 5.0);
  EXPECT_EQ(test.readArray<float>("/S/table"), (std::vector<float>{1, 1, 1, 1}));
  EXPECT_EQ(test.readScalar<float>("/S/level"), 0.5f);
  EXPECT_EQ(counters.accepted, 3u);
}

TEST_F(ApiFixture, RefusalsSayWhatWasWrongAndChangeNothing) {
  struct Case {
    std::string method, target, body;
    int status;
    std::string message;
  };
  ASSERT_EQ(put("/S/gain", "4").status, 200);
  test.stepApplication();
  auto versionBefore = test.getVersion("/S/gain");
  for(const auto& c : std::vector<Case>{
          {"PUT", "/api/variables/S/gain", "\"x\"", 400, "/S/gain: a number is expected for type double"},
          {"PUT", "/api/variables/S/gain", "", 400, "not valid JSON"},
          {"PUT", "/api/variables/S/gain", "{\"val\":1}", 400, "{\"value\": ...}"},
          {"PUT", "/api/variables/S/mode", "7.25", 400, "not an integer"},
          {"PUT", "/api/variables/S/small", "300", 400, "outside the range of type uint8"},
          {"PUT", "/api/variables/S/table", "[1,2]", 400, "/S/table has 4 elements, 2 were given"},
          {"PUT", "/api/variables/R/doubled", "1", 403, "/R/doubled is not writable"},
          {"PUT", "/api/variables/S/nothing", "1", 404, "no process variable at path /S/nothing"},
          {"GET", "/api/variables/S/nothing", "", 404, "no process variable"},
          {"DELETE", "/api/variables/S/gain", "", 405, "GET and written with PUT"},
          {"PUT", "/api/variables", "1", 405, "can only be read"},
          {"GET", "/api/elsewhere", "", 404, "no such API resource"},
          {"GET", "/api/variables/S/ga%zzin", "", 400, "malformed percent escape"},
          // a NUL would cut the path to one that exists
          {"GET", "/api/variables/S/gain%00x", "", 400,
              "control character (such as %00) in /api/variables/S/gain\\u0000x"},
          {"PUT", "/api/variables/S/gain%00", "5", 400, "malformed request target"},
          {"GET", "/api/variables/S/gain%0A", "", 400, "malformed request target"},
          {"GET", "/api/variables/S/gain?format=binary%00", "", 400, "malformed request target"}}) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    auto response = request(c.method, c.target, c.body);
    EXPECT_EQ(response.status, c.status);
    auto document = Json::parse(response.body);
    auto error = document.find("error");
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->text().find(c.message), std::string::npos) << error->text();
  }
  test.stepApplication();
  EXPECT_EQ(test.getVersion("/S/gain"), versionBefore);
  EXPECT_EQ(test.readScalar<double>("/S/gain"), 4.0);
  EXPECT_EQ(test.readScalar<double>("/R/doubled"), 8.0);
}

TEST_F(ApiFixture, ReadOnlyServerAndTokenGuardWrites) {
  options.readOnly = true;
  auto refused = put("/S/gain", "1");
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.body.find("read-only"), std::string::npos);

  options.readOnly = false;
  options.token = "t0ken";
  struct Case {
    std::string authorization;
    int status;
  };
  // the scheme's name is case-insensitive; spaces may separate it from the token
  for(const auto& c : std::vector<Case>{{"", 403}, {"Bearer", 403}, {"Bearer ", 403}, {"Bearer t0ke", 403},
          {"Bearer t0kenX", 403}, {"Basic t0ken", 403}, {"Bearert0ken", 403}, {"Bearer T0KEN", 403},
          {"Bearer t0ken", 200}, {"bearer t0ken", 200}, {"BEARER t0ken", 200}, {"bEaReR  t0ken", 200}}) {
    SCOPED_TRACE(c.authorization);
    auto answer = request("PUT", "/api/variables/S/gain", "1", "application/json", c.authorization);
    EXPECT_EQ(ApiHandler::settle(answer, [&] { test.stepApplication(); }).status, c.status);
  }
  EXPECT_NE(request("GET", "/api/info").body.find("\"tokenRequired\":true"), std::string::npos);
}

TEST_F(ApiFixture, TextThatIsNotUtf8IsRefusedAndNeverSentBack) {
  ASSERT_EQ(put("/S/text", "\"kept\"").status, 200);
  for(std::string body : {"\"caf\xe9\"", "{\"value\":\"\xff\"}", "\"\xed\xa0\x80\""}) {
    SCOPED_TRACE(testing::PrintToString(body));
    auto response = put("/S/text", body);
    EXPECT_EQ(response.status, 400);
    EXPECT_NE(response.body.find("invalid UTF-8"), std::string::npos) << response.body;
    EXPECT_TRUE(Json::isValidUtf8(response.body));
  }
  test.stepApplication();
  EXPECT_EQ(test.readScalar<std::string>("/S/text"), "kept");
  // a path with bytes that are not UTF-8 is named in valid UTF-8
  auto unknown = request("GET", "/api/variables/S/%ff%c3");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_TRUE(Json::isValidUtf8(unknown.body));
  EXPECT_NE(Json::parse(unknown.body).find("error")->text().find("/S/\xef\xbf\xbd\xef\xbf\xbd"), std::string::npos);
}

TEST_F(ApiFixture, ErrorAnswersQuoteTheRequestShortened) {
  // a megabyte of input is not sent back: the answer names its beginning and its size
  std::string longPath = "/S/" + std::string(1 << 20, 'x');
  std::string hugeNumber(1 << 20, '7');
  struct Case {
    std::string method, target, body;
    int status;
  };
  for(const auto& c : std::vector<Case>{{"GET", "/api/variables" + longPath, "", 404},
          {"PUT", "/api/variables" + longPath, "1", 404}, {"PUT", "/api/variables/S/wide", hugeNumber, 400},
          {"PUT", "/api/variables/S/gain", "[" + hugeNumber + "]", 400}, {"GET", "/api/" + longPath, "", 404}}) {
    SCOPED_TRACE(c.method + " " + c.target.substr(0, 40));
    auto response = request(c.method, c.target, c.body);
    EXPECT_EQ(response.status, c.status);
    EXPECT_LT(response.body.size(), 400u);
    EXPECT_NE(response.body.find("(1048"), std::string::npos) << response.body;
  }
  // a NUL or line break of the client's input is quoted visibly, never cut at or sent raw
  const std::string input("/S/a\nb\0c", 8);
  auto quoted = HttpResponse::error(404, "no process variable at path " + RequestError::excerpt(input));
  EXPECT_EQ(
      Json::parse(quoted.body).find("error")->text(), "no process variable at path /S/a\\u000Ab\\u0000c");
  EXPECT_EQ(std::string(RequestError(400, std::string("a\0b", 3)).what()), "a\\u0000b");
  // whatever a message holds, an answer stays bounded
  auto capped = HttpResponse::error(400, std::string(100000, 'm'));
  EXPECT_LT(capped.body.size(), RequestError::maxMessageBytes + 100);
}

namespace apiwrites {

  /// Feeds "/O/limited" and answers every value written to it with the value limited to 10, saying
  /// why; feeds "/O/plain"; keeps the record "/O/record"; reads the configuration key
  /// "Configuration/scale"; sets back a negative "/O/positive" by its validator's rule; refuses a
  /// "/O/name" with a slash at the write.
  struct Owner : ApplicationModule {
    ScalarOutputPushRB<double> limited{this, "/O/limited", "", "limited by the module"};
    ScalarOutput<double> plain{this, "/O/plain", "", "the module's alone"};
    ScalarPushInputWB<double> record{this, "/O/record", "", "a record", {Tags::applicationWritesOnly}};
    ScalarPollInput<double> scale{this, "/Configuration/scale", "", ""};
    ScalarPushInputWB<double> positive{this, "/O/positive", "", "kept positive"};
    ScalarPushInput<std::string> name{this, "/O/name", "", "a file name"};
    UserInputValidator validator;
    Owner(Module* owner, const std::string& moduleName, const std::string& description)
    : ApplicationModule(owner, moduleName, description) {
      name.addWriteCheck([](const std::string& value) {
        return value.find('/') == std::string::npos ? std::string() : "a file name holds no '/'";
      });
    }
    void prepare() override {
      limited.setAndWrite(1);
      plain.setAndWrite(2);
    }
    void mainLoop() override {
      validator.add("The value must be positive.", [this] { return positive > 0.0; }, positive);
      validator.setFallback(positive, 1.0);
      validator.validate({});
      auto group = readAnyGroup();
      while(true) {
        auto changed = group.readAny();
        validator.validate(changed);
        if(changed != limited.getId()) continue;
        if(limited > 10.0) limited.explainSetBack("limited to 10");
        limited.setAndWrite(std::min(limited.value(), 10.0));
      }
    }
  };

  /// Decides about "/O/unread" but never reads it: it never answers a write.
  struct Idle : ApplicationModule {
    Idle(Module* owner, const std::string& name, const std::string& description)
    : ApplicationModule(owner, name, description) {
      unread.decideRequests();
    }
    ScalarPushInputWB<double> unread{this, "/O/unread", "", ""};
    VoidInput never{this, "/O/never", "", ""};
    void mainLoop() override {
      while(true) never.read();
    }
  };

  /// Everything else that reads "/O/limited".
  struct Follower : ApplicationModule {
    using ApplicationModule::ApplicationModule;
    ScalarPushInput<double> limited{this, "/O/limited", "", ""};
    std::vector<double> seen;
    void mainLoop() override {
      while(true) {
        seen.push_back(limited);
        limited.read();
      }
    }
  };

  struct OwnerApp : Application {
    explicit OwnerApp(std::string configFile) : Application("owners"), file(std::move(configFile)) {}
    std::string file;
    ConfigReader config{this, ".", file};
    Owner owner{this, "Owner", ""};
    Follower follower{this, "Follower", ""};
    Idle idle{this, "Idle", ""};
  };

} // namespace apiwrites

namespace apiwrites {

  /// The owners' application with its configuration file, running, and the API on it.
  struct Fixture : ::testing::Test {
    CsTest::TemporaryDirectory directory;
    std::string file = directory.write("owners_config.xml", R"(<configuration>
  <module name="Configuration">
    <variable name="scale" type="double" value="2.5"/>
  </module>
</configuration>
)");
    OwnerApp app{file};
    TestFacility test{app};
    ServerOptions options;
    WriteCounters counters;
    std::unique_ptr<ApiHandler> api;

    void SetUp() override {
      test.runApplication();
      api = std::make_unique<ApiHandler>(app.getControlSystem(), options, counters);
    }

    /// The answer to a write as the API gives it at once.
    HttpResponse write(const std::string& path, const std::string& body) {
      HttpRequest r;
      r.method = "PUT";
      r.target = "/api/variables" + path;
      r.body = body;
      r.contentType = "application/json";
      return api->handle(r);
    }

    /// The answer to a write, the modules stepped until they have decided about it.
    HttpResponse put(const std::string& path, const std::string& body) {
      return ApiHandler::settle(write(path, body), [&] { test.stepApplication(); });
    }
  };

} // namespace apiwrites

using ApiWrites = apiwrites::Fixture;

TEST_F(ApiWrites, ModuleFedVariablesAreWrittenThroughTheirModuleOrRefusedNamingTheFeeder) {
  struct Case {
    std::string path;
    int status;
    std::string error; // a part of the refusal
  };
  for(const auto& c : std::vector<Case>{
          {"/O/limited", 200, ""},
          {"/O/plain", 403, "/O/plain is not writable: it is fed by the output (push, double[1]) of /owners/Owner"},
          {"/O/record", 403, "/O/record is not writable: only the application writes it"},
          {"/Configuration/scale", 403,
              "/Configuration/scale is not writable: it is the configuration value 'Configuration/scale' in " + file +
                  ":3 (configuration keys are read-only"}}) {
    SCOPED_TRACE(c.path);
    auto response = put(c.path, "25");
    EXPECT_EQ(response.status, c.status);
    if(c.status == 200) continue;
    auto document = Json::parse(response.body);
    auto error = document.find("error");
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->text().find(c.error), std::string::npos) << error->text();
  }
  // the accepted write went to the module alone: the follower and the control system see its answer
  test.stepApplication();
  EXPECT_EQ(app.follower.seen, std::vector<double>({1.0, 10.0}));
  EXPECT_EQ(test.readScalar<double>("/O/limited"), 10.0);
  EXPECT_EQ(test.readScalar<double>("/O/plain"), 2.0);
  EXPECT_EQ(test.readScalar<double>("/Configuration/scale"), 2.5);
}

TEST_F(ApiWrites, AnAcceptedWriteIsAnsweredWithTheValueInForceAfterTheModulesDecision) {
  auto field = [](const HttpResponse& response, const std::string& name) {
    auto document = Json::parse(response.body);
    auto found = document.find(name);
    return found ? found->dump() : std::string("(none)");
  };

  struct Case {
    std::string path, body;
    std::string value, decision, reason;
  };
  for(const auto& c : std::vector<Case>{
          // taken by the feeding module, whose answer is newer than the value it replaced
          {"/O/limited", "7", "7", "\"taken\"", "(none)"},
          {"/O/limited", "8", "8", "\"taken\"", "(none)"},
          // kept at its limit by the feeding module, with its reason
          {"/O/limited", "25", "10", "\"setBack\"", "\"limited to 10\""},
          // set back by a validator of a write-back input, with the rule's message
          {"/O/positive", "-3", "1", "\"setBack\"", "\"The value must be positive.\""},
          {"/O/positive", "4", "4", "\"taken\"", "(none)"}}) {
    SCOPED_TRACE(c.path + " " + c.body);
    auto answer = put(c.path, c.body);
    EXPECT_FALSE(answer.awaitDecision);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(field(answer, "value"), c.value);
    EXPECT_EQ(field(answer, "written"), c.body);
    EXPECT_EQ(field(answer, "decision"), c.decision);
    EXPECT_EQ(field(answer, "reason"), c.reason);
    // never older than the write: the version of the answer is the value in force's
    EXPECT_EQ(Json::parse(answer.body).find("version")->asUint64(), test.getVersion(c.path).value());
  }

  // a module that does not take the write leaves the decision pending: the bound gives the pending answer
  auto unanswered = write("/O/unread", "3");
  EXPECT_EQ(unanswered.status, 202);
  EXPECT_EQ(field(unanswered, "decision"), "\"pending\"");
  EXPECT_EQ(field(unanswered, "value"), "(none)");
  ASSERT_TRUE(unanswered.awaitDecision);
  test.stepApplication();
  EXPECT_FALSE(unanswered.awaitDecision(HttpResponse::Waiting::on).has_value());
  auto pending = unanswered.awaitDecision(HttpResponse::Waiting::boundPassed);
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->status, 202);
  EXPECT_EQ(field(*pending, "written"), "3");
  EXPECT_NE(field(*pending, "message").find("/O/unread has not answered yet"), std::string::npos);
  // at shutdown the pending answer says that the decision will not come
  auto atShutdown = unanswered.awaitDecision(HttpResponse::Waiting::shuttingDown);
  ASSERT_TRUE(atShutdown.has_value());
  EXPECT_EQ(atShutdown->status, 202);
  EXPECT_NE(field(*atShutdown, "message").find("the station is shutting down before the module that decides about "
                                                "/O/unread answered"),
      std::string::npos);

  // a write that no module decides about is answered at once with the written value
  auto plain = write("/O/name", "\"run1\"");
  EXPECT_FALSE(plain.awaitDecision);
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(field(plain, "value"), "\"run1\"");
  EXPECT_EQ(field(plain, "decision"), "\"taken\"");

  // a module's write check refuses at the write, naming its rule, and changes nothing
  auto versionBefore = test.getVersion("/O/name");
  auto refused = write("/O/name", "\"../run2\"");
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(field(refused, "error").find("/O/name: a file name holds no '/'; nothing was written"), std::string::npos)
      << refused.body;
  test.stepApplication();
  EXPECT_EQ(test.getVersion("/O/name"), versionBefore);
  EXPECT_EQ(test.readScalar<std::string>("/O/name"), "run1");
}

namespace apiranges {

  /// An input that takes only part of its type's values, beside one that takes all.
  struct Limited : ApplicationModule {
    explicit Limited(Module* owner) : ApplicationModule(owner, "Limited", "") {
      angle.acceptOnly(ValueRange(-1e6, 1e6, 0.0, "the test angle"));
    }
    ScalarPushInput<double> angle{this, "/L/angle", "deg", ""};
    ScalarPushInput<double> other{this, "/L/other", "", ""};
    ArrayPushInput<double> table{this, "/L/table", "", 3, ""};
    std::vector<double> seen;
    void mainLoop() override {
      auto group = readAnyGroup();
      while(true) {
        seen.push_back(angle);
        group.readAny();
      }
    }
  };

  struct RangeApp : Application {
    RangeApp() : Application("rangetest") { limited.table.acceptOnly(ValueRange(0.0, 1.0, 0.0, "a test table")); }
    Limited limited{this};
  };

} // namespace apiranges

TEST(ApiRanges, AnInputsAcceptedRangeRefusesAWriteBeyondItAtOnce) {
  apiranges::RangeApp app;
  TestFacility test(app);
  test.runApplication();
  ServerOptions options;
  WriteCounters counters;
  ApiHandler api(app.getControlSystem(), options, counters);
  auto put = [&](const std::string& path, const std::string& body) {
    HttpRequest r;
    r.method = "PUT";
    r.target = "/api/variables" + path;
    r.body = body;
    r.contentType = "application/json";
    return api.handle(r);
  };
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string error;
  };
  for(const auto& c : std::vector<Case>{{"/L/angle", "1e308", 400,
                                            "/L/angle: 1e+308 does not fit the test angle, which holds -1000000 .. "
                                            "1000000; nothing was written"},
          {"/L/angle", "-1000000.5", 400, "does not fit the test angle"}, {"/L/angle", "-1000000", 200, ""},
          {"/L/other", "1e308", 200, ""},
          {"/L/table", "[0, 1.5, 1]", 400, "/L/table[1]: 1.5 does not fit a test table"},
          {"/L/table", "[0, 0.5, 1]", 200, ""}}) {
    SCOPED_TRACE(c.path + " " + c.body);
    auto response = put(c.path, c.body);
    EXPECT_EQ(response.status, c.status) << response.body;
    if(c.status == 200) continue;
    EXPECT_NE(response.body.find(c.error), std::string::npos) << response.body;
  }
  test.stepApplication();
  // only the accepted angle reached the module
  EXPECT_EQ(app.limited.seen.back(), -1e6);
  EXPECT_EQ(std::count(app.limited.seen.begin(), app.limited.seen.end(), 1e308), 0);
  EXPECT_EQ(test.readArray<double>("/L/table"), (std::vector<double>{0, 0.5, 1}));
}
