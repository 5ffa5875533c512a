/*
 * Lays out the coefficients by a flat index k, five per matrix element (two A, three B), over poll
 * inputs, the Actual group and the firmware's A and B float arrays. mainLoop publishes the Actual
 * values once at start, then on each write of apply copies the inputs into Actual and publishes
 * them. A value that is not a finite single-precision number refuses the whole set: unfit inputs
 * are set back and message says why, while an accepted set empties it.
 */
#include "controller/ControllerCoefficients.h"

#include "common/TableNumerics.h"

#include <span>
#include <sstream>

namespace {

  constexpr const char* matrixElements[] = {"11", "12", "21", "22"};
  // k / perElement picks the matrix element and k % perElement the coefficient within it.
  constexpr std::size_t perElement = 5; // A_1, A_2, B_0, B_1, B_2
  constexpr std::size_t aCoefficients = 2;
  constexpr std::size_t bCoefficients = 3;

  std::array<Corvane::ScalarAccessor<double>, ControllerCoefficients::nCoefficients> coefficientInputs(
      Corvane::Module* owner) {
    std::array<Corvane::ScalarAccessor<double>, ControllerCoefficients::nCoefficients> inputs;
    for(std::size_t k = 0; k < inputs.size(); ++k) {
      inputs[k] = Corvane::ScalarAccessor<double>(owner, ControllerCoefficients::coefficientName(k),
          Corvane::VariableDirection{Corvane::VariableDirection::consuming, true}, "", Corvane::UpdateMode::poll,
          ControllerCoefficients::coefficientDescription(k), {});
    }
    return inputs;
  }

  template<class Accessor>
  std::array<Accessor, ControllerCoefficients::nCoefficients> coefficientAccessors(Corvane::Module* owner) {
    std::array<Accessor, ControllerCoefficients::nCoefficients> accessors;
    for(std::size_t k = 0; k < accessors.size(); ++k) {
      accessors[k] = Accessor(owner, ControllerCoefficients::coefficientName(k), "",
          ControllerCoefficients::coefficientDescription(k), {});
    }
    return accessors;
  }

  std::array<Corvane::ArrayOutput<float>, ControllerCoefficients::nArrays> firmwareAccessors(Corvane::Module* owner) {
    std::array<Corvane::ArrayOutput<float>, ControllerCoefficients::nArrays> arrays;
    for(std::size_t e = 0; e < std::size(matrixElements); ++e) {
      // Arrays alternate: A of element e at index 2e with two entries, B at 2e + 1 with three, the
      // layout placeOf() returns.
      const std::string a = std::string("A") + matrixElements[e];
      const std::string b = std::string("B") + matrixElements[e];
      arrays[2 * e] = Corvane::ArrayOutput<float>(owner, a, "", aCoefficients, "Coefficients " + a, {});
      arrays[2 * e + 1] = Corvane::ArrayOutput<float>(owner, b, "", bCoefficients, "Coefficients " + b, {});
    }
    return arrays;
  }

} // namespace

std::string ControllerCoefficients::coefficientName(std::size_t k) {
  const auto place = placeOf(k);
  // A arrays have even indices; A names count from 1 and B names from 0, e.g. k = 1 gives A11_2
  // and k = 7 gives B12_0.
  const bool isA = place.array % 2 == 0;
  const auto index = isA ? place.element + 1 : place.element;
  return std::string(isA ? "A" : "B") + matrixElements[k / perElement] + "_" + std::to_string(index);
}

std::string ControllerCoefficients::coefficientDescription(std::size_t k) {
  auto name = coefficientName(k);
  const auto underscore = name.find('_');
  // e.g. A11_2 becomes "Coefficient A11[2]": the bracket holds the name's index, not the array
  // element.
  return "Coefficient " + name.substr(0, underscore) + "[" + name.substr(underscore + 1) + "]";
}

ControllerCoefficients::Place ControllerCoefficients::placeOf(std::size_t k) {
  const std::size_t element = k / perElement;
  const std::size_t j = k % perElement;
  // e.g. k = 7: element 1, j = 2, which is not below 2, so array 3, element 0.
  if(j < aCoefficients) return {2 * element, j};
  return {2 * element + 1, j - aCoefficients};
}

ControllerCoefficients::Actual::Actual(Corvane::Module* owner, const std::string& name,
    const std::string& description, const std::unordered_set<std::string>& tags)
: Corvane::VariableGroup(owner, name, description, tags),
  values(coefficientAccessors<Corvane::ScalarPushInputWB<double>>(this)) {}

ControllerCoefficients::ControllerCoefficients(Corvane::Module* owner, const std::string& name,
    const std::string& description, const std::unordered_set<std::string>& tags)
: Corvane::ApplicationModule(owner, name, description, tags),
  coefficients(coefficientInputs(this)),
  apply(this, "apply", "", "Parameters are applied when this variable is written to", {Corvane::Tags::command}),
  actual(this, "Actual", "Actual parameters as they were set on the last 'apply' action",
      {Corvane::Tags::applicationWritesOnly}),
  firmwareArrays(firmwareAccessors(this)), valid(this, "valid", "", "Flag if coefficients are valid", {}),
  message(this, "message", "", "Why the last apply or the restored set was refused; empty after an accepted one", {}) {}

void ControllerCoefficients::mainLoop() {
  auto group = readAnyGroup();

  // The Actual values at start are checked like an apply; when they are refused nothing goes to
  // the board and valid is not written.
  std::array<double, nCoefficients> restored;
  for(std::size_t k = 0; k < nCoefficients; ++k) restored[k] = actual.values[k];
  if(const auto unfit = firstUnfitValue(restored)) {
    const auto reason =
        "the restored coefficients are not loaded, " + *unfit + "; the board keeps the coefficients it holds";
    logger(Corvane::Logger::Severity::warning) << getName() << ": " << reason;
    message.setAndWrite(reason);
  }
  else {
    publishActual();
    message.setAndWrite("");
  }

  while(true) {
    // "Actual" is the module's own record, which nobody else writes: only "apply" asks for work
    if(group.readAny() != apply.getId()) continue;
    std::array<double, nCoefficients> requested;
    for(std::size_t k = 0; k < nCoefficients; ++k) requested[k] = coefficients[k];
    // One unfit value refuses the whole set, so the board never gets a mix of old and new
    // coefficients.
    if(const auto unfit = firstUnfitValue(requested)) {
      refuseApply(requested, *unfit);
      continue;
    }
    // Actual changes only after the check, so a refused apply leaves it holding the previous set.
    for(std::size_t k = 0; k < nCoefficients; ++k) actual.values[k] = requested[k];
    publishActual();
    message.setAndWrite("");
  }
}

void ControllerCoefficients::publishActual() {
  for(std::size_t k = 0; k < nCoefficients; ++k) {
    const auto place = placeOf(k);
    // Each value has passed the finite single-precision check, so the conversion to float rounds
    // but cannot overflow.
    firmwareArrays[place.array][place.element] = static_cast<float>(static_cast<double>(actual.values[k]));
  }
  // valid reads false while the arrays change and turns true only after the arrays and Actual have
  // been written.
  valid.setAndWrite(false);
  // the arrays, "valid" (still false) and the mirror in one pass; the edited inputs are not written back
  for(auto& array : firmwareArrays) array.write();
  valid.write();
  actual.writeAll(true);
  valid.setAndWrite(true);
}

void ControllerCoefficients::refuseApply(const std::array<double, nCoefficients>& requested, const std::string& unfit) {
  std::ostringstream setBack;
  for(std::size_t k = 0; k < nCoefficients; ++k) {
    // A single-element span: a result means this coefficient itself is unfit, so only such
    // coefficients are set back to their Actual value.
    if(!TableNumerics::firstUnfitIndex(std::span<const double>(&requested[k], 1))) continue;
    coefficients[k].setAndWrite(actual.values[k]);
    // tellp() is 0 before the first entry, so commas go only between entries.
    setBack << (setBack.tellp() > 0 ? ", " : "") << coefficientName(k) << " set back to "
            << static_cast<double>(actual.values[k]);
  }
  const auto reason = "apply refused, " + unfit + " (not a finite single-precision value); the last applied "
                      "coefficients stay in the board (" + setBack.str() + ")";
  logger(Corvane::Logger::Severity::warning) << getName() << ": " << reason;
  message.setAndWrite(reason);
}

std::optional<std::string> ControllerCoefficients::firstUnfitValue(const std::array<double, nCoefficients>& values) {
  // The lowest unfit index names the coefficient, e.g. "B21_0 is inf".
  const auto unfit = TableNumerics::firstUnfitIndex(values);
  if(!unfit) return std::nullopt;
  std::ostringstream text;
  text << coefficientName(*unfit) << " is " << values[*unfit];
  return text.str();
}
