#include "common/RotationParameter.h"

#include "common/TableNumerics.h"

#include <llrf/RotationTables.h>

#include <Corvane/Logger.h>
#include <Corvane/UserInputValidator.h>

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
    // the identity rotation until a scale is restored or written: a scale of 0 would silence the signal
    input.scale.startsAt(startScale);
    input.angle.startsAt(startAngle);
    // an operator's scale or angle is in force only once its tables are
    input.scale.decideRequests();
    input.angle.decideRequests();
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

    /// Why no tables come of `inputs` (invalid, or beyond the registers of `output`), or nullopt.
    std::optional<std::string> refusalOf(const RotationParameter::Output& output, const RotationInputs& inputs) {
      auto tables = computeRotationTables(inputs);
      if(!tables) return tables.error();
      if(auto beyond = registerRefusal(output, tables.value())) return "tables refused: " + *beyond;
      return std::nullopt;
    }

    /// The scale and angle that values found at start keep when their tables are refused (`reason`): the one that
    /// breaks them gives way to its start value where the other alone keeps them valid, else both do.
    struct GiveWay {
      double scale, angle;
      std::string reason;
    };
    std::optional<GiveWay> giveWayAtStart(const RotationParameter::Output& output, RotationInputs found) {
      auto refusal = refusalOf(output, found);
      if(!refusal) return std::nullopt;
      auto with = [&](double scale, double angle) {
        auto inputs = found;
        inputs.scale = scale;
        inputs.angle = angle;
        return !refusalOf(output, inputs);
      };
      using Module = RotationParameter;
      if(with(Module::startScale, found.angle)) return GiveWay{Module::startScale, found.angle, *refusal};
      if(with(found.scale, Module::startAngle)) return GiveWay{found.scale, Module::startAngle, *refusal};
      if(with(Module::startScale, Module::startAngle)) return GiveWay{Module::startScale, Module::startAngle, *refusal};
      // not this module's values: the cascades break the tables, which the first update refuses
      return std::nullopt;
    }

  } // namespace

  void RotationParameter::decideStartValues() {
    // the values found, where all of them are known before anything runs (not a cascade that a module feeds)
    bool known = true;
    auto take = [&known](auto& value) {
      auto start = value.startValue();
      if(start) value = *start;
      known = known && start.has_value();
    };
    take(input.scale);
    take(input.angle);
    auto takeCascade = [&](CascadeInput& cascade) {
      take(cascade.enable);
      take(cascade.values.scale);
      take(cascade.values.angle);
    };
    if(firstCascadeInUse) takeCascade(firstCascade);
    if(secondCascadeInUse) takeCascade(secondCascade);
    if(!known) return;
    const auto decided = giveWayAtStart(output, currentInputs(*this));
    if(!decided) return;
    for(auto [value, kept] : {std::pair{&input.scale, decided->scale}, std::pair{&input.angle, decided->angle}}) {
      if(value->value() == kept) continue;
      Corvane::UserInputValidator::warnGaveWay(value->getName(), value->value(), kept, decided->reason);
      value->startWith(kept);
    }
  }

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
        input.scale.acceptRequest();
        input.angle.acceptRequest();
        return;
      }
      const auto reason = (beyond ? "tables refused: " + *beyond : tables.error()) + "; the last valid tables stay";
      logger(Corvane::Logger::Severity::warning) << getQualifiedName() << ": " << reason;
      for(auto* value : {&input.scale, &input.angle}) {
        const double kept = value == &input.scale ? lastValid.scale : lastValid.angle;
        if(value->value() != kept) value->setBack(kept, reason);
        value->refuseRequest(reason); // a request of the value in force, refused with the other
      }
      auto fallback = computeRotationTables(lastValid);
      if(fallback && !registerRefusal(output, fallback.value())) publish(fallback.value());
    };

    // At start there is no valid value to return to: found values whose tables are refused give way to the start
    // values (the restored ones were decided before anything ran, unless a module feeds a cascade).
    if(auto decided = giveWayAtStart(output, currentInputs(*this))) {
      for(auto [value, kept] : {std::pair{&input.scale, decided->scale}, std::pair{&input.angle, decided->angle}}) {
        if(value->value() == kept) continue;
        Corvane::UserInputValidator::warnGaveWay(value->getName(), value->value(), kept, decided->reason);
        value->setBack(kept, decided->reason);
      }
    }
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
