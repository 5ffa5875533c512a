// Checks operator input of one module against rules and puts rejected values back.
//
// A rule is a message, a predicate without arguments and the inputs it watches. `validate(id)`
// checks the rules that watch the input with that id, or every rule for an empty id (the first
// check at start).
//
// At run time, for each failing rule the error function gets the rule's message and every input of the
// rule returns to its last accepted value, or to its fallback when it has none yet. An input with
// write-back sends the restored value back (the control system and every other reader then see it; the
// module's own read-any group is never woken by it); other inputs are restored in the module only. With
// neither an accepted value nor a fallback the value is kept and only reported. A value of a write-back
// input replaced by its fallback is also logged as a warning naming the input, the value and the
// fallback, so that a default never silently takes the place of a setting. A restored value may break a
// rule checked before it; the rules are checked again until nothing changes (each message is reported
// once per call).
//
// The first check holds the values found at start (restored from the settings file) to the same rules as
// a write, and lets only the value that broke a rule give way, to its start value: its fallback (or its
// last accepted value, when the check runs again). It goes through the inputs that have one, in the order
// their fallbacks were first set; an input whose found value breaks a rule that its start value alone
// makes hold (every other input as found, or as already put back) gives way: it keeps its start value, is
// sent back like a restore, and a warning names the input, the found value, the value kept and the rule.
// A rule on that input alone puts it back whenever it fails, as a write would be. A rule that no input
// breaks alone (two found values together, or an input without fallback) then puts its inputs back one at
// a time, in that order, until it holds, or all of them when it does not (as a write would be set back).
// A limit's fallback is therefore its most restrictive value, never one that the value it limits would
// pass (a limit that gives way to the value it limits would limit nothing), and every input that may give
// way needs a fallback that satisfies the rules together with the others' fallbacks. The order decides
// between two inputs of which either could give way: set the fallback of the one that should give way
// first. A limit (setLimitFallback) gives way only to a rule whose other inputs with a fallback are
// limits too: never to the value it limits. An input without a fallback keeps its found value at the first
// check and never gives way; a rule that still fails is reported and its inputs are not accepted.
//
// The first check can also run before any value is sent (decideStartValues(), from Module::decideStartValues()): on
// the start values of the inputs, each found value that breaks a rule alone gives way there, and the value kept
// becomes what every reader of the setting starts with, so that no other module, register or table computes with a
// value that is then set back. Values that break a rule only together give way there too where every input of the
// rule has a fallback of this validator (the module alone decides which gives way); only what the rule needs gives
// way: a found value that holds with the others as decided stays. Other rules are left to the first check.
// Until then a found value that this module has not taken there (every rule on it judged and holding; a module
// that checks a value after its rules, a register, clears AccessorNode::startValueTaken of it after
// decideStartValues()) is a request to it, as a client's write is (ControlSystem::sendInitialValues()): the input's
// fallback is in force for every reader meanwhile, and the found value goes into force only once every module that
// decides about it accepted it.
//
// Requests. A rule that watches an input with write-back makes the module decide about the control
// system's writes to it (AccessorBase::decideRequests()): a write reaches the module as a request, which
// the validator judges when the module validates it. A request that breaks a rule is refused with the
// rule's message and returns to the value in force (which travels with the request, never to a history
// of the validator's own); nothing is written back, the value in force stays. Only while the validator has
// accepted nothing yet (the value found at start broke the rules, and so did its fallback then) does a refused
// request return to the fallback instead, which is written back as the value in force. A request that passes is
// accepted, and goes into force once every other deciding module accepted it too; a module that checks
// more after the rules (a table computed from the value) holds its verdicts (holdVerdicts()) and states
// them with accept() or refuse() once it knows. Values that other modules wrote (not requests) are
// restored to the last accepted value, and the restored value is sent back as before.
// A restored value that is refused or sent back carries the messages of the rules it broke as its
// reason (AccessorBase::explainSetBack): the answer to the control system's write shows them.
// Afterwards the changed input (at the first check: every input of a rule that holds) is
// accepted unless a rule on it still fails; the validator keeps a short history per input.
//
// Inputs read by a predicate but not listed in the rule are not watched: their changes never
// reject anything. A rule that should only guard changes (not the value found at start) can ask
// `lastAcceptedValue()`: at the first check no value has been accepted yet.
//
// Used by one module thread only (rules are usually registered in prepare()), and before the tasks start by the
// application's thread (decideStartValues()). A predicate that
// throws is a programming error: validate() throws logic_error naming the rule's message.
#pragma once

#include "Corvane/Exception.h"
#include "Corvane/ScalarAccessor.h"
#include "Corvane/TransferElementID.h"
#include "Corvane/VersionNumber.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace Corvane {

  class UserInputValidator {
   public:
    using ErrorFunction = std::function<void(const std::string&)>;

    /// Number of accepted values kept per input.
    static constexpr std::size_t historyLength = 8;

    UserInputValidator() = default;
    UserInputValidator(UserInputValidator&&) noexcept = default;
    UserInputValidator& operator=(UserInputValidator&&) noexcept = default;
    UserInputValidator(const UserInputValidator&) = delete;
    UserInputValidator& operator=(const UserInputValidator&) = delete;

    /// Receives the message of every failing rule. Without one, messages go to the logger as
    /// warnings with the source "UserInputValidator".
    void setErrorFunction(ErrorFunction function) { _errorFunction = std::move(function); }

    /// The value an input returns to when a rule fails before any value was accepted, and its start value
    /// at the first check, which goes through the inputs in the order of their first fallback. May be changed at
    /// any time; the next restore uses the new value.
    template<class T>
    void setFallback(ScalarAccessor<T>& input, const std::type_identity_t<T>& value) {
      const auto index = indexOf(input);
      if(std::find(_replayOrder.begin(), _replayOrder.end(), index) == _replayOrder.end()) {
        _replayOrder.push_back(index);
      }
      static_cast<TypedVariable<T>&>(*_variables[index]).fallback = value;
      // what a restored setting's readers see in force until the deciding modules judged it
      auto start = std::make_shared<ControlSystemValue<T>>();
      start->data.assign(1, value);
      input.accessorNode()->startFallback = std::shared_ptr<const ControlSystemValue<T>>(std::move(start));
    }

    /// The fallback of an input that limits others or decides which rules apply to them (a limit, a sampling
    /// frequency, a function selector): at the first check it does not give way to a rule that another input
    /// with a plain fallback could satisfy by giving way (see the top of this file).
    template<class T>
    void setLimitFallback(ScalarAccessor<T>& input, const std::type_identity_t<T>& value) {
      setFallback(input, value);
      _variables[indexOf(input)]->isLimit = true;
    }

    /// Adds a rule on one or more inputs (push or poll, with or without write-back).
    template<class Predicate, class... Inputs>
    void add(const std::string& message, Predicate&& predicate, Inputs&... inputs) {
      static_assert(sizeof...(Inputs) > 0, "a rule watches at least one input");
      Rule rule{message, std::function<bool()>(std::forward<Predicate>(predicate)), {}};
      (rule.variables.push_back(indexOf(inputs)), ...);
      _rules.push_back(std::move(rule));
    }

    /// Checks the rules watching `changed` (all rules when it is empty) and restores what fails.
    /// Returns true when a value was restored or replaced by its fallback.
    bool validate(const TransferElementID& changed);

    /// validate() accepts nothing any more: the module states its verdict on each change with accept() or
    /// refuse() once it has checked what the rules cannot (a table computed from the value). Call before
    /// the first validate().
    void holdVerdicts() { _holdVerdicts = true; }
    /// Accepts the change of `changed` that validate() passed (with holdVerdicts()): its request, if it
    /// was one, is taken. Does nothing for an input the validator does not know. An empty id accepts what the
    /// first check passed (the values the module started with, a request among them).
    void accept(const TransferElementID& changed);
    /// Refuses every request that an input holds undecided, for `reason` (with holdVerdicts(): the module found
    /// after the first check that it cannot use what it started with); the inputs return to the values in force.
    void refuseOpenRequests(const std::string& reason);

    /// The first check before any value is sent (Module::decideStartValues()): puts every input's start value
    /// (ScalarAccessor::startValue(): a restored setting, a configuration value, a start value a module announced) in
    /// place and lets each found value that breaks a rule alone give way as the first check does (see the top of this
    /// file: its start value alone makes the rule hold), judging only the rules whose inputs all have a start value.
    /// The value kept becomes the variable's start value, so that every reader starts with it; the rule's message goes
    /// to the error function and a warning names the input, the found value, the value kept and the rule. Accepts
    /// nothing: the first check judges the values again, finds them as decided, and lets give way what breaks a rule
    /// only together with others. Returns true when a value gave way.
    bool decideStartValues();
    /// Puts every input's start value in place, as decideStartValues() does first: for a module whose fallbacks follow
    /// the values found (set before it calls decideStartValues()). Inputs without a start value keep their value.
    void takeStartValues();

    /// Refuses a change that the rules passed, for a reason the module finds after them (a table
    /// computed from it that the board cannot hold; the module reports the reason and hands it
    /// here too, for the answer to the write): a request is refused and the input returns to the value
    /// in force; another module's value returns to the value accepted before the change, sent back like
    /// a restore. Refusing one change twice (a batch that holds it twice) refuses it once.
    /// Returns false, having restored nothing, when `changed` is empty, no rule watches it, or there
    /// is nothing to return to.
    bool refuse(const TransferElementID& changed, const std::string& reason = {});

    /// Refuses, after the first check, the value found at start that the rules accepted, for a reason the module
    /// finds after them (as refuse(); there is no earlier value to return to): the input `found` gives way to its
    /// fallback, sent back like a restore, and a warning names the input, the found value, the fallback and the
    /// reason. Returns false, having restored nothing, when the validator does not know the input, it has no
    /// fallback, it holds its fallback already, or a value other than the found one was accepted.
    bool refuseFound(const TransferElementID& found, const std::string& reason);

    /// A value as the warnings show it ("-1e+06", "true", a string in quotes).
    template<class T>
    static std::string textOf(const T& value) {
      if constexpr(std::is_same_v<T, std::string>) return "\"" + value + "\"";
      else if constexpr(std::is_same_v<T, Boolean>) return value ? "true" : "false";
      else {
        std::ostringstream text;
        text << +value;
        return text.str();
      }
    }

    /// Logs the warning on a value found at start that gave way to `kept` for a check of the module's own (not a rule
    /// of a validator), in the words of the validator's: "<path> <found> replaced by its default <kept>: <reason>".
    template<class T>
    static void warnGaveWay(const std::string& path, const T& found, const T& kept, const std::string& reason) {
      logGaveWay(path + " " + textOf(found) + " replaced by its default " + textOf(kept) + ": " + reason);
    }

    /// Last accepted value of an input; empty before the first one.
    template<class T>
    std::optional<T> lastAcceptedValue(const ScalarAccessor<T>& input) const {
      auto* v = find<T>(input);
      if(!v || v->history.empty()) return std::nullopt;
      return v->history.back();
    }

    /// Accepted values of an input, oldest first (at most historyLength).
    template<class T>
    std::vector<T> acceptedHistory(const ScalarAccessor<T>& input) const {
      auto* v = find<T>(input);
      if(!v) return {};
      return std::vector<T>(v->history.begin(), v->history.end());
    }

   private:
    struct Variable {
      virtual ~Variable() = default;
      /// Puts the input back to its last accepted value or fallback; true when the value changed.
      virtual bool restore() = 0;
      /// Puts the input back to the value in force of its variable (its last accepted value or fallback where it
      /// has none); true when the value changed.
      virtual bool restoreToValueInForce() = 0;
      /// The value the input holds is a control-system request (decided or not).
      bool holdsRequest() const { return node->heldRequest != nullptr; }
      /// Version of the input's value when the validator last checked or sent back another module's value.
      VersionNumber checkedVersion;
      /// The input holds the value in force of its variable (true where the control system does not take part).
      virtual bool holdsValueInForce() const = 0;
      /// Records the current value as accepted.
      virtual void accept() = 0;
      /// A restore would take the fallback: no value was accepted yet.
      virtual bool restoresToFallback() const = 0;
      /// The current value as text.
      virtual std::string valueText() const = 0;
      /// Takes back the acceptance of the current value and returns to the value accepted before it;
      /// false when the current value is not the last accepted one or none was accepted before it.
      virtual bool takeBackAcceptance() = 0;
      /// Replaces the current value, when it is the only one accepted, by the fallback, accepted in its place;
      /// false when it is not, or there is no fallback or the value is the fallback.
      virtual bool giveWayToFallback() = 0;
      /// Remembers the current value as the one found at the first check; false without a start value.
      virtual bool keepFound() = 0;
      /// The input has a start value: a last accepted value or a fallback.
      virtual bool hasStartValue() const = 0;
      /// Puts the start value (last accepted value or fallback), or the found value, in place.
      virtual void takeStart() = 0;
      virtual void takeFound() = 0;
      /// The found value differs from the start value.
      virtual bool foundDiffers() const = 0;
      /// Puts the variable's start value (before anything is sent) in place; false when it has none.
      virtual bool takeVariableStartValue() = 0;
      /// Makes the current value the variable's start value.
      virtual void startVariableWithValue() = 0;
      detail::AccessorNode* node{nullptr};
      /// Its fallback was set with setLimitFallback.
      bool isLimit{false};
    };

    template<class T>
    struct TypedVariable final : Variable {
      detail::TypedAccessorNode<T>& typedNode() const { return *static_cast<detail::TypedAccessorNode<T>*>(node); }
      T& value() const { return typedNode().writable()[0]; }

      static bool same(const T& a, const T& b) {
        if constexpr(std::is_floating_point_v<T>) return a == b || (std::isnan(a) && std::isnan(b));
        else return a == b;
      }

      bool restore() override {
        const T* target = !history.empty() ? &history.back() : (fallback ? &*fallback : nullptr);
        if(!target || same(value(), *target)) return false;
        value() = *target;
        return true;
      }

      void accept() override {
        if(!history.empty() && same(history.back(), value())) return;
        history.push_back(value());
        if(history.size() > historyLength) history.pop_front();
      }

      bool restoreToValueInForce() override {
        auto inForce = ScalarAccessor<T>::valueOf(valueInForceOf(*node));
        if(!inForce) return restore();
        if(same(value(), *inForce)) return false;
        value() = *inForce;
        return true;
      }

      bool holdsValueInForce() const override {
        auto inForce = ScalarAccessor<T>::valueOf(valueInForceOf(*node));
        return !inForce || same(value(), *inForce);
      }

      bool restoresToFallback() const override { return history.empty() && fallback.has_value(); }

      std::string valueText() const override { return textOf(value()); }

      bool takeBackAcceptance() override {
        if(history.size() < 2 || !same(history.back(), value())) return false;
        history.pop_back();
        value() = history.back();
        return true;
      }

      bool giveWayToFallback() override {
        if(!fallback || history.size() != 1 || !same(history.back(), value()) || same(value(), *fallback)) {
          return false;
        }
        history.clear();
        value() = *fallback;
        history.push_back(value());
        return true;
      }

      const T* startValue() const { return !history.empty() ? &history.back() : (fallback ? &*fallback : nullptr); }

      bool keepFound() override {
        if(!startValue()) return false;
        found = value();
        return true;
      }

      bool hasStartValue() const override { return startValue() != nullptr; }
      void takeStart() override { value() = *startValue(); }
      void takeFound() override { value() = *found; }
      bool foundDiffers() const override { return !same(*found, *startValue()); }

      bool takeVariableStartValue() override {
        auto start = ScalarAccessor<T>::startValueOf(*node);
        if(!start) return false;
        value() = *start;
        return true;
      }

      void startVariableWithValue() override {
        auto start = std::make_shared<ControlSystemValue<T>>();
        start->data.assign(1, value());
        node->startWith(std::shared_ptr<const ControlSystemValue<T>>(std::move(start)));
      }

      std::optional<T> fallback;
      std::deque<T> history;
      std::optional<T> found;
    };

    struct Rule {
      std::string message;
      std::function<bool()> predicate;
      std::vector<std::size_t> variables;
      /// Whether the rule watches the input of index `v`.
      bool watches(std::size_t v) const { return std::find(variables.begin(), variables.end(), v) != variables.end(); }
    };

    /// The first check: lets the found values that break a rule give way (see the top of this file).
    bool replayFirstCheck();

    /// What the first check's give-way passes decided: the inputs that gave way (in order), why, the warnings.
    struct GiveWay {
      std::vector<std::size_t> inputs;
      std::vector<std::string> reasons;
      std::vector<std::string> notes;
      /// Rules reported to the error function already.
      std::vector<bool> reported;
    };
    /// The give-way passes of the first check over the rules marked in `judged` (every rule when empty), the second
    /// one (inputs that break a rule together) over those also marked in `together` (every judged one when empty);
    /// the messages of the rules broken go to the error function.
    GiveWay giveWayToStartValues(const std::vector<bool>& judged, const std::vector<bool>& together);

    /// Answers a restored value: a request is refused with `reason`; another value is sent back (sendBack) with it.
    static void setBack(Variable& input, const std::string& reason);
    /// Records the input's value as accepted and takes the request it holds.
    static void acceptInput(Variable& input);
    /// The warning on a value that gave way: "<path> <found> replaced by its default <value in place>: <reason>"
    /// ("by its accepted value" where it returned to one).
    static std::string replacementNote(
        const Variable& input, const std::string& found, bool toFallback, const std::string& reason);
    /// Logs a warning on a value that gave way (source "UserInputValidator").
    static void logGaveWay(const std::string& note);
    /// Writes a restored value back through the input's write-back channel, unless the input
    /// has none or a newer value already waits for the module (that one supersedes the restore).
    static void sendBack(detail::AccessorNode& node);

    template<class T>
    TypedVariable<T>& variable(ScalarAccessor<T>& accessor) {
      return static_cast<TypedVariable<T>&>(*_variables[indexOf(accessor)]);
    }

    template<class T>
    std::size_t indexOf(ScalarAccessor<T>& accessor) {
      auto* node = accessor.accessorNode();
      checkInput(*node);
      auto it = _index.find(node->id);
      if(it != _index.end()) return it->second;
      auto v = std::make_unique<TypedVariable<T>>();
      v->node = node;
      node->decidesRequests = true;
      _variables.push_back(std::move(v));
      _index.emplace(node->id, _variables.size() - 1);
      return _variables.size() - 1;
    }

    template<class T>
    const TypedVariable<T>* find(const ScalarAccessor<T>& accessor) const {
      auto it = _index.find(accessor.getId());
      if(it == _index.end()) return nullptr;
      return static_cast<const TypedVariable<T>*>(_variables[it->second].get());
    }

    /// Throws logic_error for accessors that are not inputs.
    static void checkInput(const detail::AccessorNode& node);
    /// The value in force of the node's variable, empty where the control system does not take part in it.
    static SharedValue valueInForceOf(const detail::AccessorNode& node);
    /// Puts an input back for a failing rule: a request to the value in force, another value to its last accepted one;
    /// either to its fallback while the validator accepted nothing yet (the value in force may break the rules too).
    static bool restoreInput(Variable& input) {
      return input.holdsRequest() && !input.restoresToFallback() ? input.restoreToValueInForce() : input.restore();
    }

    /// Evaluates a rule; an exception of the predicate becomes a logic_error naming the rule.
    bool holds(const Rule& rule) const;
    void report(const std::string& message) const;

    ErrorFunction _errorFunction;
    std::vector<std::unique_ptr<Variable>> _variables;
    std::unordered_map<TransferElementID, std::size_t> _index;
    std::vector<Rule> _rules;
    /// Inputs with a fallback, in the order their fallbacks were first set.
    std::vector<std::size_t> _replayOrder;
    /// See holdVerdicts().
    bool _holdVerdicts{false};
    /// The inputs that passed the last first check (accept() of an empty id takes them).
    std::vector<std::size_t> _passedFirstCheck;
    /// The inputs of rules that still failed at the first check whose request (another module's) stands (ditto).
    std::vector<std::size_t> _standingAtFirstCheck;
  };

} // namespace Corvane
