// The reference phase monitor inside an application: its variables, the circular mean, the
// deviation check (folding, strict comparison, the slave's remote reference, NaN phases), the
// status written only on changes, waiting for every channel, and its configuration.
#include "StationConfig.h"
#include "acquisition/ReferencePhaseMonitor.h"

#include <Corvane/ConfigReader.h>
#include <Corvane/Corvane.h>
#include <Corvane/TestFacility.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Corvane;
using vectorsum::channelPath;
using vectorsum::StationConfig;

namespace {

  // Paths of the monitor's status and average outputs and of the remote reference it reads; the
  // tests below reach every one of them through the control system or the test facility.
  const std::string statusPath = "/ReferencePhaseMonitor/referencePhaseStatus";
  const std::string localPath = "/ReferencePhaseMonitor/localAverageReferencePhase";
  const std::string remotePath = "/ReferencePhaseMonitor/remoteAverageReferencePhase";
  // A float NaN, used both as a phase input and, in Case::local, as the marker for an expected NaN
  // average.
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  // The two status codes the tests expect: 0 while every reference phase stays within the allowed
  // difference, 1 on a deviation.
  constexpr std::int32_t OK = 0, FAULT = 1;

  // The ConfigReader is declared before the monitor, so it is built first and the file from
  // StationConfig::write is loaded before the monitor's constructor reads the board layout and
  // instance type.
  struct MonitorApp : Application {
    explicit MonitorApp(const StationConfig& station)
    : Application(station.name()), config(this, ".", station.write()),
      monitor(this, "ReferencePhaseMonitor", "Reference Phse Monitor") {}
    ConfigReader config;
    ReferencePhaseMonitor monitor;
  };

  /// Writes the phase at the sampling position of every channel of board 0 and steps.
  void sendPhases(TestFacility& test, const std::vector<float>& phases, DataValidity validity = DataValidity::ok) {
    // Each phase goes out as a one-element array with a fresh VersionNumber and the given
    // validity, for channels 0 to n-1 of board 0 only; a pulse is complete only when the phases
    // cover every channel of the station.
    for(std::size_t c = 0; c < phases.size(); ++c) {
      test.variable(channelPath(0, c, "Samples/phase")).set(std::vector<float>{phases[c]}, VersionNumber{}, validity);
    }
    // A single step, so that the monitor has handled the whole pulse before the caller reads the
    // outputs.
    test.stepApplication();
  }

  // Boards of 2 and 1 channels: a phase input and an isReference flag are declared for each
  // existing channel and for no other, so channel 1 of board 1 must be absent.
  TEST(ReferencePhaseMonitor, VariablesAndTheirMetadata) {
    StationConfig station("rpmVariables", {2, 1});
    MonitorApp app(station);
    TestFacility test(app);
    test.runApplication();
    auto& cs = app.getControlSystem();
    auto& status = cs.variable(statusPath);
    EXPECT_EQ(status.type(), DataType::int32);
    EXPECT_EQ(status.unit(), "");
    // This tag marks the status as a status output of the application.
    EXPECT_TRUE(status.tags().count("_Corvane_StatusOutput_statusOutput"));
    EXPECT_EQ(cs.variable(localPath).type(), DataType::float64);
    EXPECT_EQ(cs.variable(localPath).unit(), "deg");
    EXPECT_EQ(
        cs.variable(localPath).description(), "average of all reference phases connected to this server instance");
    EXPECT_TRUE(cs.variable(remotePath).isFedByControlSystem());
    EXPECT_EQ(cs.variable(remotePath).description(), "average of all reference phases from a remote server (master)");
    // The three existing channels, spanning both boards.
    for(auto [b, c] : {std::pair{0, 0}, std::pair{0, 1}, std::pair{1, 0}}) {
      auto& phase = cs.variable(channelPath(b, c, "Samples/phase"));
      EXPECT_EQ(phase.type(), DataType::float32);
      EXPECT_EQ(phase.unit(), "deg");
      EXPECT_EQ(phase.description(), "Phase");
      EXPECT_TRUE(cs.variable(channelPath(b, c, "isReference")).isFedByControlSystem());
    }
    EXPECT_FALSE(cs.has(channelPath(1, 1, "isReference")));
  }

  // One row of the table: remote, allowed and the isReference flags become initial values before
  // the start, the phases are sent as one pulse, and local and status are the expected outputs;
  // instanceType 1 checks each reference against the local average, and 2 against the remote
  // value.
  struct Case {
    const char* name;
    int instanceType;
    double remote;
    double allowed;
    std::vector<int> isReference;
    std::vector<float> phases;
    double local; // NaN: not a number expected
    std::int32_t status;
  };

  // Row 1: 170 and -170 as unit vectors sum to about (-1.97, 0), so the circular mean is 180, and
  // each phase folds to 10 from it, within 15. Row 2: 10 and 40 average to 25, and a deviation of
  // 15 exceeds 10. Slave row 1: 179 and -179 average to 180 but are compared with remote 0, and a
  // deviation of 179 exceeds 178. The exact-limit rows show that only a difference strictly
  // greater than the allowed value is a fault.
  TEST(ReferencePhaseMonitor, AverageAndDeviationCheck) {
    const std::vector<Case> cases{
        {"170 and -170 average to 180 and fold to +-10", 1, 0., 15., {1, 1}, {170.F, -170.F}, 180., OK},
        {"10 and 40 deviate by 15 from 25", 1, 0., 10., {1, 1}, {10.F, 40.F}, 25., FAULT},
        {"within the allowed difference", 1, 0., 16., {1, 1}, {10.F, 40.F}, 25., OK},
        {"unflagged channels are ignored", 1, 0., 10., {1, 0, 1}, {10.F, 100.F, 20.F}, 15., OK},
        {"only exactly 1 flags a reference", 1, 0., 1., {1, 2, -1}, {30.F, 100.F, -100.F}, 30., OK},
        {"no reference: NaN average, status OK", 1, 0., 1., {0, 0}, {10.F, 90.F}, nan, OK},
        {"slave compares with the remote value only", 2, 0., 178., {1, 1}, {179.F, -179.F}, 180., FAULT},
        {"slave: difference of exactly the allowed value", 2, 10., 10., {1}, {0.F}, 0., OK},
        {"slave: just beyond the allowed value", 2, 10., 9.999, {1}, {0.F}, 0., FAULT},
        {"slave: 170 against -170 folds to -20", 2, 170., 20., {1}, {-170.F}, -170., OK},
        {"slave: -170 against 170 folds to 20", 2, -170., 19.99, {1}, {170.F}, 170., FAULT},
        {"slave without reference channels", 2, 50., 1., {0}, {0.F}, nan, OK},
        {"a NaN phase is a deviation", 1, 0., 10., {1, 1}, {10.F, nan}, nan, FAULT},
        {"a NaN remote reference is a deviation", 2, std::nan(""), 10., {1}, {10.F}, 10., FAULT},
        {"an unflagged NaN phase is ignored", 1, 0., 10., {1, 0}, {10.F, nan}, 10., OK},
    };
    // Each row gets a fresh station, application and facility, so nothing carries over; all rows
    // share one instance name and so rewrite the same configuration file.
    for(auto& check : cases) {
      SCOPED_TRACE(check.name);
      // One board with as many channels as the row has phases.
      StationConfig station("rpmCheck", {static_cast<std::uint32_t>(check.phases.size())});
      station.set("Configuration/instanceType", "int32", std::to_string(check.instanceType));
      station.set("Configuration/allowedPhaseDifference", "double", std::to_string(check.allowed));
      MonitorApp app(station);
      TestFacility test(app);
      // Defaults set before runApplication are the initial values the monitor sees on its first
      // pass.
      test.setScalarDefault(remotePath, check.remote);
      for(std::size_t c = 0; c < check.isReference.size(); ++c) {
        test.setScalarDefault(channelPath(0, c, "isReference"), check.isReference[c]);
      }
      test.runApplication();
      sendPhases(test, check.phases);

      auto local = test.readScalar<double>(localPath);
      // EXPECT_NEAR fails on NaN, so an expected NaN is checked with isnan instead.
      if(std::isnan(check.local)) {
        EXPECT_TRUE(std::isnan(local)) << local;
      }
      else {
        EXPECT_NEAR(local, check.local, 1e-9);
      }
      EXPECT_EQ(test.readScalar<std::int32_t>(statusPath), check.status);
    }
  }

  // With the default allowed difference of 10: 1 and 2 average 1.5, giving OK; 1 and 30 average
  // 15.5, and 14.5 off is a FAULT; 1 and 40 average 20.5, giving a FAULT; 5 and 6 give OK again.
  TEST(ReferencePhaseMonitor, StatusIsWrittenOnlyWhenItOrTheValidityChanges) {
    StationConfig station("rpmWrites", {2});
    MonitorApp app(station);
    TestFacility test(app);
    test.setScalarDefault(channelPath(0, 0, "isReference"), 1);
    test.setScalarDefault(channelPath(0, 1, "isReference"), 1);
    test.runApplication();
    // the first pass on the initial values writes both
    auto statusWrites = test.updateCount(statusPath);
    auto localWrites = test.updateCount(localPath);
    EXPECT_EQ(statusWrites, 1U);
    EXPECT_EQ(localWrites, 1U);

    // statusWritten says whether this pulse must add exactly one write to the status.
    struct Step {
      std::vector<float> phases;
      DataValidity validity;
      std::int32_t status;
      bool statusWritten;
    };
    const std::vector<Step> steps{
        {{1.F, 2.F}, DataValidity::ok, OK, false},     // unchanged OK: not rewritten
        {{1.F, 30.F}, DataValidity::ok, FAULT, true},  // change written in the same cycle
        {{1.F, 40.F}, DataValidity::ok, FAULT, false}, // unchanged FAULT
        {{1.F, 40.F}, DataValidity::faulty, FAULT, true}, // same value, validity changed
        {{1.F, 40.F}, DataValidity::faulty, FAULT, false},
        {{1.F, 40.F}, DataValidity::ok, FAULT, true}, // validity back
        {{5.F, 6.F}, DataValidity::ok, OK, true},
    };
    for(std::size_t k = 0; k < steps.size(); ++k) {
      SCOPED_TRACE("step " + std::to_string(k));
      sendPhases(test, steps[k].phases, steps[k].validity);
      EXPECT_EQ(test.readScalar<std::int32_t>(statusPath), steps[k].status);
      // The status gets a write only if its value or its validity differs from the last one
      // written.
      EXPECT_EQ(test.updateCount(statusPath), statusWrites + (steps[k].statusWritten ? 1 : 0));
      if(steps[k].statusWritten) {
        // The status carries the validity of the phases in the pulse that produced it.
        EXPECT_EQ(test.getValidity(statusPath), steps[k].validity);
      }
      // Rebases the count, so each step checks only its own write.
      statusWrites = test.updateCount(statusPath);
      // the average is written on every pulse
      EXPECT_EQ(test.updateCount(localPath), ++localWrites);
    }
  }

  // Boards of 2 and 1 channels; at the start only channel 0 of board 0 is a reference.
  TEST(ReferencePhaseMonitor, WaitsForTheSamplesOfEveryChannel) {
    StationConfig station("rpmWaits", {2, 1});
    MonitorApp app(station);
    TestFacility test(app);
    test.setScalarDefault(channelPath(0, 0, "isReference"), 1);
    test.runApplication();
    auto localWrites = test.updateCount(localPath);

    test.writeScalar(channelPath(0, 0, "Samples/phase"), 12.F);
    test.writeScalar(channelPath(0, 1, "Samples/phase"), 0.F);
    // flags and the remote value are polled: they never start a cycle
    test.writeScalar(channelPath(1, 0, "isReference"), 1);
    test.writeScalar(remotePath, 3.);
    test.stepApplication();
    // Two of the three channels have delivered, so no pulse is processed yet and the average is
    // not written.
    EXPECT_EQ(test.updateCount(localPath), localWrites);

    // the last channel, on another board, completes the pulse; its new flag is taken
    test.writeScalar(channelPath(1, 0, "Samples/phase"), 14.F);
    test.stepApplication();
    EXPECT_EQ(test.updateCount(localPath), localWrites + 1);
    // The flag of board 1 written in the earlier step now counts, so the references are 12 and 14,
    // averaging 13; channel 1 of board 0, which sent 0, stays unflagged and out of the mean.
    EXPECT_NEAR(test.readScalar<double>(localPath), 13., 1e-9);
  }

  // A station whose only board has no channels at all.
  TEST(ReferencePhaseMonitor, WithoutChannelsPublishesOnceAndEnds) {
    StationConfig station("rpmNoChannel", {0});
    MonitorApp app(station);
    TestFacility test(app);
    test.runApplication(); // would not become idle if the loop spun on nothing to wait for
    EXPECT_EQ(test.readScalar<std::int32_t>(statusPath), OK);
    // With no reference channel the average is NaN and the status is OK, as in the table row
    // without references.
    EXPECT_TRUE(std::isnan(test.readScalar<double>(localPath)));
    // Exactly one write: the first pass, after which the monitor does not write again.
    EXPECT_EQ(test.updateCount(localPath), 1U);
  }

  TEST(ReferencePhaseMonitor, ConfigurationErrors) {
    // construction needs the board layout and the instance type
    for(auto key : {"Configuration/nAdcBoards", "Configuration/AdcBoard0/nChannels", "Configuration/instanceType"}) {
      // A fresh station for each key, so that exactly one key is missing.
      StationConfig station("rpmConfig", {1});
      station.remove(key);
      // The board layout and instance type are read while the monitor is built, so constructing
      // the application throws.
      EXPECT_THROW(MonitorApp app(station), Corvane::logic_error) << key;
    }
    // the allowed difference is read when the thread starts, and its absence ends the application
    StationConfig station("rpmAllowed", {1});
    station.remove("Configuration/allowedPhaseDifference");
    MonitorApp app(station);
    TestFacility test(app);
    // Either runApplication throws runtime_error or the test fails; the message must name both the
    // module and the missing key.
    try {
      test.runApplication();
      ADD_FAILURE() << "the module started without Configuration/allowedPhaseDifference";
    }
    catch(Corvane::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("ReferencePhaseMonitor"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("allowedPhaseDifference"), std::string::npos) << e.what();
    }
  }

} // namespace
