// Both programs on copies of the simulated station with one careless change each: every one ends
// start-up at once with exit status 1 and a message naming the file (and the key and register
// where there is one), without a crash, a hang or gigabytes allocated; and both programs answer
// --help and unknown arguments with their usage.
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using station::ScratchDirectory;

namespace {

  /// One careless change: in `file`, `from` replaced by `to`; an empty `from` replaces the whole
  /// file, and `to` == "FIFO" makes it a named pipe.
  struct BadFile {
    // `what` labels the case in SCOPED_TRACE output, so a failure inside the shared loop shows
    // which careless change caused it.
    const char* what;
    std::string file;
    std::string from;
    std::string to;
    // Each fragment is searched for on its own, so their order in the message is not checked.
    // Together they pin the file, and the key or register where there is one.
    std::vector<std::string> fragments;
  };

  // The same builder gives both the text searched for and its replacement, so both sides share
  // attribute order and quoting and differ only in the value. For example, nChannels("4") becomes
  // <variable name="nChannels" type="uint32" value="4"/>.
  std::string nChannels(const std::string& value) {
    return R"(<variable name="nChannels" type="uint32" value=")" + value + R"("/>)";
  }
  // This is the same form for any uint32 key. For example, uint32Key("pulseLength", "2048") yields
  // <variable name="pulseLength" type="uint32" value="2048"/>, and only the value changes in the
  // bad copy.
  std::string uint32Key(const std::string& name, const std::string& value) {
    return R"(<variable name=")" + name + R"(" type="uint32" value=")" + value + R"("/>)";
  }

  // This is the configuration file name inside the copied station. Fragments like `configFile +
  // ":"` expect the message to cite the file followed by a colon, as in the "file:58:" form used
  // by the enableDetails case.
  const std::string configFile = "tessarel_base_config.xml";

  // A fresh list is built on each call, so the generator test and the server test run the same
  // cases. The groups are mismatched maps, out-of-range keys, files of the wrong kind, unusable
  // register layouts, setup values, aliases that disagree, and clock settings.
  std::vector<BadFile> badFiles() {
    return {
        {"the controller given the ADC board's map", "tessarel.dmap",
            "Controller   (SISLDummy:ctrl?map=controller.map&setup=controller.setup&tableLength=2048)\n"
            "CtrlBoard    (SISLDummy:ctrl?map=controller.map",
            "Controller   (SISLDummy:ctrl?map=adc.map&setup=controller.setup&tableLength=2048)\n"
            "CtrlBoard    (SISLDummy:ctrl?map=adc.map",
            {"tessarel.dmap:", R"(device "Controller": register BSP.WORD_RESET_N not found in register map)",
                "adc.map"}},
        {"an empty register map", "adc.map", "", "", {"Device Adc0 has no registers below", "adc.map"}},
        {"a register map of comments only", "adc.map", "", "# nothing\n# at all\n",
            {"Device Adc0 has no registers below", "adc.map"}},
        {"more channels than the map has", configFile, nChannels("4"), nChannels("5"),
            {configFile + ":", R"(key "Configuration/AdcBoard0/nChannels" is 5)", "adc.map",
                "/Adc/Channel4/daqErrorCounter"}},
        {"an absurd channel count", configFile, nChannels("4"), nChannels("100000"),
            {configFile + ":", R"(key "Configuration/AdcBoard0/nChannels" is 100000, outside 0..64)"}},
        {"no channel", configFile, nChannels("4"), nChannels("0"),
            {configFile + ":", R"(key "Configuration/AdcBoard0/nChannels" is 0)"}},
        {"a pulse length the map does not have", configFile, uint32Key("pulseLength", "2048"),
            uint32Key("pulseLength", "100000"),
            {configFile + ":", R"(key "Configuration/pulseLength" is 100000)",
                "/NormalDataMode/Channel0/amplitudeUncalibrated", "2048 elements", "adc.map:"}},
        {"an absurd pulse length", configFile, uint32Key("pulseLength", "2048"), uint32Key("pulseLength", "4000000000"),
            {configFile + ":", R"(key "Configuration/pulseLength" is 4000000000, outside 1..1048576)"}},
        {"a calibration table size the map does not have", configFile, uint32Key("nSinCosTableSize", "16"),
            uint32Key("nSinCosTableSize", "17"),
            {configFile + ":", R"(key "Configuration/nSinCosTableSize" is 17)", "/Adc/Channel0/Calibration/sineTable"}},
        {"an absurd board count", configFile, uint32Key("nAdcBoards", "1"), uint32Key("nAdcBoards", "100000"),
            {configFile + ":", R"(key "Configuration/nAdcBoards" is 100000, outside 0..16)"}},
        {"more boards than the device map has", configFile, uint32Key("nAdcBoards", "1"),
            uint32Key("nAdcBoards", "2") + R"(<module name="AdcBoard1">)" + nChannels("4") + "</module>",
            {configFile + ":",
                R"(key "Configuration/nAdcBoards" is 2, but the device map tessarel.dmap has no device Adc1)"}},
        {"a raw decimation of 0", configFile, uint32Key("rawAdcDecimation", "1"), uint32Key("rawAdcDecimation", "0"),
            {configFile + ":", R"(key "Configuration/rawAdcDecimation" is 0)"}},
        {"a device file as register map", "tessarel.dmap", "map=adc.map", "map=/dev/zero",
            {R"(register map file "/dev/zero" is not a regular file)"}},
        {"a register far out", "adc.map", "0x0162b0", "0x80000000",
            {"MiB a dummy device holds", "/RawDataMode/Channel3/rawSamples", "adc.map:"}},
        {"a pipe as configuration file", configFile, "", "FIFO",
            {R"(configuration file "tessarel_base_config.xml" is not a regular file)"}},
        // register maps that the boards could not work with
        {"a table register of width 0", "controller.map", "0x010000    65536    0   32    0",
            "0x010000    65536    0   0     0",
            {"controller.map:30: register CTABLES.AREA_FF_I: width 0 (a register without data) for 16384 elements"}},
        {"more fractional bits than a register has", "controller.map", "0x030000    65536    0   18    15",
            "0x030000    65536    0   18    18",
            {"controller.map:32: register CTABLES.AREA_FF_CORR_I: fracBits 18 beyond the 17 value bits of a signed "
             "register of width 18"}},
        {"a table register's size and element count that disagree", "controller.map", "0x010000    65536",
            "0x010000    65532", {"controller.map:30: register CTABLES.AREA_FF_I: nBytes 65532 does not match 16384"}},
        // a board setup value that its register cannot hold
        {"a setup value beyond its register", "controller.setup", "FD.WORD_VS_CH_ENA    4", "FD.WORD_VS_CH_ENA 1e300",
            {"controller.setup:7: value 1e+300 (element 0) does not fit register FD.WORD_VS_CH_ENA (8 bits, 0 "
             "fractional, unsigned), which holds 0 .. 255"}},
        // two aliases of one board described differently, reported against the device map
        {"two aliases of one board that disagree", "tessarel.dmap",
            "CtrlBoard    (SISLDummy:ctrl?map=controller.map&setup=controller.setup&tableLength=2048)",
            "CtrlBoard    (SISLDummy:ctrl?map=controller.map&setup=controller.setup&tableLength=1024)",
            {"tessarel.dmap:10: the aliases \"Controller\" (line 9) and \"CtrlBoard\" name one device (SISLDummy:ctrl) "
             "with different descriptors: parameter \"tableLength\" (\"2048\" against \"1024\")"}},
        // clock settings out of range: the sampling scheme's framed report, naming the file
        {"an IQ detection length of 0", configFile, uint32Key("IQdetectionLength", "9"),
            uint32Key("IQdetectionLength", "0"),
            {" iQdetectionLength must be non-zero", "Configuration/IQdetectionLength", "of " + configFile + ")"}},
        {"an IQ detection length of 1001", configFile, uint32Key("IQdetectionLength", "9"),
            uint32Key("IQdetectionLength", "1001"), {" iQdetectionLength out of range.", "of " + configFile + ")"}},
        {"a clock of 0.5 MHz", configFile, R"("clockFrequency" type="double" value="65")",
            R"("clockFrequency" type="double" value="0.5")",
            {" clockFrequency = 0.5 MHz seems not to be valid.", "of " + configFile + ")"}},
        {"a clock of -0 MHz", configFile, R"("clockFrequency" type="double" value="65")",
            R"("clockFrequency" type="double" value="-0")",
            {" clockFrequency = -0 MHz seems not to be valid.", "of " + configFile + ")"}},
        // a frequency that is not a number gets the same framed report as one out of range, not the parser's
        // message
        {"a clock of inf MHz", configFile, R"("clockFrequency" type="double" value="65")",
            R"("clockFrequency" type="double" value="inf")",
            {" clockFrequency = inf MHz seems not to be valid.", "of " + configFile + ")"}},
        {"an RF frequency of nan MHz", configFile, R"("rfFrequency" type="double" value="1300")",
            R"("rfFrequency" type="double" value="nan")",
            {"RF frequency is out of range.", R"(key "Configuration/rfFrequency")"}},
        {"the recorder's details typed int32", configFile, R"("enableDetails" type="boolean" value="false")",
            R"("enableDetails" type="int32" value="0")",
            {configFile + ":58:", R"(key "Configuration/MicroDAQ/enableDetails" is int32, requested boolean)"}},
    };
  }

  // `to` == "FIFO" is tested first, because that case also has an empty `from` and would otherwise
  // truncate the file. An empty `from` then rewrites the whole file with `to`, so the empty-map
  // case leaves a zero-byte adc.map. Any other case is a text replacement through edit.
  void makeBad(const ScratchDirectory& dir, const BadFile& bad) {
    auto path = dir.path() / bad.file;
    if(bad.to == "FIFO") {
      // mkfifo fails when the path already exists, so the copied configuration file is removed
      // first.
      std::filesystem::remove(path);
      // Mode 0600 gives the owner read and write access. A program opening the pipe for reading
      // blocks until a writer appears, which is one reason each run goes under timeout.
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    else if(bad.from.empty()) {
      // The temporary stream is flushed and closed at the end of this statement, before the
      // program under test starts.
      std::ofstream(path, std::ios::trunc) << bad.to;
    }
    else {
      dir.edit(bad.file, bad.from, bad.to);
    }
  }

  void expectRefusal(const station::ProgramResult& run, const BadFile& bad) {
    // Both stdout and stderr are attached to the exit-status failure so the cause is visible. The
    // fragments themselves are looked for on stderr only.
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    for(auto& fragment : bad.fragments) {
      EXPECT_NE(run.err.find(fragment), std::string::npos) << fragment << "\n" << run.err;
    }
  }

  // A new scratch copy per case keeps one change from leaking into the next case. The copy lives
  // only for one iteration of the loop.
  TEST(CarelessConfiguration, TheGeneratorRefusesEachBadFileNamingIt) {
    for(auto& bad : badFiles()) {
      SCOPED_TRACE(bad.what);
      ScratchDirectory dir("tessarel-careless");
      dir.copySimulatedStation();
      makeBad(dir, bad);
      // "timeout 30 " and TESSAREL_XMLGEN join by string-literal concatenation. If the run hangs,
      // timeout ends it with status 124, which fails the exit-status check instead of stalling the
      // suite.
      expectRefusal(station::runIn(dir.path(), "timeout 30 " TESSAREL_XMLGEN), bad);
      // A refused start must not leave a generated tessarel.xml in the station directory.
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "tessarel.xml"));
    }
  }

  TEST(CarelessConfiguration, TheServerRefusesEachBadFileNamingIt) {
    for(auto& bad : badFiles()) {
      SCOPED_TRACE(bad.what);
      ScratchDirectory dir("tessarel-careless");
      dir.copySimulatedStation();
      makeBad(dir, bad);
      // Port 0 lets the system pick a free port, so a run never fails on a busy port. The
      // configuration has to be refused before the server would serve anything.
      expectRefusal(station::runIn(dir.path(), "timeout 30 " TESSAREL_SERVER " --listen 127.0.0.1:0"), bad);
    }
  }

  TEST(CarelessConfiguration, BothProgramsAnswerHelpAndUnknownArgumentsWithTheirUsage) {
    struct Case {
      const char* program;
      const char* arguments;
      // `station` says whether the scratch directory gets the simulated station. `--help` is
      // expected to answer from an empty directory, so usage must not depend on loading any files.
      bool station;
      int exitStatus;
      bool usageOnStdout;
    };
    // For example, {TESSAREL_XMLGEN, "--output x", true, 1, false} expects status 1, with no usage
    // on stdout and the refusal on stderr.
    const Case cases[] = {{TESSAREL_XMLGEN, "--help", false, 0, true}, {TESSAREL_XMLGEN, "-h", true, 0, true},
        {TESSAREL_XMLGEN, "--output x", true, 1, false}, {TESSAREL_SERVER, "--help", false, 0, true},
        {TESSAREL_SERVER, "--bogus", true, 1, false}};
    for(auto& c : cases) {
      SCOPED_TRACE(std::string(c.program) + " " + c.arguments);
      ScratchDirectory dir("tessarel-usage");
      if(c.station) dir.copySimulatedStation();
      auto run = station::runIn(dir.path(), std::string("timeout 30 ") + c.program + " " + c.arguments);
      EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out << run.err;
      if(c.usageOnStdout) {
        // rfind with position 0 only matches at the start, so this is a prefix check. Stdout must
        // begin with the backend registration line immediately followed by "Usage: tessarel_".
        EXPECT_EQ(run.out.rfind(station::backendRegistrationLine + "Usage: tessarel_", 0), 0u) << run.out << run.err;
      }
      else {
        // the refused argument is named, then the usage follows
        const std::string refused = std::string(c.arguments).substr(0, std::string(c.arguments).find(' '));
        // For "--output x" the text before the first space is "--output", so stderr must contain
        // "\"--output\"". For "--bogus" find returns npos, and substr then takes the whole string.
        EXPECT_NE(run.err.find("\"" + refused + "\""), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Usage: tessarel_"), std::string::npos) << run.err;
      }
      // neither the generator's files nor anything else is written
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "tessarel.xml"));
      // Even with the station copied in, a usage answer must produce neither the XML nor the .dot
      // output.
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "tessarel.dot"));
    }
  }

} // namespace
