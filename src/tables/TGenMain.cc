#include "tables/TGenMain.h"

#include "common/ConfigurationKeys.h"
#include "common/ConfigurationLimits.h"
#include "common/TableNumerics.h"

#include <Corvane/ConfigReader.h>
#include <Corvane/Exception.h>
#include <Corvane/ReadAnyGroup.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <unordered_set>

namespace TableGeneration {

  namespace {

    /// Prints `line` framed by rows of stars on standard output and throws
    /// `message`, which names the key.
    [[noreturn]] void refuse(const Corvane::ConfigReader& config, const std::string& line, const std::string& message,
        const std::string& key) {
      const std::string frame(69, '*');
      std::cout << frame << std::endl << line << std::endl << frame << std::endl;
      throw Corvane::logic_error(message + " (" + config.file().describe(key) + ")");
    }

    template<class T>
    std::string text(const T& value) {
      std::ostringstream s;
      s << value;
      return s.str();
    }

    /// The configured pulse length; one outside the station's limits is refused with the framed report.
    std::uint32_t checkedPulseLength(const Corvane::ConfigReader& config) {
      try {
        return ConfigurationLimits::pulseLength(config);
      }
      catch(const Corvane::logic_error&) {
        // a key of another type throws again here, with the reader's own message
        const auto value = config.get<std::uint32_t>(ConfigurationKeys::pulseLength);
        refuse(config, " Pulse length in configuration is out of range: " + text(value),
            "Pulse length in configuration is out of range.", ConfigurationKeys::pulseLength);
      }
    }

  } // namespace

  TGenMain::TGenMain(Corvane::ModuleGroup* owner, const std::string& name, const std::string& description)
  : Corvane::ApplicationModule(owner, name, description),
    pulseLength(checkedPulseLength(appConfig())),
    enablePerBunchSetpoints(appConfig().get<Corvane::Boolean>(enablePerBunchSetpointsKey)) {
    checkConfiguration();
    validator.setErrorFunction([this](const std::string& message) { setError(message); });
  }

  void TGenMain::checkConfiguration() const {
    const auto& cfg = appConfig();
    if(!ConfigurationLimits::usableRfFrequency(config.rfFrequency)) {
      refuse(cfg, " RF frequency is out of range: " + text(config.rfFrequency), "RF frequency is out of range.",
          ConfigurationKeys::rfFrequency);
    }
    if(!enablePerBunchSetpoints) return;
    const auto regions = beamRegions.nMaxBeamRegions;
    const auto bunches = beamRegions.nMaxBunches;
    const auto tZero = beamRegions.tZero_samples;
    // the regions' transitions are bits of a 32-bit mask
    if(regions == 0 || regions % 2 != 0 || regions >= 32) {
      refuse(cfg,
          regions >= 32 ? " nMaxBeamRegions must be below 32: " + text(regions)
                        : " nMaxBeamRegions must be an even, positive number: " + text(regions),
          "nMaxBeamRegions is invalid.", ConfigurationKeys::nMaxBeamRegions);
    }
    if(bunches == 0 || std::uint64_t{tZero} + bunches > pulseLength) {
      refuse(
          cfg, " nMaxBunches out of range: " + text(bunches), "nMaxBunches is invalid.", BeamRegions::nMaxBunchesKey);
    }
  }

  void TGenMain::prepare() {
    using TableNumerics::finiteAbove;
    setError("");
    prepareGroup(pulseShape);
    prepareGroup(beamRegions);
    prepareGroup(feedForward);
    prepareGroup(setPoint);
    pulseShape.setStartValues();
    // an operator's setting is in force only once the tables generated from it are
    validator.holdVerdicts();
    // the configuration's values limit the pulse: a pulse that the sampling frequency cannot hold gives way, not it
    for(auto* input : {&config.samplingFrequency, &config.QLoaded, &config.QLoadedFudge, &config.bitScaling}) {
      validator.setLimitFallback(*input, 1.0);
    }
    auto positive = [this](const std::string& message, Corvane::ScalarPushInputWB<double>& input) {
      validator.add(
          message, [&input] { return finiteAbove(input, 1e-6); }, input);
    };
    positive("Sampling frequency must be positive.", config.samplingFrequency);
    positive("QLoaded must be positive.", config.QLoaded);
    positive("QLoadedFudge must be positive.", config.QLoadedFudge);
    positive("Bit scaling factor must be positive.", config.bitScaling);
    // the IQ tables wait for an accepted shift: a restored one out of range gives way to the shift of no scaling
    validator.setFallback(config.vectorSumBitShift, 0);
    validator.add(
        "VS bit shift was out of range.", [this] { return config.vectorSumBitShift <= 8; }, config.vectorSumBitShift);
  }

  void TGenMain::decideStartValues() {
    // the limits' start values follow the values found, as before the first check
    validator.takeStartValues();
    setPoint.chooseLimitStartValues();
    validator.decideStartValues();
    setPoint.decidePowerStartValue();
  }

  void TGenMain::updateParameters(const Corvane::TransferElementID& change) {
    validator.validate(change);
    pulseShape.updateParameters(change);
    beamRegions.updateParameters(change);
    setPoint.updateParameters(change);
  }

  bool TGenMain::tablesMayBeWritten() const {
    return validator.lastAcceptedValue(config.vectorSumBitShift).has_value();
  }

  PerBunchFlattop TGenMain::perBunchFlattop() const { return beamRegions.perBunchFlattop(); }

  std::optional<std::string> TGenMain::unfitTable() const {
    for(const auto* table :
        {&feedForward.table.amplitude, &feedForward.table.phase, &setPoint.table.amplitude, &setPoint.table.phase}) {
      if(auto unfit = TableNumerics::firstUnfitElement(table->value(), table->getName())) return unfit;
    }
    return iqTables.refusal();
  }

  TGenMain::Regeneration TGenMain::updateTables() {
    _regenerations.fetch_add(1);
    feedForward.clearTables();
    setPoint.clearTables();
    feedForward.computeIndependent();
    const auto perBunch = perBunchFlattop();
    setPoint.computeAfterFeedForward(perBunch); // reads the feed-forward amplitude
    feedForward.computeAfterSetpoint(perBunch); // reads the set-point table
    iqTables.compute();
    if(auto unfit = unfitTable()) {
      setError("Generated tables refused: " + *unfit + "; the last tables stay in force.");
      return Regeneration::changesStand;
    }
    if(auto beyond = iqTables.rangeRefusal()) {
      setError("Generated tables refused: " + *beyond + "; the last tables stay in force.");
      return Regeneration::changesRefused;
    }
    // one version for every table of this generation
    setCurrentVersionNumber(Corvane::VersionNumber{});
    setPoint.writeTables();
    feedForward.writeTables();
    if(tablesMayBeWritten()) iqTables.writeTables();
    return Regeneration::changesStand;
  }

  void TGenMain::refuseBatch(const std::vector<Corvane::TransferElementID>& batch, ParameterSnapshot& used) {
    std::vector<Corvane::TransferElementID> restored;
    for(const auto& change : batch) {
      if(validator.refuse(change, errorMessage.value())) restored.push_back(change);
    }
    if(restored.empty()) return;
    // the derived parameters follow the restored values, and the tables of the accepted values are generated anew
    for(const auto& change : restored) updateParameters(change);
    if(used.update()) updateTables();
  }

  void TGenMain::setError(const std::string& message) {
    // an empty message only clears the one shown: nothing went wrong
    if(!message.empty()) logger(Corvane::Logger::Severity::debug) << "ERROR in TableGeneration: " << message;
    errorMessage = message;
    errorMessage.write();
  }

  std::vector<Corvane::VariableNetworkNode> TGenMain::parameterInputs() {
    std::vector<Corvane::VariableNetworkNode> inputs;
    for(const auto& node : getAccessorListRecursive()) {
      if(!node.getTags().contains("PARAMS")) continue;
      const auto direction = node.getDirection();
      if(direction.dir == Corvane::VariableDirection::consuming || direction.withReturn) inputs.push_back(node);
    }
    return inputs;
  }

  bool TGenMain::isUnchangedBunchPattern(
      const Corvane::TransferElementID& change, const ParameterSnapshot& used) const {
    return enablePerBunchSetpoints && change == beamRegions.bunchIsTransition.getId() && used.unchanged(change);
  }

  void TGenMain::mainLoop() {
    // the limits' start values follow the values found, before the first check holds them to the rules
    setPoint.chooseLimitStartValues();
    updateParameters({});
    const auto inputs = parameterInputs();
    auto sources = inputs;
    for(const auto& output : beamRegions.flattopOutputs()) sources.push_back(output);
    ParameterSnapshot used(sources);
    std::unordered_set<Corvane::TransferElementID> operatorSettings;
    for(const auto& input : inputs) {
      if(input.isFedByControlSystem()) operatorSettings.insert(input.getId());
    }
    // what the tables start with is in force once they are (a request that came before the start among it)
    if(updateTables() == Regeneration::changesRefused) validator.refuseOpenRequests(errorMessage.value());
    else validator.accept({});
    Corvane::ReadAnyGroup group;
    for(const auto& input : inputs) group.add(input);
    group.finalise();
    while(true) {
      const auto change = group.readAny();
      // no check and no regeneration for a pattern that is already in use
      if(isUnchangedBunchPattern(change, used)) {
        validator.accept(change);
        continue;
      }
      std::vector<Corvane::TransferElementID> batch{change};
      updateParameters(change);
      // every change already waiting joins this regeneration
      for(auto change = group.readAnyNonBlocking(); change.isValid(); change = group.readAnyNonBlocking()) {
        batch.push_back(change);
        updateParameters(change);
      }
      // An operator's write regenerates, also with the value in use (tables are reloaded that way). Values
      // that other modules write regenerate only when they differ from the ones in use: a module that
      // rewrites its value every pulse, or answers a write-back with the value it holds, would otherwise
      // reload the board's tables with identical contents each time.
      const bool operatorWrite =
          std::ranges::any_of(batch, [&](const auto& id) { return operatorSettings.contains(id); });
      const bool changed = used.update();
      if((operatorWrite || changed) && updateTables() == Regeneration::changesRefused) {
        refuseBatch(batch, used);
        continue;
      }
      // the tables of the batch reached their readers: its requests are in force
      for(const auto& id : batch) validator.accept(id);
    }
  }

} // namespace TableGeneration
