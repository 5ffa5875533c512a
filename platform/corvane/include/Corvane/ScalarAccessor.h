// Scalar accessors: the generic form with explicit direction and mode, and the named kinds
// (push/poll inputs, write-back inputs, outputs, outputs with read-back) that modules declare
// as members with (owner, name, unit, description, tags).
//
// Several writers of one value. A variable fed by the control system or by an output with
// read-back is also written by its write-back inputs (and the control system); every write is a
// new value that reaches every other participant, and the last one is what all of them end with.
// A plain write() sets a value: right for an operator's value, a refusal, a mirror. A writer
// that changes the value as it stands (rotate it by a command, add a correction to it) must not
// compute the new value from its own copy, which may be older than a write still on its way to
// it: that other write would be lost. It writes with writeRebased() instead, which applies its
// change to the value in force under the variable's send lock, so that no other write comes
// between the value it changes and its own. Changes made so compose, in whatever order they
// arrive, and none is lost. A write of the control system to a variable fed by a module output
// with read-back is a request to that module (it alone receives it, and decides what to take):
// it is not in force until the module writes it, and lastReadWasRequest() tells it apart from the
// write-backs that reached everybody.
#pragma once

#include "Corvane/AccessorBase.h"
#include "Corvane/Conversion.h"

#include <functional>
#include <optional>
#include <string>
#include <type_traits>

namespace Corvane {

  template<class T>
  class ScalarAccessor : public AccessorBase<T> {
   public:
    ScalarAccessor() = default;
    ScalarAccessor(Module* owner, const std::string& name, VariableDirection direction, const std::string& unit,
        UpdateMode mode, const std::string& description, const std::unordered_set<std::string>& tags = {})
    : AccessorBase<T>(owner, name, direction, unit, 1, mode, description, tags) {}
    ScalarAccessor(ScalarAccessor&&) noexcept = default;
    ScalarAccessor& operator=(ScalarAccessor&&) noexcept = default;

    operator T&() { return this->buffer()[0]; }
    operator const T&() const { return this->buffer()[0]; }
    /// Lets a Boolean accessor stand in a condition directly.
    template<class U = T, std::enable_if_t<std::is_same_v<U, Boolean>, int> = 0>
    operator bool() const {
      return this->buffer()[0];
    }
    T& value() { return this->buffer()[0]; }
    const T& value() const { return this->buffer()[0]; }
    ScalarAccessor& operator=(const T& v) {
      this->buffer()[0] = v;
      return *this;
    }

    /// The value this accessor's variable starts with, where it is known before any module runs: a
    /// configuration value, a constant, or the control system's initial value (a restored setting,
    /// checked like a write, or the type's zero; once decided, the value its deciding module kept). For
    /// Module::checkStartValues() and Module::decideStartValues(); nullopt where a module or a device feeds the
    /// variable (unless the module announced the value its output starts with), and before the network is connected.
    std::optional<T> startValue() const { return startValueOf(*this->_node); }

    /// startValue() of the variable of `node`, as a T.
    static std::optional<T> startValueOf(const detail::AccessorNode& node) { return valueOf(node.startValue()); }

    /// A shared value's first element as a T; nullopt for an empty handle or a type that does not convert.
    static std::optional<T> valueOf(const SharedValue& start) {
      if(!start) return std::nullopt;
      return start.visit([](const auto& held) -> std::optional<T> {
        using S = typename std::decay_t<decltype(held.data)>::value_type;
        if(held.data.empty()) return std::nullopt;
        if constexpr(std::is_same_v<S, T>) {
          return held.data[0];
        }
        else if constexpr(isConvertible<S, T>()) {
          bool faulty = false;
          return convertValue<T>(held.data[0], faulty);
        }
        else {
          return std::nullopt;
        }
      });
    }

    /// Writes `v` unless it equals the last written value with the same validity; always writes
    /// the first time.
    bool writeIfDifferent(const T& v) {
      auto* node = this->_node.get();
      DataValidity next = node->ownValidity;
      if(node->module && node->module->validity() == DataValidity::faulty) next = DataValidity::faulty;
      if(node->everWritten && this->buffer()[0] == v && node->lastWrittenValidity == next) return false;
      this->buffer()[0] = v;
      return this->write();
    }

    /// Sets the value and writes it.
    bool setAndWrite(const T& v) {
      this->buffer()[0] = v;
      return this->write();
    }

    /// States the value that the setting this input reads from the control system starts with when no value is
    /// restored for it (instead of the type's zero), and which a restored value that a write would be refused for
    /// keeps: the value the module's rules start from (a rotation's scale 1, which passes the signal unchanged).
    /// Call in the module's constructor, before the control system chooses the initial values (logic_error after).
    void startsAt(const T& value) {
      if(this->_node->variable) {
        throw logic_error("The start value of " + this->_node->describe() + " is stated after the network is built");
      }
      auto start = std::make_shared<ControlSystemValue<T>>();
      start->data.assign(1, value);
      this->_node->statedStartValue = std::shared_ptr<const ControlSystemValue<T>>(std::move(start));
    }

    /// Makes `value` the value this accessor's variable starts with (see startValue()), before anything is sent:
    /// every participant receives it as its first value. For a module output whose first value follows from start
    /// values alone (Module::announceStartValues()), and for the value a deciding module keeps of a restored setting
    /// that it refuses (Module::decideStartValues()), so that no reader starts with a value that is then set back.
    void startWith(const T& value) {
      auto start = std::make_shared<ControlSystemValue<T>>();
      start->data.assign(1, value);
      this->_node->startWith(std::shared_ptr<const ControlSystemValue<T>>(std::move(start)));
    }

    /// Sets back a value the module refuses: writes `kept`, the value in force, and gives `reason` for the
    /// answer to the write it replaces (explainSetBack()).
    bool setBack(const T& kept, const std::string& reason) {
      this->explainSetBack(reason);
      return setAndWrite(kept);
    }

    /// Writes a change of the variable's value in force (see "Several writers" above): `change`
    /// gets that value and returns the value to write, or nullopt to write nothing. The accessor
    /// then holds what was written; values that others wrote and this accessor has not read are
    /// taken into account and not delivered to it any more (an operator's request to a feeding
    /// output stays and is read next). Unlike write(), this write is never superseded.
    template<class Change>
    bool writeRebased(Change&& change) {
      static_assert(std::is_floating_point_v<T>, "writeRebased() changes floating-point values");
      return this->_node->writeRebased([&](double inForce) -> std::optional<double> {
        std::optional<T> result = change(static_cast<T>(inForce));
        if(!result) return std::nullopt;
        return static_cast<double>(*result);
      });
    }

    /// Adds a rule that the control system checks before it accepts a write to this input's
    /// variable: `check` returns why the value is refused, naming the rule it breaks, or "" to take
    /// it. A refused write changes nothing and its writer is told the reason at once, instead of the
    /// module refusing the value only when it uses it. The check runs in the control system's
    /// threads: it may depend only on the value and on what stays fixed while the application runs
    /// (it may ask the file system), never on the module's state. A value restored at start (the
    /// persisted settings) meets the same checks. Call in the module's constructor, before the
    /// application is initialised (logic_error afterwards).
    void addWriteCheck(std::function<std::string(const T&)> check) {
      this->_node->addWriteCheck([check = std::move(check)](VectorRef value) -> std::string {
        return value.visit([&](auto& elements) -> std::string {
          using S = typename std::decay_t<decltype(elements)>::value_type;
          if(elements.empty()) return {};
          if constexpr(std::is_same_v<S, T>) {
            return check(elements[0]);
          }
          else if constexpr(isConvertible<S, T>()) {
            bool faulty = false;
            return check(convertValue<T>(elements[0], faulty));
          }
          else {
            return {};
          }
        });
      });
    }
  };

  /// A scalar accessor of one named kind, declared as a module member with (owner, name, unit,
  /// description, tags). Modules use the aliases below.
  template<class T, AccessorKind kind>
  class ScalarKindAccessor : public ScalarAccessor<T> {
   public:
    ScalarKindAccessor() = default;
    ScalarKindAccessor(Module* owner, const std::string& name, const std::string& unit, const std::string& description,
        const std::unordered_set<std::string>& tags = {})
    : ScalarAccessor<T>(owner, name, directionOf(kind), unit, updateModeOf(kind), description, tags) {}
    ScalarKindAccessor(ScalarKindAccessor&&) noexcept = default;
    ScalarKindAccessor& operator=(ScalarKindAccessor&&) noexcept = default;
    ScalarKindAccessor& operator=(const T& v) {
      ScalarAccessor<T>::operator=(v);
      return *this;
    }
  };

  /// Input whose read() waits for the next value.
  template<class T>
  using ScalarPushInput = ScalarKindAccessor<T, AccessorKind::pushInput>;
  /// Input whose read() takes the newest value at once.
  template<class T>
  using ScalarPollInput = ScalarKindAccessor<T, AccessorKind::pollInput>;
  /// Push input that can also write a value back to its feeder (e.g. a corrected setting).
  template<class T>
  using ScalarPushInputWB = ScalarKindAccessor<T, AccessorKind::pushInputWB>;
  template<class T>
  using ScalarOutput = ScalarKindAccessor<T, AccessorKind::output>;
  /// Output that also receives values written back by its readers.
  template<class T>
  using ScalarOutputPushRB = ScalarKindAccessor<T, AccessorKind::outputPushRB>;

  /// Inputs and outputs without data: a write says that something happened.
  class VoidInput : public ScalarAccessor<Void> {
   public:
    VoidInput() = default;
    VoidInput(Module* owner, const std::string& name, const std::string& unit, const std::string& description,
        const std::unordered_set<std::string>& tags = {})
    : ScalarAccessor<Void>(owner, name, VariableDirection{VariableDirection::consuming, false}, unit, UpdateMode::push,
          description, tags) {}
  };

  class VoidOutput : public ScalarAccessor<Void> {
   public:
    VoidOutput() = default;
    VoidOutput(Module* owner, const std::string& name, const std::string& unit, const std::string& description,
        const std::unordered_set<std::string>& tags = {})
    : ScalarAccessor<Void>(owner, name, VariableDirection{VariableDirection::feeding, false}, unit, UpdateMode::push,
          description, tags) {}
  };

} // namespace Corvane
