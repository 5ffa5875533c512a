#include "controller/RotationAndScalingTable.h"

#include "common/ConfigurationLimits.h"
#include "common/TableNumerics.h"

#include <Corvane/ConfigReader.h>
#include <Corvane/ReadAnyGroup.h>

#include <cmath>
#include <numbers>

RotationAndScalingTable::RotationAndScalingTable(Corvane::ModuleGroup* owner, const std::string& name,
    const std::string& description, const std::unordered_set<std::string>& tags)
: Corvane::ApplicationModule(owner, name, description, tags),
  pulseLength(ConfigurationLimits::pulseLength(appConfig())) {
  // an element beyond single precision gives no table: refused at the write already
  scale.acceptOnly(TableNumerics::singlePrecisionRange("a scale of a rotation and scaling table"));
  rotation.acceptOnly(TableNumerics::singlePrecisionRange("a rotation of a rotation and scaling table"));
  // an operator's table is in force only once the board took it
  scale.decideRequests();
  rotation.decideRequests();
}

void RotationAndScalingTable::prepare() {
  errorMessage = "";
  errorMessage.write();
}

void RotationAndScalingTable::mainLoop() {
  Corvane::ReadAnyGroup inputs{scale, rotation};
  Corvane::TransferElementID changed;
  while(true) {
    // the first pass takes the initial values; every later update of either input makes a full pass
    if(auto refused = loadTable()) {
      errorMessage = *refused;
      errorMessage.write();
      // the inputs set back are those of the table the board holds
      setBack(changed);
      // a request that nothing could be set back to (no table reached the board yet) is refused all the same
      for(auto* input : {&scale, &rotation}) input->refuseRequest(*refused);
    }
    else {
      scale.acceptRequest();
      rotation.acceptRequest();
    }
    changed = inputs.readAny();
  }
}

std::optional<std::string> RotationAndScalingTable::loadTable() {
  if(auto refused = computeTable()) return refused;
  if(auto refused = table.writeToFirmware(tableLock, BufferedTable<double>::DataWrite::destructive, logSource)) {
    return refused;
  }
  _appliedScale = scale.value();
  _appliedRotation = rotation.value();
  if(!errorMessage.value().empty()) {
    errorMessage = "";
    errorMessage.write();
  }
  return std::nullopt;
}

void RotationAndScalingTable::setBack(const Corvane::TransferElementID& changed) {
  const bool isScale = changed == scale.getId();
  if(!isScale && changed != rotation.getId()) return;
  auto& input = isScale ? scale : rotation;
  const auto& applied = isScale ? _appliedScale : _appliedRotation;
  if(applied.size() != input.size()) return;
  input.setBack(applied, errorMessage.value());
}

std::optional<std::string> RotationAndScalingTable::computeTable() {
  auto unfit = TableNumerics::firstUnfitElement(scale.value(), "scale");
  if(!unfit) unfit = TableNumerics::firstUnfitElement(rotation.value(), "rotation");
  if(unfit) {
    auto text = "Table " + table.path() + " refused: " + *unfit + "; the firmware keeps the last table";
    logger(Corvane::Logger::Severity::warning, logSource) << text;
    return text;
  }
  for(std::uint32_t i = 0; i < pulseLength; ++i) {
    const double angle = std::numbers::pi * rotation[i] / 180.0;
    table.I[i] = std::cos(angle) * scale[i];
    table.Q[i] = std::sin(angle) * scale[i];
  }
  return std::nullopt;
}
