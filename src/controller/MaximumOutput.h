// The feedback controller's output limit: the operator's "maximumOutput" goes unchanged to the board's limits
// in I and Q, when both limit registers can hold it. A value they cannot hold is refused: the limits keep the
// last accepted value, "maximumOutput" returns to it (written back), and the reason is logged as a warning and
// published on "errorMessage" until the next accepted value. A value found at start that they cannot hold gives
// way to the start value 0, which goes to the limits.
//
// One task, the module's own (a fiber on its execution group's worker thread); no lock.
#pragma once

#include <Corvane/AggregatableMessage.h>
#include <Corvane/ApplicationModule.h>
#include <Corvane/ScalarAccessor.h>

#include <cstdint>
#include <optional>
#include <string>

class MaximumOutput : public Corvane::ApplicationModule {
 public:
  using Corvane::ApplicationModule::ApplicationModule;
  MaximumOutput() = default;

  /// Clears "errorMessage".
  void prepare() override;
  void mainLoop() override;

  Corvane::ScalarPushInputWB<std::int32_t> maximumOutput{
      this, "maximumOutput", "digits", "Maxmimum controller output in I and Q", {"DAQ"}};
  Corvane::ScalarOutput<std::int32_t> limitI{this, "limitI", "digits", "Maxmimum controller output in I", {}};
  Corvane::ScalarOutput<std::int32_t> limitQ{this, "limitQ", "digits", "Maxmimum controller output in Q", {}};
  Corvane::AggregatableMessage errorMessage{
      this, "errorMessage", "", "Why the last maximumOutput was refused; empty once one is accepted"};

 private:
  /// Why `value` cannot go to the limit registers; nullopt when both hold it.
  std::optional<std::string> refusalOf(std::int32_t value) const;
  void refuse(std::int32_t written, const std::string& rule);

  /// The limit of a station without a setting; a refused value found at start gives way to it.
  static constexpr std::int32_t startValue = 0;
  std::optional<std::int32_t> _accepted;
};
