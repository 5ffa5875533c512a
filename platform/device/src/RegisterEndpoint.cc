/*
 * Connects a device register to the variable network, with separate accessors for triggered reads,
 * poll pulls and writes. For readable registers, networkComplete registers the endpoint as a
 * feeder with the DeviceManager and either subscribes an interrupt or joins the module's triggered
 * list, whose values sendValue reads and sends. Writes arrive through RegisterWriteChannel into
 * hold, which converts under the manager's write mutex. A saturated conversion queues a read-back
 * that the manager's loop sends out through publishHeldValue. RegisterEndpoint is instantiated for
 * the thirteen element types listed at the end.
 */
#include "Corvane/RegisterEndpoint.h"

#include "Corvane/DeviceManager.h"
#include "Corvane/DeviceModule.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Corvane::detail {

  namespace {
    /// The receiving end of a writable register: converts and hands the value to the device.
    template<class T>
    class RegisterWriteChannel final : public ReceiveChannel {
     public:
      // Nothing is ever queued: deliver hands each value straight to the endpoint, so size and
      // headSequence stay 0 and clear has nothing to drop.
      RegisterWriteChannel(RegisterEndpoint<T>& endpoint, std::size_t n)
      : ReceiveChannel(Kind::latest, 1, nullptr, dataTypeOf<T>(), n), _endpoint(endpoint) {}

      void deliver(VectorRef source, bool mayTake, const VersionNumber&, DataValidity) override {
        std::vector<T> value;
        fillBuffer(value, source, mayTake);
        // If the conversion refuses the value, it is dropped and the register keeps the value held
        // before.
        _endpoint.hold(std::move(value));
      }
      std::size_t size() const override { return 0; }
      std::uint64_t headSequence() const override { return 0; }
      void clear() override {}

     private:
      RegisterEndpoint<T>& _endpoint;
    };
  } // namespace

  RegisterEndpointBase::RegisterEndpointBase(DeviceModuleState& module, const RegisterInfo& info)
  : _manager(*module.manager), _module(module), _info(info) {}

  // Interrupt callbacks send only while the device is functional and turn read errors into a
  // device fault; other readable registers join the list that the module's TriggerReader reads as
  // one transfer group.
  void RegisterEndpointBase::networkComplete() {
    if(!isFeeder()) return;
    _manager.addFeeder(this);
    if(_info.isInterrupt()) {
      _interrupt = _manager.device().subscribeInterrupt(_info.path, [this] {
        if(!_manager.isFunctional()) return;
        try {
          // Each interrupt gets a new version, and alreadyRead is false, so sendValue reads the
          // register first.
          sendValue(VersionNumber{}, false);
        }
        catch(runtime_error& e) {
          _manager.reportFault(e.what());
        }
      });
    }
    else if(_info.isReadable()) {
      _module.triggered.push_back(this);
    }
  }

  std::optional<ValueRange> RegisterEndpointBase::acceptedRange() const {
    if(!_info.isWritable()) return std::nullopt;
    return _info.valueRange("register " + _info.path + " of device " + _manager.device().getName());
  }

  template<class T>
  RegisterEndpoint<T>::RegisterEndpoint(DeviceModuleState& module, const RegisterInfo& info, Device& device)
  : RegisterEndpointBase(module, info) {
    type = dataTypeOf<T>();
    nElements = info.nElements;
    feederRank = info.isReadable() ? 1 : 0;
    consumes = info.isWritable();
    what = "register " + info.path + " of device " + device.getName() + " (" + info.location() + ")";
    if(info.isReadable() && !info.isInterrupt()) {
      // The trigger accessor's buffer is swapped away by sendValue after group reads, so poll
      // pulls use their own accessor under _pullMutex.
      _triggerAccessor = device.getRegisterAccessor<T>(info.path, info.nElements, 0);
      _pullAccessor = device.getRegisterAccessor<T>(info.path, info.nElements, 0);
    }
    else if(info.isInterrupt() && info.hasData()) {
      // An interrupt without data gets no read accessor; sendValue then sends a default-filled
      // vector as the event.
      _triggerAccessor = device.getRegisterAccessor<T>(info.path, info.nElements, 0);
    }
    if(info.isWritable()) _writeAccessor = device.getRegisterAccessor<T>(info.path, info.nElements, 0);
  }

  template<class T>
  std::shared_ptr<ReceiveChannel> RegisterEndpoint<T>::makeReceiver(Application&) {
    if(!_writeAccessor) return nullptr;
    return std::make_shared<RegisterWriteChannel<T>>(*this, nElements);
  }

  template<class T>
  void RegisterEndpoint<T>::networkComplete() {
    RegisterEndpointBase::networkComplete();
    // Write-only registers and interrupts have no pull accessor, so no poll input is served by a
    // pull.
    if(!isFeeder() || !_pullAccessor) return;
    // poll inputs read the register at each read()
    for(auto& participant : variable->participants) {
      auto* accessor = participant.accessor;
      // Only poll consumers get a pull function; feeding participants and push inputs are skipped.
      if(!accessor || accessor->isFeeding() || accessor->mode != UpdateMode::poll) continue;
      auto* channel = participant.receiver.get();
      accessor->pull = [this, channel, accessor] { pullInto(*channel, *accessor); };
    }
  }

  template<class T>
  void RegisterEndpoint<T>::sendValue(const VersionNumber& version, bool alreadyRead) {
    if(!variable) return;
    if(!_triggerAccessor) {
      // an interrupt without data: the event itself is the value
      std::vector<T> event(nElements);
      variable->send(participant, &event, version, DataValidity::ok, true);
      return;
    }
    if(!alreadyRead) _triggerAccessor->read();
    auto& value = _triggerAccessor->value();
    // The swap hands the freshly read buffer to _spare and gives the accessor the old _spare back,
    // resized first so both keep the register's length.
    if(_spare.size() != value.size()) _spare.resize(value.size());
    value.swap(_spare);
    variable->send(participant, &_spare, version, DataValidity::ok, true);
  }

  template<class T>
  void RegisterEndpoint<T>::pullInto(ReceiveChannel& channel, AccessorNode& reader) {
    std::lock_guard lock(_pullMutex);
    if(_manager.isFunctional()) {
      try {
        _pullAccessor->read();
        // The copy is delivered with mayTake set, so the accessor's own buffer stays intact for
        // the next pull.
        auto copy = _pullAccessor->value();
        // the module's last trigger version (null without a trigger), never older than the
        // version of the value the reader holds
        channel.deliver(&copy, true, std::max(_module.lastTriggerVersion(), reader.version), DataValidity::ok);
        return;
      }
      catch(runtime_error& e) {
        // After reporting the fault, execution falls through and the reader gets its last value
        // marked faulty.
        _manager.reportFault(e.what());
      }
    }
    // the device is not functional: the reader gets its last value again, marked faulty; a reader
    // that has no value yet waits for the device's first values instead of taking an empty one
    if(!reader.hasValue) return;
    channel.deliver(reader.writableBuffer(), false, reader.version, DataValidity::faulty);
  }

  template<class T>
  void RegisterEndpoint<T>::hold(std::vector<T> value) {
    bool saturated = false;
    _manager.write(*this, [&] {
      // converted before it is kept: a value the register cannot take leaves the one held before
      auto& held = _writeAccessor->value();
      // The new value is swapped in and converted; on a logic_error it is swapped back and the
      // error rethrown, so DeviceManager::write logs it and leaves the register out of its rewrite
      // list.
      held.swap(value);
      try {
        _writeAccessor->convertForWrite();
      }
      catch(logic_error&) {
        held.swap(value);
        throw;
      }
      // _heldGeneration counts accepted values; publishHeldValue compares it to detect writes made
      // while it sends.
      ++_heldGeneration;
      saturated = _writeAccessor->lastSaturation().count > 0;
    });
    // A saturated conversion means the register holds something other than what was sent, so the
    // manager's loop later publishes the converted value back.
    if(saturated) _manager.publishReadBack(*this);
  }

  template<class T>
  void RegisterEndpoint<T>::publishHeldValue(std::mutex& writeMutex) {
    if(!variable) return;
    ReceiveChannel* controlSystem =
        variable->controlSystem ? variable->participants[*variable->controlSystem].receiver.get() : nullptr;
    // Only the first pass may return early at the saturation check; later passes always resend.
    for(bool sent = false;; sent = true) {
      std::vector<T> held;
      std::uint64_t generation = 0;
      {
        std::lock_guard lock(writeMutex);
        // a later write that fitted reached everybody already
        if(!sent && _writeAccessor->lastSaturation().count == 0) return;
        generation = _heldGeneration;
        held = _writeAccessor->convertedValue();
      }
      // A bidirectional variable sends to every participant; otherwise only the control system's
      // receiver gets the value.
      if(variable->bidirectional) {
        variable->send(participant, &held, VersionNumber{}, DataValidity::ok, true);
      }
      else if(controlSystem) {
        controlSystem->deliver(&held, true, VersionNumber{}, DataValidity::ok);
      }
      // a write in between may have reached some participants before this value: send its value again
      std::lock_guard lock(writeMutex);
      // Example: generation 5 is read, a write makes it 6 during the send, so another pass sends
      // the newer value.
      if(_heldGeneration == generation) return;
    }
  }

  template<class T>
  void RegisterEndpoint<T>::writeHeld() {
    // Sends the value hold already converted; DeviceManager calls this with its write mutex held,
    // from write and from recovery.
    _writeAccessor->writeConverted();
  }

  // One explicit instantiation per element type, so a register's natural type selects among these
  // in DeviceModule::addExternalEndpoints.
  template class RegisterEndpoint<std::int8_t>;
  template class RegisterEndpoint<std::uint8_t>;
  template class RegisterEndpoint<std::int16_t>;
  template class RegisterEndpoint<std::uint16_t>;
  template class RegisterEndpoint<std::int32_t>;
  template class RegisterEndpoint<std::uint32_t>;
  template class RegisterEndpoint<std::int64_t>;
  template class RegisterEndpoint<std::uint64_t>;
  template class RegisterEndpoint<float>;
  template class RegisterEndpoint<double>;
  template class RegisterEndpoint<std::string>;
  template class RegisterEndpoint<Boolean>;
  template class RegisterEndpoint<Void>;

} // namespace Corvane::detail
