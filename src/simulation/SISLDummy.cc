/*
 * Simulates the controller board as a virtual-lab backend. A trigger timer starts each pulse and a
 * strobe timer walks through it sample by sample. A state history computes each sample's loop
 * state on demand through computeState, which reads the control tables, feeds the drive out and
 * sums the enabled detected inputs into the vector sum. Register reads are cached in Readings and
 * refreshed after an outside write or an attenuation change. At each trigger, pending DAQ data are
 * published and the double-buffered tables whose selection bits changed are copied in, while
 * strobes collect DAQ samples in runs that are written to the registers as blocks.
 */
#include "simulation/SISLDummy.h"

#include <Corvane/Application.h>
#include <Corvane/BackendFactory.h>
#include <Corvane/DMapRelativePath.h>
#include <Corvane/Exception.h>
#include <Corvane/RegisterMapFile.h>
#include <Corvane/VirtualLab/SignalSourceException.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numbers>
#include <span>
#include <tuple>

using Corvane::VirtualLab::periodOf;
using Corvane::VirtualLab::SignalSink;
using Corvane::VirtualLab::SignalSource;

// This static instance's constructor registers the backend type while the program's static objects
// are initialised.
SISLDummy::BackendRegisterer SISLDummy::backendRegisterer;

SISLDummy::BackendRegisterer::BackendRegisterer() {
  std::cout << "VirtualLabBackend::BackendRegisterer: registering backend type SISLDummy" << std::endl;
  Corvane::BackendFactory::getInstance().registerBackendType("SISLDummy", &SISLDummy::createInstance, {},
      Corvane::deviceAccessVersion);
}

// The register map file comes from the descriptor. An optional "setup" parameter names a setup
// file, resolved relative to the dmap file; without it, no setup is applied.
std::shared_ptr<Corvane::DeviceBackend> SISLDummy::createInstance(
    const std::string& address, const std::map<std::string, std::string>& parameters) {
  const Corvane::DeviceDescriptor descriptor{"SISLDummy", address, parameters};
  const std::string mapFile = Corvane::registerMapFile(descriptor);
  std::optional<BoardSetup> setup;
  if(const std::string setupFile = descriptor.parameter("setup"); !setupFile.empty()) {
    setup = BoardSetup::load(Corvane::convertPathRelativeToDmapToAbs(setupFile));
  }
  return std::make_shared<SISLDummy>(mapFile, setup, BoardModelParameters::fromDescriptor(descriptor, nSamples));
}
std::atomic<bool> SISLDummy::testsProvideTrigger{false};

namespace {
  constexpr std::uint32_t firmwareVersion = 16909312; // 0x01020400
  // The select register's bits 0 to 8. Bit driveAttenuator picks the drive attenuator, and bits
  // below nInputs pick the inputs.
  constexpr std::uint32_t attenuatorSelectMask = 0x1ff;
  constexpr std::size_t driveAttenuator = 8;
  constexpr std::size_t detectionPitch = 6; // input i uses element 6 i of the detection rotation
  constexpr std::size_t controllerDaqChannels = 14;
  constexpr std::size_t inputDaqChannels = 16;
  // The atan2 phase is divided by pi and scaled by this, so a phase of pi/2 is recorded as 65536.
  constexpr double phaseCountsPerPi = 131072.0;

  /// A control table of the board and the register of its double buffer, with the bit of the buffer selection
  /// ("CTABLES.BIT_CTL_TABLES_BUF") that swaps the buffer in.
  template<class T>
  struct TableBuffer {
    // The members are references, so a TableBuffer must not outlive its table and register;
    // doTrigger builds them for a single call.
    unsigned bit;
    std::vector<T>& table;
    Corvane::DummyRegisterAccessor<T>& buffer;

    // Copies the whole register into the table only if this table's bit is among the changed ones:
    // changedBits 0x110 copies the tables on bits 4 and 8.
    void takeOverIfSwapped(std::uint32_t changedBits) const {
      if(changedBits & (1U << bit)) table = buffer.getAll();
    }
  };
} // namespace

// All tables are sized to nSamples and the DAQ buffers to channels times nSamples before anything
// indexes them.
SISLDummy::SISLDummy(
    const std::string& mapFileName, const std::optional<BoardSetup>& setup, const BoardModelParameters& model)
: VirtualLabBackend(mapFileName, "SISLDummy"),
  module(*this, &Corvane::Application::getInstance(), VirtualLabModule::nameInApplication(), "The VirtualLab model"),
  ffTableI(nSamples), ffTableQ(nSamples), ffRotationTableI(nSamples), ffRotationTableQ(nSamples),
  setpointTableI(nSamples), setpointTableQ(nSamples), gainTableI(nSamples), gainTableQ(nSamples),
  controllerDaq(controllerDaqChannels * nSamples), inputDaq(inputDaqChannels * nSamples) {
  // A length of 0 keeps tableLength as it is, and a length beyond the pulse is cut to nSamples.
  if(model.tableLength > 0) tableLength = std::min(model.tableLength, nSamples);
  vmOffsetI = model.vmOffsetI;
  vmOffsetQ = model.vmOffsetQ;
  addTimer<onTrigger>("trigger");
  addTimer<onStrobe>("strobe");

  // The timers, the state history and the signal sources below are set up while the backend's
  // mutex is held.
  std::lock_guard lock(mutex());
  // the first board of an application drives the application's macro-pulse trigger
  module.takeApplicationTrigger();

  regVersion = firmwareVersion;
  regClockFrequency = clockFrequency;

  // The first trigger comes one trigger period after the start, and doTrigger re-arms it each
  // time.
  timers().setTimer("trigger", periodOf(triggerRate));

  const Picoseconds samplePeriod = periodOf(samplingFrequency);
  // The state history, the input sinks and the drive sources all keep two trigger periods of
  // history.
  const Picoseconds historyLength = 2 * periodOf(triggerRate);
  // The initial state at time 0 is active at index 0, so the first computed state moves on to
  // index 1.
  StateVariables initial;
  initial.sampleIndex = 0;
  initial.active = true;
  stateVariables.setInitialState(0, initial);
  // The history computes missing states through computeState, which takes the history's latest
  // state as its predecessor.
  stateVariables.setComputeFunction([this](Picoseconds t) { return computeState(t); });
  stateVariables.setCoarseStep(periodOf(computeStepRate));
  stateVariables.setValidityPeriod(samplePeriod);
  stateVariables.setMaxHistoryLength(historyLength);

  for(std::size_t i = 0; i < nInputs; ++i) {
    inputSinksI[i] = std::make_shared<SignalSink>(0.0);
    inputSinksI[i]->setMaxHistoryLength(historyLength);
    inputSinksQ[i] = std::make_shared<SignalSink>(0.0);
    inputSinksQ[i]->setMaxHistoryLength(historyLength);
  }

  driveSourceI = std::make_shared<SignalSource>();
  driveSourceQ = std::make_shared<SignalSource>();
  driveSourceI->setValidityPeriod(samplePeriod);
  driveSourceQ->setValidityPeriod(samplePeriod);
  // The drive sources answer through the state history, so reading the drive at a time computes
  // the board's states up to that time.
  driveSourceI->setCallback([this](Picoseconds t) { return stateVariables.getState(t).driveI; });
  driveSourceQ->setCallback([this](Picoseconds t) { return stateVariables.getState(t).driveQ; });
  // input 7 measures the board's own drive
  inputSinksI[7]->connect(driveSourceI);
  inputSinksQ[7]->connect(driveSourceQ);

  // Every attenuation starts at 0 dB (factor 1), and the setup may change it later.
  for(std::size_t i = 0; i < attenuations.size(); ++i) setAttenuation(i, 0.0);
  // Runs before the setup is applied, so a register map with wrongly sized registers makes
  // construction throw a logic_error.
  checkRegisterSizes();
  if(setup) setup->applyTo(*this);
  // Makes the first currentReadings call read the registers.
  readingsStale = true;
}

void SISLDummy::checkRegisterSizes() const {
  for(const auto* table : {&regFeedForwardI.getRegisterInfo(), &regFeedForwardQ.getRegisterInfo(),
          &regFeedForwardRotationI.getRegisterInfo(), &regFeedForwardRotationQ.getRegisterInfo(),
          &regSetpointI.getRegisterInfo(), &regSetpointQ.getRegisterInfo(), &regGainI.getRegisterInfo(),
          &regGainQ.getRegisterInfo()}) {
    // Table registers must match nSamples exactly, because the tables are copied whole and indexed
    // up to nSamples - 1.
    if(table->nElements != nSamples) {
      throw Corvane::logic_error("SISLDummy: table register " + table->path + " (" + table->location() + ") has " +
          std::to_string(table->nElements) + " elements, the board needs " + std::to_string(nSamples));
    }
  }
  struct Area {
    const Corvane::RegisterInfo& info;
    std::size_t channels;
  };
  for(const Area& area : {Area{regControllerDaq.getRegisterInfo(), controllerDaqChannels},
          Area{regInputDaq.getRegisterInfo(), inputDaqChannels}}) {
    // DAQ areas need at least the channels and samples that publishDaq writes; larger ones pass.
    if(area.info.nChannels < area.channels || area.info.nSamples < nSamples) {
      throw Corvane::logic_error("SISLDummy: DAQ register " + area.info.path + " (" + area.info.location() + ") has " +
          std::to_string(area.info.nChannels) + "x" + std::to_string(area.info.nSamples) +
          " elements, the board needs " + std::to_string(area.channels) + "x" + std::to_string(nSamples));
    }
  }
  struct Minimum {
    const Corvane::RegisterInfo& info;
    std::size_t elements;
  };
  // The last input reads element detectionPitch * (nInputs - 1), so the register needs one element
  // more than that.
  const std::size_t detectionElements = detectionPitch * (nInputs - 1) + 1;
  for(const Minimum& minimum : {Minimum{regDetectionSine.getRegisterInfo(), detectionElements},
          Minimum{regDetectionCosine.getRegisterInfo(), detectionElements},
          Minimum{regDacOffset.getRegisterInfo(), 2}}) {
    if(minimum.info.nElements < minimum.elements) {
      throw Corvane::logic_error("SISLDummy: register " + minimum.info.path + " (" + minimum.info.location() +
          ") has " + std::to_string(minimum.info.nElements) + " elements, the board needs at least " +
          std::to_string(minimum.elements));
    }
  }
}

void SISLDummy::regWriteEvents(std::uint8_t bar, std::uint64_t address, std::size_t nBytes) {
  // Only writes that touch the attenuator value register raise an event here.
  if(inside(regAttenuatorValue.getRegisterInfo(), bar, address, nBytes)) processEvent(onWriteAttenuatorValue{});
}

// Keeps the dB value and its factor together and marks the readings stale, because the drive
// factor is part of the cached Settings.
void SISLDummy::setAttenuation(std::size_t index, double db) {
  attenuations[index] = db;
  attenuationFactors[index] = RegulationLoop::attenuationFactor(db);
  readingsStale = true;
}

void SISLDummy::writeAttenuatorValue() {
  // The select register is read when the value is written, so the select bits must already be in
  // place. Every selected attenuator gets the same value.
  const auto selected = static_cast<std::uint32_t>(regAttenuatorSelect.get()) & attenuatorSelectMask;
  for(std::size_t i = 0; i < nInputs; ++i) {
    // Inputs use 0.5 dB per count: value 63 gives 0 dB and value 3 gives 30 dB.
    if(selected & (1U << i)) setAttenuation(i, RegulationLoop::attenuationFromRegister(regAttenuatorValue, 0.5));
  }
  if(selected & (1U << driveAttenuator)) {
    // The drive attenuator uses 0.25 dB per count, so its range ends at 15.75 dB.
    setAttenuation(driveAttenuator, RegulationLoop::attenuationFromRegister(regAttenuatorValue, 0.25));
  }
}

void SISLDummy::doTrigger() {
  // Writes any run still pending, so the previous pulse's data are complete before the new pulse's
  // samples reuse the buffers.
  publishDaq();
  // computeState compares requested times with this value to restart the index at 0, so it is set
  // before any state at this time is computed.
  lastTriggerTime = timers().getCurrentTime();
  // Each zero-drive warning is printed at most once per pulse.
  zeroDriveReported = {};

  const std::uint32_t selected = regTablesBuffer;
  const std::uint32_t actual = regTablesBufferActual;
  if(selected != actual) {
    // The bits that differ between the selected and the active buffer name the tables to take
    // over. Afterwards the active register mirrors the selection.
    const std::uint32_t changed = selected ^ actual;
    // the control tables by the bit of the buffer selection that swaps them in
    const std::tuple bufferedTables{TableBuffer{0, ffTableI, regFeedForwardI},
        TableBuffer{1, ffTableQ, regFeedForwardQ}, TableBuffer{2, ffRotationTableI, regFeedForwardRotationI},
        TableBuffer{3, ffRotationTableQ, regFeedForwardRotationQ}, TableBuffer{4, setpointTableI, regSetpointI},
        TableBuffer{5, setpointTableQ, regSetpointQ}, TableBuffer{8, gainTableI, regGainI},
        TableBuffer{9, gainTableQ, regGainQ}};
    // Folds over the tuple, so each of the eight tables checks its own bit.
    std::apply([changed](const auto&... table) { (table.takeOverIfSwapped(changed), ...); }, bufferedTables);
    regTablesBufferActual = selected;
  }

  // The low eight bits choose the inputs that feed the vector sum; they are read once per pulse.
  channelMask = static_cast<std::uint8_t>(regVectorSumChannels.get() & 0xff);
  timers().setTimer("trigger", periodOf(triggerRate));
  // Arms the strobe with zero delay, which starts the pulse's walk through its samples.
  timers().setTimer("strobe", 0);
}

void SISLDummy::doStrobe() {
  const Picoseconds t = timers().getCurrentTime();
  const StateVariables state = stateVariables.getState(t);
  // An inactive state means the pulse has ended: pending DAQ data are published and the strobe is
  // not re-armed.
  if(!state.active) {
    publishDaq();
    return;
  }
  const auto n = static_cast<std::size_t>(state.sampleIndex);

  std::array<RegulationLoop::IQ, nInputs> inputs;
  for(std::size_t i = 0; i < nInputs; ++i) {
    // A failing input source costs only that input's sample, which is recorded as 0.
    try {
      inputs[i] = detectInput(i, t);
    }
    catch(const Corvane::VirtualLab::SignalSourceException& e) {
      // one write, which the log's entries do not split
      std::cout << "SISLDummy::doStrobe: Corvane::VirtualLab::SignalSourceException exception caught: " +
              std::string(e.what()) + "\n"
                << std::flush;
      inputs[i] = {};
    }
  }
  recordDaq(n, state, inputs);

  // Re-arms every sample period while the pulse is active; the chain stops at the first inactive
  // state.
  if(n < nSamples) timers().setTimer("strobe", periodOf(samplingFrequency));
}

void SISLDummy::recordDaq(
    std::size_t n, const StateVariables& state, const std::array<RegulationLoop::IQ, nInputs>& inputs) {
  // Samples are collected in runs of consecutive indices. After samples 10 to 14 (first 10, length
  // 5) the next expected index is 15, so sample 17 publishes 10 to 14 and starts a new run at 17.
  if(daqRunLength > 0 && n != daqRunFirst + daqRunLength) publishDaq();
  if(daqRunLength == 0) daqRunFirst = n;

  for(std::size_t i = 0; i < nInputs; ++i) {
    const RegulationLoop::IQ& detected = inputs[i];
    // Each input takes two channels: the magnitude in channel 2i and the phase in 2i + 1, each
    // nSamples long.
    inputDaq[2 * i * nSamples + n] = std::sqrt(detected.i * detected.i + detected.q * detected.q);
    inputDaq[(2 * i + 1) * nSamples + n] = std::atan2(detected.q, detected.i) / std::numbers::pi * phaseCountsPerPi;
  }

  const std::array<double, controllerDaqChannels> controller{state.vectorSumI * vectorSumDaqScale,
      state.vectorSumQ * vectorSumDaqScale,
      // the set point in force, as the controller firmware records it beside the vector sum
      state.setpointI, state.setpointQ, state.errorI, state.errorQ, state.gainI, state.gainQ,
      state.proportionalI * proportionalDaqScale, state.proportionalQ * proportionalDaqScale, state.feedForwardI,
      state.feedForwardQ, state.driveI, state.driveQ};
  // Controller channel c occupies the nSamples entries that start at c * nSamples.
  for(std::size_t c = 0; c < controllerDaqChannels; ++c) controllerDaq[c * nSamples + n] = controller[c];

  ++daqRunLength;
  // Publishes at the pulse's last sample or once the run reaches daqRun samples, which limits how
  // long data wait in the buffer.
  if(n == nSamples - 1 || daqRunLength >= daqRun) publishDaq();
}

void SISLDummy::publishDaq() {
  if(daqRunLength == 0) return;
  const std::size_t first = daqRunFirst, length = daqRunLength;
  // The run length is reset before writing, so the next recordDaq starts a new run. Each channel
  // gets one block write of its slice.
  daqRunLength = 0;
  auto run = [&](const std::vector<double>& samples, std::size_t channel) {
    return std::span<const double>(samples).subspan(channel * nSamples + first, length);
  };
  for(std::size_t c = 0; c < controllerDaqChannels; ++c) regControllerDaq.setSamples(c, first, run(controllerDaq, c));
  for(std::size_t c = 0; c < inputDaqChannels; ++c) regInputDaq.setSamples(c, first, run(inputDaq, c));
}

RegulationLoop::IQ SISLDummy::detectInput(std::size_t input, Picoseconds t) {
  // Both sinks are read at t, then the cached attenuation factor and this input's detection
  // rotation are applied.
  const RegulationLoop::IQ raw{inputSinksI[input]->getValue(t), inputSinksQ[input]->getValue(t)};
  const Readings& r = currentReadings();
  return RegulationLoop::detect(raw, attenuationFactors[input], r.detectionCosine[input], r.detectionSine[input]);
}

const SISLDummy::Readings& SISLDummy::currentReadings() {
  // Registers are re-read when the readings are marked stale or when getOutsideWriteGeneration
  // returns a different value from the one stored at the last read. Otherwise the cached copy is
  // returned unchanged.
  if(readingsStale || readingsGeneration != getOutsideWriteGeneration()) {
    readingsGeneration = getOutsideWriteGeneration();
    readingsStale = false;
    readings.settings = readSettings();
    for(std::size_t i = 0; i < nInputs; ++i) {
      readings.detectionCosine[i] = regDetectionCosine.get(detectionPitch * i);
      readings.detectionSine[i] = regDetectionSine.get(detectionPitch * i);
    }
    readings.vectorSumRotationRe = regVectorSumRotationRe;
    readings.vectorSumRotationIm = regVectorSumRotationIm;
  }
  return readings;
}

RegulationLoop::Settings SISLDummy::readSettings() {
  RegulationLoop::Settings settings;
  settings.feedbackEnabled = regFeedbackEnable.get() != 0;
  settings.integratorEnabled = regIntegratorEnable.get() != 0;
  settings.feedForwardEnabled = regFeedForwardEnable.get() != 0;
  settings.limitI = regLimitI.get();
  settings.limitQ = regLimitQ.get();
  settings.dacOffsetI = regDacOffset.get(0);
  settings.dacOffsetQ = regDacOffset.get(1);
  // The vector-modulator offsets come from the model parameters, not from registers.
  settings.vmOffsetI = vmOffsetI;
  settings.vmOffsetQ = vmOffsetQ;
  settings.outputRotationRe = regOutputRotationRe;
  settings.outputRotationIm = regOutputRotationIm;
  settings.driveAttenuationFactor = attenuationFactors[driveAttenuator];
  settings.driveGain = driveGain;
  // Converts the phase offset from degrees: 90 gives cos 0 and sin 1.
  const double phi = std::numbers::pi * outputPhaseOffset / 180.0;
  settings.finalRotationCos = std::cos(phi);
  settings.finalRotationSin = std::sin(phi);
  settings.outputAmplitudeFactor = outputAmplitudeFactor;
  return settings;
}

// Builds the state at t from the history's latest state in this order: advance the index, look up
// the tables, compute the drive, feed it out, then measure the vector sum.
SISLDummy::StateVariables SISLDummy::computeState(Picoseconds t) {
  const StateVariables& previous = stateVariables.getLatestState();
  const Picoseconds previousTime = stateVariables.getLatestTime();

  StateVariables state;
  // Only a state computed exactly at the last trigger time restarts the pulse.
  RegulationLoop::advanceIndex(previous.sampleIndex, t == lastTriggerTime, state);
  const std::size_t n = RegulationLoop::tableIndex(state.sampleIndex, tableLength);
  state.feedForwardI = ffTableI[n];
  state.feedForwardQ = ffTableQ[n];
  state.setpointI = setpointTableI[n];
  state.setpointQ = setpointTableQ[n];
  state.gainI = gainTableI[n];
  state.gainQ = gainTableQ[n];

  // Measured in sample periods: a gap of three periods gives 3, which scales the integral's step.
  const double elapsedSamples = static_cast<double>(t - previousTime) / (1e12 / samplingFrequency);
  reportZeroDrive(RegulationLoop::computeDrive(previous, state, elapsedSamples, currentReadings().settings));

  // the drive is recorded before the inputs are read, so a model reading it at t gets this value
  driveSourceI->feedValue(t, state.driveI);
  driveSourceQ->feedValue(t, state.driveQ);

  RegulationLoop::IQ sum;
  for(std::size_t i = 0; i < nInputs; ++i) {
    // Only inputs whose bit is set in channelMask contribute.
    if(!(channelMask & (1U << i))) continue;
    const auto detected = detectInput(i, t);
    sum.i += detected.i;
    sum.q += detected.q;
  }
  // Turns the sum by the vector-sum rotation as a complex product; the next state takes its error
  // from this value.
  const double r = currentReadings().vectorSumRotationRe, m = currentReadings().vectorSumRotationIm;
  state.vectorSumI = sum.i * r - sum.q * m;
  state.vectorSumQ = sum.i * m + sum.q * r;
  return state;
}

void SISLDummy::reportZeroDrive(const RegulationLoop::ZeroDriveChecks& checks) {
  // Prints each failed check A, B or C once, until doTrigger clears zeroDriveReported; the letter
  // is 'A' plus the check's position.
  if(!checks.any()) return;
  const std::array<bool, 3> failed{checks.a, checks.b, checks.c};
  for(std::size_t k = 0; k < failed.size(); ++k) {
    if(!failed[k] || zeroDriveReported[k]) continue;
    zeroDriveReported[k] = true;
    std::cout << "Warning: FF enabled but vmOut=0 at step " + std::string(1, static_cast<char>('A' + k)) + "\n"
              << std::flush;
  }
}
