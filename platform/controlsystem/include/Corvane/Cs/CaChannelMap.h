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
// As an EPICS record's fields, every variable also has the read-only STRING channels NAME.DESC (its
// description) and NAME.EGU (its unit, whole); their time stamp is 0 and they never change.
#pragma once

#include "Corvane/Cs/CaProtocol.h"

#include <Corvane/ControlSystem.h>

#include <cstddef>
#include <cstdint>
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
    /// a field channel (NAME.DESC, NAME.EGU): a constant text, read-only
    enum class Field { none, description, unit };
    Field field{Field::none};
    SharedValue fieldText;

    /// What a read of the channel gives now: the field's text, or the variable's newest value.
    SharedValue value() const { return field != Field::none ? fieldText : variable->latestValue(); }
  };

  class CaChannelMap {
   public:
    /// `variables` in the server's order (their indices are the channels' variableIndex).
    CaChannelMap(const std::vector<ControlSystemVariable*>& variables, std::string prefix);

    /// The CA name of a variable path under `prefix`.
    static std::string nameOf(const std::string& prefix, const std::string& path);
    /// The native DBR type of a variable of `type` (status: a status variable).
    static CaProtocol::Base nativeTypeOf(DataType type, bool status);
    /// Digits after the point for FLOAT and DOUBLE channels.
    static constexpr std::int16_t floatingPrecision = 6;

    /// The channel of a name, or null.
    const CaChannel* find(std::string_view name) const;
    const CaChannel& at(std::size_t id) const { return _channels[id]; }
    std::optional<std::size_t> idOf(std::string_view name) const;
    std::size_t size() const { return _channels.size(); }
    const std::string& prefix() const { return _prefix; }

   private:
    std::string _prefix;
    std::vector<CaChannel> _channels;
    std::unordered_map<std::string, std::size_t> _byName;
  };

} // namespace Corvane::Cs
