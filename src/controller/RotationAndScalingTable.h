// A per-sample rotation and scaling of a controller signal, loaded into a double-buffered table of the
// controller board: from the operator arrays "scale" and "rotation" (degrees) it computes I = scale cos(angle)
// and Q = scale sin(angle) at every sample and writes them under the board's firmware table mutex. The
// controller builds two, "FeedForward/RotationTable" and "Output/CalibrationTable"; their directories bind
// each to its own table registers. Slave and monitoring-only stations have neither (the controller group
// is taken out there).
//
// An update in which a scale or rotation element is not finite or lies beyond single precision, or that gives a
// table entry beyond the range of the board's table register (which would hold it saturated), is refused whole
// with one warning naming the table and the element (or the array, how many entries and the largest); the table
// in the firmware stays as it was. The warning is also published on "errorMessage" (cleared by the next table
// that reaches the board), and the operator's write that caused it returns to the array last applied (written
// back).
//
// One task, the module's own (a fiber on its execution group's worker thread); no lock.
#pragma once

#include "common/ConfigurationKeys.h"
#include "common/MultiClientFirmwareMutex.h"
#include "controller/BufferedTable.h"

#include <Corvane/AggregatableMessage.h>
#include <Corvane/ApplicationModule.h>
#include <Corvane/ArrayAccessor.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

class RotationAndScalingTable : public Corvane::ApplicationModule {
 public:
  /// Source name of the module's log messages.
  static constexpr const char* logSource = "RotationAndScalingTable";

  RotationAndScalingTable(Corvane::ModuleGroup* owner, const std::string& name, const std::string& description,
      const std::unordered_set<std::string>& tags = {});

  void mainLoop() override;

  /// Elements of every array ("Configuration/pulseLength").
  std::uint32_t pulseLength;
  Corvane::ArrayPushInputWB<double> scale{
      this, "scale", "", pulseLength, "Scaling factor for total feed forward signal"};
  Corvane::ArrayPushInputWB<double> rotation{
      this, "rotation", "deg", pulseLength, "Rotation angle for total feed forward signal"};
  MultiClientFirmwareMutex::ClientInterface tableLock{this, StationVariables::tableBufferMode};
  BufferedTable<double> table{this, ".", ""};
  Corvane::AggregatableMessage errorMessage{this, "errorMessage", "", "Error message of the table"};

  /// Clears "errorMessage".
  void prepare() override;

 private:
  /// Fills the table's I and Q from scale and rotation; the reason (also logged) when an input is refused.
  std::optional<std::string> computeTable();
  /// Computes and loads the table; the reason when it was refused.
  std::optional<std::string> loadTable();
  /// Puts the input `changed` back to the array last applied and writes it back (unless it is no input or
  /// nothing was applied yet).
  void setBack(const Corvane::TransferElementID& changed);

  // the inputs of the last table that reached the board (empty before the first)
  std::vector<double> _appliedScale;
  std::vector<double> _appliedRotation;
};
