// llrf::RotationParameter: the rotation/scaling module. It turns a scaling factor and a rotation
// angle, optionally combined with cascaded scale/angle inputs, into sine and cosine tables for
// the firmware (the sine table is the imaginary part, the cosine table the real part). The
// formulas come from the signal helpers (llrf/RotationTables.h); this class fixes the module's
// variables, which other modules and the boards reach by path.
//
// Sign convention, one for the whole station: the tables are the complex factor
// scale e^(i angle) (cosine + i sine) by which the firmware multiplies the signal, so a positive
// angle (of the module, of an enabled cascade input or of a performPhaseRotation command) turns
// the signal and the measured phase positively, whatever sinSign. This is what the output vector
// correction, the automation's output correction and the phase setter rely on for the
// controller's output and vector-sum calibrations, and what the ADC channels' calibrations do to
// the detected phase. sinSign only gives the direction of the tables' phase progression
// (k phaseStep, an ADC channel's detection kernel cos(k phaseStep) + i sinSign sin(k phaseStep));
// with one element and phaseStep 0, as in the controller's calibrations, it plays no part.
//
// Inputs that give a table the board's register cannot hold (an entry beyond its fixed-point range, which
// it would hold saturated) are refused like invalid ones: a warning names the table, how many entries and
// the largest, scale and angle return to their last valid values (written back) and the last valid tables stay.
// A scale or angle restored at start that gives refused tables has no last valid value: it gives way to its start
// value, scale 1 and angle 0 (the rotation that passes the signal unchanged; a scale of 0 would silence it), only
// the one that breaks the tables where the other alone keeps them valid, with the warning of every refused restored
// value ("<path> <found> replaced by its default <kept>: <reason>"). Where the start values of every input are known
// before anything runs, this is decided before any reader receives them (decideStartValues()). Scale and angle state
// these start values (ScalarAccessor::startsAt()): a station started without a saved scale, or with one that a write
// would be refused for (beyond single precision, NaN), starts with the scale 1, not 0.
//
// Variables, relative to the module's directory:
//   scale, angle (double, write-back, tag "DAQ"), performPhaseRotation (double, deg: a command,
//   tagged as such, that rotates the angle by the received value), sineTable, cosineTable
//   (float[tableSize]). A rotation turns the angle in force (writeRebased): an angle that another
//   writer (the output vector correction, an operator) sent and this module has not read yet is
//   turned too, so every rotation and every such write takes effect, in whatever order they come.
// Cascade inputs, each "enable" (int32) beside its values "scale" and "angle" (double):
//   table size > 1:  "CommonCalibration" (values at "/Configuration/CommonCalibration", shared
//                    by all such modules) and "Cascade"; both tagged "DAQ"
//   else with flag:  "CascadeInputOVC" (tag "DAQ") and "CascadeInputAutomation"
//   else:            none
//
// One task, the module's own (a fiber on its execution group's worker thread); no lock.
#pragma once

#include <Corvane/ApplicationModule.h>
#include <Corvane/ArrayAccessor.h>
#include <Corvane/ScalarAccessor.h>
#include <Corvane/VariableTags.h>

#include <cstdint>
#include <string>
#include <unordered_set>

namespace llrf {

  class RotationParameter : public Corvane::ApplicationModule {
   public:
    /// The tables' layout and the cascade inputs (see above).
    struct Options {
      /// Elements of each table.
      std::uint32_t tableSize{1};
      /// Phase progression from one element to the next, degrees.
      double phaseStep{0.0};
      /// Direction of the phase progression, 1 or -1.
      double sinSign{-1.0};
      /// With one element: the cascade inputs of the output vector correction and of the automation.
      bool cascade{false};
    };

    RotationParameter(
        Corvane::Module* owner, const std::string& name, const std::string& description, const Options& options);

    class Input : public Corvane::VariableGroup {
     public:
      using Corvane::VariableGroup::VariableGroup;
      Input() = default;

      Corvane::ScalarPushInputWB<double> scale{this, "scale", "", "Scaling factor", {"DAQ"}};
      Corvane::ScalarPushInputWB<double> angle{this, "angle", "deg", "Rotation angle", {"DAQ"}};
      Corvane::ScalarPushInput<double> performPhaseRotation{this, "performPhaseRotation", "deg",
          "Command: Rotate all setpoint phases by the received value", {Corvane::Tags::command}};
    };

    /// One cascaded scale/angle input. Default-constructed it belongs to no module.
    class CascadeInput : public Corvane::VariableGroup {
     public:
      using Corvane::VariableGroup::VariableGroup;
      CascadeInput() = default;

      class Values : public Corvane::VariableGroup {
       public:
        using Corvane::VariableGroup::VariableGroup;
        Values() = default;

        Corvane::ScalarPushInput<double> scale{this, "scale", "", "Scaling factor", {}};
        Corvane::ScalarPushInput<double> angle{this, "angle", "deg", "Rotation angle", {}};
      };

      Corvane::ScalarPushInput<std::int32_t> enable{this, "enable", "", "Enable the cascaded scaling and rotation", {}};
      Values values;
    };

    class Output : public Corvane::VariableGroup {
     public:
      Output(Corvane::Module* owner, const std::string& name, const std::string& description, std::uint32_t tableSize)
      : Corvane::VariableGroup(owner, name, description), tableSize(tableSize) {}

      std::uint32_t tableSize{0};
      Corvane::ArrayOutput<float> sineTable{this, "sineTable", "", tableSize, "Imaginary part / sine table", {}};
      Corvane::ArrayOutput<float> cosineTable{this, "cosineTable", "", tableSize, "Real part / cosine table", {}};
    };

    std::uint32_t tableSize;
    double phaseStep;
    double sinSign;
    Input input;
    CascadeInput firstCascade;
    CascadeInput secondCascade;
    bool firstCascadeInUse{false};
    bool secondCascadeInUse{false};
    Output output;

    /// The start values that a refused restored scale and angle give way to: the identity rotation.
    static constexpr double startScale = 1.0;
    static constexpr double startAngle = 0.0;

    void decideStartValues() override;
    void mainLoop() override;

   private:
    /// Replaces the ownerless placeholder `target` by a cascade input named `name`.
    void buildCascade(CascadeInput& target, const std::string& name, const std::string& description,
        const std::unordered_set<std::string>& tags, const std::string& valuesName);
  };

} // namespace llrf
