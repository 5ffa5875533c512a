// The range that a module's rules hold a setting to, stated for the control system's readers (the
// display and control limits of Channel Access). Each end is a fixed number or the value of another
// variable: a limit setting that bounds this one (a set-point amplitude by its operational limit).
//
// Stating a range decides nothing: the module's rules (UserInputValidator, write checks, acceptOnly)
// decide every write as before; the range only tells readers what those rules hold. State it beside
// the rule it describes (AccessorBase::stateRange()), so that both stay in step.
#pragma once

#include <optional>
#include <string>

namespace Corvane {

  namespace detail {
    struct AccessorNode;
  } // namespace detail

  class StatedRange {
   public:
    /// One end: a number, or the value of the variable an accessor is connected to.
    class End {
     public:
      End(double number) : _number(number) {}
      template<class Accessor>
        requires requires(const Accessor& a) { a.accessorNode(); }
      End(const Accessor& bound) : _bound(bound.accessorNode()) {}

      bool isFixed() const { return _bound == nullptr; }
      /// The number of a fixed end.
      double number() const { return _number; }
      /// The absolute path of the bounding variable (empty for a fixed end); known once the accessor's
      /// owner is in place, so ask it after the application is initialised.
      std::string path() const;

     private:
      double _number{0};
      const detail::AccessorNode* _bound{nullptr};
    };

    static StatedRange between(End lowest, End highest) { return StatedRange(lowest, highest); }
    static StatedRange atLeast(End lowest) { return StatedRange(lowest, std::nullopt); }
    static StatedRange atMost(End highest) { return StatedRange(std::nullopt, highest); }

    /// Either end may be open (no bound that side).
    const std::optional<End>& lowest() const { return _lowest; }
    const std::optional<End>& highest() const { return _highest; }

   private:
    StatedRange(std::optional<End> lowest, std::optional<End> highest)
    : _lowest(std::move(lowest)), _highest(std::move(highest)) {}

    std::optional<End> _lowest;
    std::optional<End> _highest;
  };

} // namespace Corvane
