/*
 * Gives each sample of this sub-algorithm's table its phase from the module's shared state, and
 * registers the checks for this table's modulation parameters. The constructor chooses the
 * parameter group, mapping "SetPoint" to "Setpoint". addModulationRules adds fallbacks and rules
 * to the module's validator. modulatePhase collects the set-point phase values, frequency
 * modulation, pulse indices and this table's window into PhaseRuleInputs and hands them to
 * phaseOfSample. modulationStart and modulationStop are read there, so they must be set before it
 * runs.
 */
#include "tables/PhaseModulatingSubAlgo.h"

#include "tables/PhaseRule.h"
#include "tables/TGenMain.h"

namespace TableGeneration {

  namespace {
    constexpr const char* phaseModulatingSubAlgoSource = "src/TableGeneration/PhaseModulatingSubAlgo";
  }

  PhaseModulatingSubAlgo::PhaseModulatingSubAlgo(TGenMain* owner, const std::string& name,
      const std::string& description, const std::unordered_set<std::string>& tags)
  : SubAlgo(owner, name, description, tags),
    modulationGroupName(name == "SetPoint" ? "Setpoint" : name),
    modulationParams(
        this, "../PhaseModulation/" + modulationGroupName, "Parameters for phase modulation", {"DAQ", "PARAMS"}) {}

  void PhaseModulatingSubAlgo::addModulationRules(const std::string& table) {
    auto& validator = _m->validator;
    auto& filling = _m->pulseShape.fillingDuration;
    auto& m = modulationParams;
    // no modulation at start; a time that breaks a rule gives way, the function only to its own rule
    validator.setFallback(m.stopTime, 0.0);
    validator.setFallback(m.startTime, 0.0);
    validator.setLimitFallback(m.functionSelect, 0);
    validator.add(
        table + " phase modulation start time must not be negative.", [&m] { return m.startTime >= 0; }, m.startTime);
    // With modulation off (select 0) this rule and the next always pass, whatever the times are.
    validator.add(
        table + " phase modulation stop time was set after end of filling.",
        [&m, &filling] { return m.functionSelect == 0 || filling >= m.stopTime; }, m.stopTime, filling,
        m.functionSelect);
    // The comparison is strict, so a window whose start equals its stop is rejected while
    // modulation is on.
    validator.add(
        table + " phase modulation stop time must be bigger than start time.",
        [&m] { return m.functionSelect == 0 || m.stopTime > m.startTime; }, m.startTime, m.stopTime, m.functionSelect);
    // negative selects fail as well
    validator.add(
        table + " phase function select must be 0 or 1",
        [&m] { return static_cast<std::uint32_t>(std::int32_t{m.functionSelect}) <= 1; }, m.functionSelect);
  }

  // The set-point is recognised by identity with the module's own setPoint member.
  bool PhaseModulatingSubAlgo::isSetPoint() const { return this == &_m->setPoint; }

  double PhaseModulatingSubAlgo::modulatePhase(std::int32_t i) const {
    const auto& sp = _m->setPoint;
    const auto& indices = _m->pulseShape.indices;
    PhaseRuleInputs in;
    in.phase = sp.phase;
    in.phaseFillingDelta = sp.phaseFillingDelta;
    in.phaseSlope = sp.phaseSlope;
    in.frequencyModulation = _m->frequencyModulation.enable;
    in.frequencyOffset = _m->frequencyModulation.offset;
    in.samplingFrequency = _m->config.samplingFrequency;
    in.cwMode = _m->pulseShape.cwMode;
    in.ffFillingBegin = indices.ffFillingBegin;
    // the feed-forward table sees the set-point flat-top moved to its own delay
    // (unclamped)
    const std::int64_t shift = isSetPoint() ? 0 : std::int64_t{indices.spDelaySamples} - indices.ffDelaySamples;
    in.flattopBegin = indices.spFlattopBegin - shift;
    in.flattopEnd = indices.spDecayBegin - shift;
    in.functionSelect = modulationParams.functionSelect;
    in.maximumPhaseOffset = modulationParams.maximumPhaseOffset;
    in.timeConstant = modulationParams.timeConstant;
    in.window = {modulationStart, modulationStop};
    // A failed check in phaseOfSample becomes a safeAssert carrying its condition text and number,
    // tagged with this file's source name.
    return phaseOfSample(in, i, [this](const char* conditionText, int line) {
      safeAssert(false, conditionText, phaseModulatingSubAlgoSource, line, {});
    });
  }

} // namespace TableGeneration
