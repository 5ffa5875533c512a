// The application's side of the control system: one bidirectional channel per published
// process variable, with value, version, validity and time stamp.
//
// Threading contract: the application hands every value to its variable here without waiting
// (the newest value replaces the previous one as a new shared snapshot; listeners are called in
// the writing thread and must only take note, never block). Readers take the snapshot pointer
// (latest(), latestValue()), never a copy under the writer's lock. Writes from the control system
// enter the application through the framework's queues from the calling thread.
//
// Writes and their answers: a write from the control system goes to the modules that take it and
// does not wait for them. Where a module decides about the value (it feeds the variable and takes
// the control system's writes as requests, or it consumes it with write-back and sets back what
// its rules refuse), the value in force after the write is the module's answer, which comes later.
// setValue() therefore returns a WriteReceipt that tells when every deciding module has taken the
// write and answered it (and the modules that may refuse what it derived from the write);
// latestValue() then holds the value in force (the written one, or the one the module kept), and
// the receipt the module's reason for keeping another one. Until then the written value is a request
// to the deciding modules of a setting: latestValue(), the listener and the variable's other consumers
// keep the value in force, and a value the modules refuse never reaches them (the module tasks put an
// answered request into force when they come back for their next input; see detail/NetworkVariable.h). The receipt is
// asked, never waited on inside the framework: an adapter bounds its own wait and, when the bound
// passes, tells its client that the decision is still pending. Rules that can refuse a value
// without the module (ScalarAccessor::addWriteCheck) are asked before the write with
// writeRefusal(): an adapter refuses such a write and changes nothing.
#pragma once

#include "Corvane/ControlSystemValue.h"
#include "Corvane/Conversion.h"
#include "Corvane/Exception.h"
#include "Corvane/Overview.h"
#include "Corvane/StatedRange.h"
#include "Corvane/Types.h"
#include "Corvane/ValueHandle.h"
#include "Corvane/ValueRange.h"
#include "Corvane/VersionNumber.h"
#include "Corvane/WriteReceipt.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace Corvane {

  namespace detail {
    class NetworkVariable;
    class Scheduler;
    class ReceiveChannel;
  } // namespace detail

  class ControlSystemVariable {
   public:
    ControlSystemVariable(std::shared_ptr<detail::NetworkVariable> variable, std::size_t participant,
        std::shared_ptr<detail::ReceiveChannel> channel, std::string readOnlyReason);

    const std::string& path() const;
    DataType type() const;
    std::size_t nElements() const;
    std::string unit() const;
    std::string description() const;
    std::unordered_set<std::string> tags() const;
    bool hasTag(const std::string& tag) const;
    bool isWritable() const { return _readOnlyReason.empty(); }
    /// Why the control system may not write the variable (names its feeder); empty when it may.
    const std::string& readOnlyReason() const { return _readOnlyReason; }
    /// True when no module, register, configuration value or constant feeds the variable: the
    /// control system is its source (an operator setting).
    bool isFedByControlSystem() const;
    /// The configuration value that feeds the variable ("configuration value 'Configuration/x' in
    /// file.xml:12"), "" where the configuration does not feed it. A key that a module takes with write-back
    /// is writable: a change holds until the next start, which starts at the key's value again.
    std::string configurationSource() const;
    /// The ranges that the control system's writes must keep to: those of the consumers that hold values only
    /// within a range (device registers), where a write reaches them. Empty where a write goes only to the
    /// module that feeds the variable (the module decides) or where no such consumer takes it.
    std::vector<ValueRange> writeRanges() const;
    /// The ranges that the modules taking the variable state for it (AccessorBase::stateRange();
    /// StatedRange.cc): what their rules hold it to, for display and control limits. Decides nothing.
    std::vector<StatedRange> statedRanges() const;

    /// The newest value, converted to T. Empty before the first value arrived.
    template<class T>
    std::vector<T> get(VersionNumber* version = nullptr, DataValidity* validity = nullptr) const;
    bool hasValue() const;
    /// The newest value without copying it; null before the first value. T must be exactly the
    /// variable's type (logic_error otherwise). Holding the pointer never delays a writer.
    template<class T>
    std::shared_ptr<const ControlSystemValue<T>> latest() const;
    /// The same as a handle of the variable's type; empty (but typed) before the first value.
    SharedValue latestValue() const;
    /// The newest written value that still waits for the modules deciding about it (not in force yet), or an
    /// empty handle when none waits.
    SharedValue pendingValue() const;
    /// Counts every value that arrived (also the control system's own writes).
    std::uint64_t updateCount() const;

    /// Writes a value into the application. Throws logic_error when the variable is not
    /// writable, the element count differs, or T does not convert to the variable's type.
    /// The control system's own value changes in the same step as everybody else's: when a module
    /// writes the variable back at the same time, all of them end with whichever write came last.
    template<class T>
    void set(const std::vector<T>& value, VersionNumber version = VersionNumber{},
        DataValidity validity = DataValidity::ok);

    /// The starting value of a control-system-fed variable, as set() but also for one that only the
    /// application writes afterwards (a restored record). Only for initial value providers.
    template<class T>
    void setInitial(const std::vector<T>& value);

    /// Called (in the writer's thread) after every new value. Must not block.
    void setListener(std::function<void()> listener);

    /// The value the variable starts with: for a control-system-fed variable the initial value chosen by
    /// ControlSystem::resolveInitialValues() (empty before), for one that a configuration value or a
    /// constant feeds that value; empty where a module or a device feeds it.
    SharedValue startValue() const;
    /// The value a module that reads the variable states as its start value where nothing is restored
    /// (ScalarAccessor::startsAt()); empty when none does, and the variable then starts at the type's zero.
    SharedValue statedStartValue() const;
    /// What is in force while the start value waits for the modules that decide about the variable: the start value
    /// that one of them states (its validator's fallback, ScalarAccessor::startsAt()). Empty where none that has not
    /// taken the start value already (UserInputValidator::decideStartValues()) states one: the start value is then
    /// in force at once.
    SharedValue valueUntilDecided() const;

    /// Writes a value of the variable's type, or of one that converts to it, into the application
    /// without checks (the adapters check what they decode; set() checks and converts). The value's
    /// buffer may be taken: `value` is left with a buffer of the same length but unspecified content.
    /// The receipt tells when the modules that decide about the value have answered it (see above).
    WriteReceipt setValue(VectorRef value, const VersionNumber& version, DataValidity validity);

    /// Why the modules that take the variable refuse `value` by their write checks (the rules they
    /// broke, joined with "; "), or "" when they take it. Asks only rules that depend on the value
    /// alone; safe from any thread.
    std::string writeRefusal(VectorRef value) const;

   private:
    friend class ControlSystem;
    void checkWritable(std::size_t n) const;
    /// setValue(); `asRequest`: where modules decide, the value waits for them (the start value does not).
    WriteReceipt write(VectorRef value, const VersionNumber& version, DataValidity validity, bool asRequest);
    /// Keeps `value` as the start value instead of sending it (while the initial values are chosen).
    void keepAsStartValue(VectorRef value, DataValidity validity);
    /// Sends the start value into the application.
    void sendStartValue();
    void checkLength(std::size_t n) const;
    template<class T>
    void convertAndSet(const std::vector<T>& value, VersionNumber version, DataValidity validity);
    std::shared_ptr<detail::NetworkVariable> _variable;
    std::size_t _participant;
    std::shared_ptr<detail::ReceiveChannel> _channel;
    std::string _readOnlyReason;
    /// Set while the initial values are chosen: a provider's write becomes the start value.
    bool _choosingStartValue{false};
  };

  class ControlSystem {
   public:
    /// Throws logic_error for an unknown path.
    ControlSystemVariable& variable(const std::string& path);
    bool has(const std::string& path) const { return _variables.count(path) > 0; }
    const std::map<std::string, std::unique_ptr<ControlSystemVariable>>& variables() const { return _variables; }

    /// Initial value of a control-system-fed variable, asked once at start (persisted settings,
    /// test defaults): the provider writes it (setInitial(), setValue()) and returns true, or returns
    /// false to leave the variable to the next provider, and to the type's zero after the last one.
    using InitialValueProvider = std::function<bool(ControlSystemVariable&)>;
    void addInitialValueProvider(InitialValueProvider provider) { _providers.push_back(std::move(provider)); }
    /// Called once the initial values are chosen (every variable's startValue() holds its own), before
    /// they are sent: for reports that name the value a variable starts with.
    void whenInitialValuesChosen(std::function<void()> callback) { _chosen.push_back(std::move(callback)); }

    /// The application's overview for the operator (see Overview.h); set before an adapter starts serving.
    void setOverview(Overview overview) { _overview = std::move(overview); }
    const Overview& overview() const { return _overview; }

    // framework side
    void add(const std::string& path, std::unique_ptr<ControlSystemVariable> variable);
    /// Asks the providers for the initial value of every control-system-fed variable and keeps it as the
    /// variable's start value; sends nothing. Once; after the network is connected.
    void resolveInitialValues();
    /// Sends the start values into the application (choosing them first if that was not done).
    void sendInitialValues();

   private:
    std::map<std::string, std::unique_ptr<ControlSystemVariable>> _variables;
    std::vector<InitialValueProvider> _providers;
    std::vector<std::function<void()>> _chosen;
    bool _resolved{false};
    Overview _overview;
  };

  template<class T>
  std::vector<T> ControlSystemVariable::get(VersionNumber* version, DataValidity* validity) const {
    if(!isConvertible(type(), dataTypeOf<T>())) {
      throw logic_error("Variable " + path() + " of type " + std::string(dataTypeName(type())) +
          " cannot be read as " + std::string(dataTypeName(dataTypeOf<T>())));
    }
    auto value = latestValue();
    if(version) *version = VersionNumber{nullptr};
    if(validity) *validity = DataValidity::ok;
    if(!value) return {};
    return value.visit([&](const auto& held) {
      using S = typename std::decay_t<decltype(held.data)>::value_type;
      if(version) *version = held.version;
      if(validity) *validity = held.validity;
      std::vector<T> result;
      if constexpr(isConvertible<S, T>()) {
        bool faulty = false;
        result.reserve(held.data.size());
        for(auto& v : held.data) result.push_back(convertValue<T>(v, faulty));
      }
      return result;
    });
  }

  template<class T>
  std::shared_ptr<const ControlSystemValue<T>> ControlSystemVariable::latest() const {
    if(dataTypeOf<T>() != type()) {
      throw logic_error("Variable " + path() + " of type " + std::string(dataTypeName(type())) +
          " has no value of type " + std::string(dataTypeName(dataTypeOf<T>())));
    }
    return latestValue().template get<T>();
  }

  template<class T>
  void ControlSystemVariable::set(const std::vector<T>& value, VersionNumber version, DataValidity validity) {
    checkWritable(value.size());
    convertAndSet(value, version, validity);
  }

  template<class T>
  void ControlSystemVariable::setInitial(const std::vector<T>& value) {
    if(!isFedByControlSystem()) {
      throw logic_error("Variable " + path() + " takes no initial value: the application feeds it");
    }
    checkLength(value.size());
    convertAndSet(value, VersionNumber{}, DataValidity::ok);
  }

  template<class T>
  void ControlSystemVariable::convertAndSet(const std::vector<T>& value, VersionNumber version, DataValidity validity) {
    callForType(type(), [&](auto sample) {
      using S = decltype(sample);
      if constexpr(isConvertible<T, S>()) {
        bool faulty = false;
        std::vector<S> converted;
        converted.reserve(value.size());
        for(auto& v : value) converted.push_back(convertValue<S>(v, faulty));
        setValue(&converted, version, faulty ? DataValidity::faulty : validity);
      }
      else {
        throw logic_error("Variable " + path() + " of type " + std::string(dataTypeName(type())) +
            " cannot be written with a " + std::string(dataTypeName(dataTypeOf<T>())));
      }
    });
  }

} // namespace Corvane
