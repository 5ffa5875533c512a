/*
 * Reads the limiter flags of every beam region and keeps bbfLimiterStatus at OFF, WARNING or OK,
 * resetting the limiter whenever a flag is found set.
 */
#include "controller/BbfStatus.h"

#include "common/ConfigurationLimits.h"

#include <Corvane/DataConsistencyGroup.h>

#include <algorithm>

BbfStatus::BbfStatus(Corvane::Module* owner, const std::string& name, const std::string& description,
    const std::unordered_set<std::string>& tags)
: Corvane::ApplicationModule(owner, name, description, tags),
  nMaxBeamRegions(ConfigurationLimits::beamRegions(appConfig())), ena(this, "/BeamBasedFeedback/ENA", "", "", {}),
  amplitudeLimitActive(this, "/BeamBasedFeedback/AMPL/LIMIT_ACT", "", nMaxBeamRegions, "", {}),
  phaseLimitActive(this, "/BeamBasedFeedback/PHASE/LIMIT_ACT", "", nMaxBeamRegions, "", {}),
  limitReset(this, "/BeamBasedFeedback/LIMIT_RESET_INTERNAL", "", "", {}),
  bbfLimiterStatus(this, "bbfLimiterStatus", "", {}) {}

void BbfStatus::mainLoop() {
  limitReset.write();
  auto group = readAnyGroup();
  Corvane::DataConsistencyGroup limitPair{amplitudeLimitActive, phaseLimitActive};
  // The first pass evaluates the initial flags without waiting for a consistent pair.
  bool firstPass = true;
  Corvane::TransferElementID changed;
  while(true) {
    if(ena == 0) {
      bbfLimiterStatus.writeIfDifferent(Corvane::StatusOutput::OFF, "L-IBFB switched off");
    }
    else if(firstPass || limitPair.update(changed)) {
      evaluateLimits();
    }
    firstPass = false;
    // The ID of the updated variable goes to limitPair on the next pass, so it can tell whether
    // that update completes a consistent pair.
    changed = group.readAny();
  }
}

void BbfStatus::evaluateLimits() {
  auto isSet = [](std::uint8_t flag) { return flag != 0; };
  const bool active = std::any_of(amplitudeLimitActive.begin(), amplitudeLimitActive.end(), isSet) ||
      std::any_of(phaseLimitActive.begin(), phaseLimitActive.end(), isSet);
  if(active) {
    // Reset is written on every evaluation that finds a flag set, not only when the status
    // changes.
    limitReset.write();
    bbfLimiterStatus.writeIfDifferent(Corvane::StatusOutput::WARNING, "L-IBFB limit active");
  }
  else {
    bbfLimiterStatus.writeOkIfDifferent();
  }
}
