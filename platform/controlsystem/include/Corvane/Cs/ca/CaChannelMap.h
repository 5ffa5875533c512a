// The Channel Access names of a station's variables, and how each is served.
//
// A variable's name is the prefix, then its path without the first "/", every "/" turned into
// ":": "/Controller/SetPoint/amplitude" with the prefix "tessarel:" is
// "tessarel:Controller:SetPoint:amplitude". A scalar string variable has a second channel, its
// name followed by ".$": its whole text as a CHAR array with a terminating NUL.
//
// Native DBR types (CA has no 64-bit or unsigned 32-bit integers; DOUBLE holds these exactly up
// to 2^53, and every value of the 32-bit ones):
//   double DOUBLE, float FLOAT, int32 LONG, uint32 DOUBLE, int16 SHORT, uint16 LONG, int8 SHORT,
//   uint8 CHAR, int64 and uint64 DOUBLE, boolean ENUM ("false", "true"), string STRING,
//   void CHAR (always 0; any write fires it, as a record's PROC field),
//   status variables ENUM ("OK", "FAULT", "OFF", "WARNING").
// The native count is the variable's element count (the long-string channel's: the longest text a
// string variable holds plus its NUL).
// As an EPICS record's fields, every variable also has the channels
//   NAME.VAL         the variable itself (the same channel as NAME; "NAME.VAL$" beside "NAME.$")
//   NAME.SEVR        ENUM, the alarm severity of its value (NO_ALARM, MINOR, MAJOR, INVALID)
//   NAME.STAT        ENUM, the alarm status of its value (EPICS's status names; GR and CTRL carry the
//                    first 16 of the 22, a DBR_STRING read any of them)
//   NAME.DESC        STRING, its description
//   NAME.EGU         STRING, its whole unit (GR and CTRL hold 7 characters)
//   NAME.PREC        SHORT, the digits after the point that GR and CTRL carry
// and, where the variable has limits (CaLimits), the DOUBLE channels NAME.HOPR and NAME.LOPR (display
// limits) and NAME.DRVH and NAME.DRVL (control limits; the same values). Fields other than VAL are
// read-only. SEVR and STAT follow the variable's value, a limit field the variable that bounds it (a
// fixed one never changes); DESC, EGU and PREC are constant, with time stamp 0.
// Precision: 6 for floating-point variables, 0 for integer ones served as DOUBLE.
#pragma once

#include "Corvane/Cs/ca/CaLimits.h"
#include "Corvane/Cs/ca/CaProtocol.h"

#include <Corvane/ControlSystem.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Corvane::Cs {

  struct CaChannel {
    std::string name;
    ControlSystemVariable* variable{nullptr};
    /// the variable's index in the server's list (UpdateHub order)
    std::size_t variableIndex{0};
    /// the ".$" channel of a string variable: its whole text as a CHAR array
    bool longString{false};
    /// a status variable (StatusOutput)
    bool status{false};
    CaProtocol::Base nativeType{CaProtocol::dbrDouble};
    std::uint32_t nativeCount{1};
    /// state names of ENUM channels (Boolean and status variables)
    std::vector<std::string> enumStates;
    /// the unit cut to the protocol's 7 characters
    std::string units;
    /// digits after the point shown for FLOAT and DOUBLE channels
    std::int16_t precision{0};
    /// a field channel of the record (read-only): NAME.DESC, NAME.EGU, NAME.PREC, NAME.SEVR, ...
    enum class Field {
      none,
      description,
      unit,
      precision,
      severity,
      status,
      highDisplay,
      lowDisplay,
      highDrive,
      lowDrive
    };
    Field field{Field::none};
    /// the value of a constant field (DESC, EGU, PREC, a fixed limit)
    SharedValue fieldValue;
    /// the variable whose new values change what the channel shows (its own; a limit field's bounding
    /// variable); null for a constant field. variableIndex is its index.
    ControlSystemVariable* followed{nullptr};
    /// display and control limits; null where the variable has none
    std::shared_ptr<const CaLimits> limits;

    /// The source of what a read shows now: the followed variable's newest value, or the constant.
    SharedValue value() const { return followed ? followed->latestValue() : fieldValue; }
    /// What a read shows of `source` (a value of value()): the value itself, or the field made from it
    /// (a severity, a status, a limit), with the source's version.
    SharedValue shown(const SharedValue& source) const;
    /// SEVR and STAT change only with the alarm of the value they follow.
    bool showsAlarm() const { return field == Field::severity || field == Field::status; }
  };

  class CaChannelMap {
   public:
    /// `variables` in the server's order (their indices are the channels' variableIndex).
    CaChannelMap(const std::vector<ControlSystemVariable*>& variables, std::string prefix);

    /// The CA name of a variable path under `prefix`.
    static std::string nameOf(const std::string& prefix, const std::string& path);
    /// The native DBR type of a variable of `type` (status: a status variable).
    static CaProtocol::Base nativeTypeOf(DataType type, bool status);
    /// Digits after the point for FLOAT and DOUBLE channels of floating-point variables (integer ones: 0).
    static constexpr std::int16_t floatingPrecision = 6;
    /// The menu strings of the record fields SEVR and STAT.
    static const std::vector<std::string>& severityNames();
    static const std::vector<std::string>& statusNames();

    /// The channel of a name, or null.
    const CaChannel* find(std::string_view name) const;
    const CaChannel& at(std::size_t id) const { return _channels[id]; }
    std::optional<std::size_t> idOf(std::string_view name) const;
    std::size_t size() const { return _channels.size(); }
    const std::string& prefix() const { return _prefix; }

   private:
    void add(CaChannel channel);

    std::string _prefix;
    std::vector<CaChannel> _channels;
    std::unordered_map<std::string, std::size_t> _byName;
  };

} // namespace Corvane::Cs
