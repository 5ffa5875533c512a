#include "controller/BufferedTable.h"

#include "common/TableNumerics.h"
#include "controller/FirmwareTableLock.h"

#include <Corvane/Logger.h>

template<class T>
std::optional<std::string> BufferedTable<T>::refusal() const {
  if(auto unfit = TableNumerics::firstUnfitElement(this->I.value(), "I")) return unfit;
  if(auto unfit = TableNumerics::firstUnfitElement(this->Q.value(), "Q")) return unfit;
  // the registers would hold such entries saturated at their extremes
  if(auto beyond = TableNumerics::rangeRefusal(this->I.value(), this->I.consumerRanges(), "I")) return beyond;
  return TableNumerics::rangeRefusal(this->Q.value(), this->Q.consumerRanges(), "Q");
}

template<class T>
std::optional<std::string> BufferedTable<T>::writeToFirmware(
    MultiClientFirmwareMutex::ClientInterface& lockClient, DataWrite dataWrite, const std::string& source) {
  if(auto reason = refusal()) {
    // the fixed-point conversion would drop or saturate such an element while the select still flips: the
    // firmware would switch to a buffer holding an older or a clipped table
    auto text = "Table " + path() + " refused: " + *reason + "; the firmware keeps its buffers and selects";
    Corvane::Logger::instance().log(Corvane::Logger::Severity::warning, source, text);
    return text;
  }
  auto writeData = [dataWrite](Corvane::ArrayOutput<T>& array) {
    if(dataWrite == DataWrite::destructive)
      array.writeDestructively();
    else
      array.write();
  };
  FirmwareTableLock lock(lockClient);
  writeData(this->I);
  writeData(this->Q);
  // both current buffers are read before either select is written
  bufferCurrentI.read();
  bufferCurrentQ.read();
  bufferSelectI.writeIfDifferent(otherBuffer(bufferCurrentI));
  bufferSelectQ.writeIfDifferent(otherBuffer(bufferCurrentQ));
  lock.release();
  return std::nullopt;
}

template class BufferedTable<double>;
