#include "common/RotationParameter.h"

#include "common/TableNumerics.h"

#include <llrf/RotationTables.h>

#include <Corvane/Logger.h>

#include <optional>
#include <string>
#include <utility>

namespace llrf {

  RotationParameter::RotationParameter(Corvane::Module* owner, const std::string& name, const std::string& description,
      const Options& options)
  : Corvane::ApplicationModule(owner, name, description, {}), tableSize(options.tableSize),
    phaseStep(options.phaseStep), sinSign(options.sinSign), input(this, ".", ""), output(this, ".", "", tableSize) {
    if(tableSize > 1) {
      // ADC channel calibrations: one common calibration shared by all channels, and a cascade
      buildCascade(firstCascade, "CommonCalibration",
          "Common calibration for all ADC channels where CommonCalibration/enable has been set", {"DAQ"},
          "/Configuration/CommonCalibration");
      firstCascadeInUse = true;
      buildCascade(secondCascade, "Cascade", "Cascaded rotation/scaling", {"DAQ"}, ".");
      secondCascadeInUse = true;
    }
    else if(options.cascade) {
      buildCascade(firstCascade, "CascadeInputOVC", "CascadeInput for OVC algorithm", {"DAQ"}, ".");
      firstCascadeInUse = true;
      buildCascade(secondCascade, "CascadeInputAutomation", "CascadeInput for Automation", {}, ".");
      secondCascadeInUse = true;
    }
    // a scale or angle beyond single precision gives no tables: refused at the write already
    input.scale.acceptOnly(TableNumerics::singlePrecisionRange("the rotation's scale"));
    input.angle.acceptOnly(TableNumerics::singlePrecisionRange("the rotation's angle"));
    for(auto* cascade : {&firstCascade, &secondCascade}) {
      cascade->values.scale.acceptOnly(TableNumerics::singlePrecisionRange("the cascaded rotation's scale"));
      cascade->values.angle.acceptOnly(TableNumerics::singlePrecisionRange("the cascaded rotation's angle"));
    }
  }

  void RotationParameter::buildCascade(CascadeInput& target, const std::string& name, const std::string& description,
      const std::unordered_set<std::string>& tags, const std::string& valuesName) {
    target = CascadeInput(this, name, description, tags);
    target.values = CascadeInput::Values(&target, valuesName, "");
  }

  namespace {

    RotationInputs currentInputs(const RotationParameter& module) {
      RotationInputs in;
      in.scale = module.input.scale;
      in.angle = module.input.angle;
      in.tableSize = module.tableSize;
      in.phaseStep = module.phaseStep;
      in.sinSign = module.sinSign;
      auto add = [&](const RotationParameter::CascadeInput& c) {
        in.cascades.push_back(RotationCascade{c.values.scale, c.values.angle, c.enable != 0});
      };
      if(module.firstCascadeInUse) add(module.firstCascade);
      if(module.secondCascadeInUse) add(module.secondCascade);
      return in;
    }

    /// Why `tables` cannot go to the registers of `output` (they would hold an entry saturated), or nullopt.
    std::optional<std::string> registerRefusal(const RotationParameter::Output& output, const RotationTables& tables) {
      using TableNumerics::rangeRefusal;
      if(auto beyond = rangeRefusal(tables.sine, output.sineTable.consumerRanges(), "sineTable")) return beyond;
      return rangeRefusal(tables.cosine, output.cosineTable.consumerRanges(), "cosineTable");
    }

  } // namespace

  void RotationParameter::mainLoop() {
    // Until valid inputs arrive the tables stay zero: no drive rather than an arbitrary one.
    RotationInputs lastValid = currentInputs(*this);
    lastValid.scale = 0.0;
    lastValid.angle = 0.0;
    for(auto& c : lastValid.cascades) c = RotationCascade{};

    auto publish = [&](const RotationTables& tables) {
      output.cosineTable = tables.cosine;
      output.sineTable = tables.sine;
      output.sineTable.write();
      output.cosineTable.write();
    };

    // Takes the inputs as they stand, or returns the write-back inputs to the last valid values.
    auto update = [&] {
      auto candidate = currentInputs(*this);
      auto tables = computeRotationTables(candidate);
      // tables the board's registers would hold saturated are refused like invalid inputs
      auto beyond = tables ? registerRefusal(output, tables.value()) : std::nullopt;
      if(tables && !beyond) {
        lastValid = std::move(candidate);
        publish(tables.value());
        return;
      }
      const auto reason = (beyond ? "tables refused: " + *beyond : tables.error()) + "; the last valid tables stay";
      logger(Corvane::Logger::Severity::warning) << getQualifiedName() << ": " << reason;
      for(auto* value : {&input.scale, &input.angle}) {
        const double kept = value == &input.scale ? lastValid.scale : lastValid.angle;
        if(value->value() == kept) continue;
        value->setBack(kept, reason);
      }
      auto fallback = computeRotationTables(lastValid);
      if(fallback && !registerRefusal(output, fallback.value())) publish(fallback.value());
    };

    auto group = readAnyGroup();
    update();
    while(true) {
      auto id = group.readAny();
      if(id == input.performPhaseRotation.getId()) {
        // the rotation turns the angle in force: a value that another writer sent and this module has not
        // read yet is rotated too, not overwritten
        std::string refusal;
        input.angle.writeRebased([&](double angle) -> std::optional<double> {
          auto rotated = applyPhaseRotation(angle, input.performPhaseRotation);
          if(rotated) return rotated.value();
          refusal = rotated.error();
          return std::nullopt;
        });
        if(!refusal.empty()) {
          logger(Corvane::Logger::Severity::warning) << getQualifiedName() << ": " << refusal;
          continue;
        }
      }
      update();
    }
  }

} // namespace llrf
