/*
 * Builds the Channel Access channels of a list of variables: each variable gives a channel named
 * from its path, then its ".DESC" and ".EGU" string fields, and, for a scalar string, a ".$"
 * channel carrying the text as a char array. Channels sit in one vector in that order, and a name
 * index maps each name to its position for find and idOf.
 */
#include "Corvane/Cs/CaChannelMap.h"

#include "Corvane/Cs/ValueCodec.h"

#include <Corvane/StatusOutput.h>

#include <algorithm>

namespace Corvane::Cs {

  // The prefix, then the path without its leading slash, with slashes after the prefix turned into
  // colons: prefix "S:" and "/Ctrl/gain" give "S:Ctrl:gain". Slashes inside the prefix stay.
  std::string CaChannelMap::nameOf(const std::string& prefix, const std::string& path) {
    std::string name = prefix;
    name += std::string_view(path).substr(path.starts_with('/') ? 1 : 0);
    std::replace(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), '/', ':');
    return name;
  }

  // A status output is always ENUM whatever its data type; the wider and unsigned 32-bit integers
  // go to DOUBLE.
  CaProtocol::Base CaChannelMap::nativeTypeOf(DataType type, bool status) {
    if(status) return CaProtocol::dbrEnum;
    switch(type) {
    case DataType::float64:
    case DataType::uint32:
    case DataType::int64:
    case DataType::uint64:
      return CaProtocol::dbrDouble;
    case DataType::float32:
      return CaProtocol::dbrFloat;
    case DataType::int32:
    case DataType::uint16:
      return CaProtocol::dbrLong;
    case DataType::int16:
    case DataType::int8:
      return CaProtocol::dbrShort;
    case DataType::uint8:
    case DataType::nodata:
      return CaProtocol::dbrChar;
    case DataType::boolean:
      return CaProtocol::dbrEnum;
    case DataType::string:
      return CaProtocol::dbrString;
    }
    // Reached only for a value outside the enumerators.
    return CaProtocol::dbrDouble;
  }

  CaChannelMap::CaChannelMap(const std::vector<ControlSystemVariable*>& variables, std::string prefix)
  : _prefix(std::move(prefix)) {
    for(std::size_t index = 0; index < variables.size(); ++index) {
      auto& variable = *variables[index];
      CaChannel channel;
      channel.name = nameOf(_prefix, variable.path());
      channel.variable = &variable;
      channel.variableIndex = index;
      channel.status = StatusOutput::isStatus(variable.type(), variable.tags());
      channel.nativeType = nativeTypeOf(variable.type(), channel.status);
      // At least 1, so a variable with no elements still has a count of one.
      channel.nativeCount = static_cast<std::uint32_t>(std::max<std::size_t>(variable.nElements(), 1));
      if(channel.status) {
        for(auto state : {StatusOutput::OK, StatusOutput::FAULT, StatusOutput::OFF, StatusOutput::WARNING})
          channel.enumStates.push_back(StatusOutput::toString(state));
      }
      else if(variable.type() == DataType::boolean) {
        channel.enumStates = {"false", "true"};
      }
      // cut between UTF-8 sequences
      auto unit = variable.unit();
      // The unit is cut to at most maxUnitsSize - 1 bytes. The cut then steps back over UTF-8
      // continuation bytes: if byte 7 is one, the cut moves to 6 or earlier, so that no multi-byte
      // character is split.
      std::size_t cut = std::min(unit.size(), CaProtocol::maxUnitsSize - 1);
      while(cut > 0 && cut < unit.size() && (static_cast<unsigned char>(unit[cut]) & 0xC0) == 0x80) --cut;
      channel.units = unit.substr(0, cut);
      if(channel.nativeType == CaProtocol::dbrDouble || channel.nativeType == CaProtocol::dbrFloat) {
        channel.precision = floatingPrecision;
      }
      const bool scalarString = variable.type() == DataType::string && variable.nElements() == 1;
      // emplace leaves an existing entry in place, so a repeated name keeps the index of its first
      // channel.
      _byName.emplace(channel.name, _channels.size());
      _channels.push_back(channel);
      for(auto field : {CaChannel::Field::description, CaChannel::Field::unit}) {
        CaChannel text;
        text.name = channel.name + (field == CaChannel::Field::description ? ".DESC" : ".EGU");
        text.variable = &variable;
        text.variableIndex = index;
        text.nativeType = CaProtocol::dbrString;
        text.field = field;
        // The field's text is fixed here from the variable's description or unit and shared by
        // every read.
        auto fieldValue = std::make_shared<ControlSystemValue<std::string>>();
        fieldValue->data = {field == CaChannel::Field::description ? variable.description() : variable.unit()};
        text.fieldText = SharedValue(std::shared_ptr<const ControlSystemValue<std::string>>(std::move(fieldValue)));
        _byName.emplace(text.name, _channels.size());
        _channels.push_back(std::move(text));
      }
      // The main channel was already copied into the vector, so it is reused here as the ".$"
      // channel, placed after the two fields.
      if(scalarString) {
        channel.name += ".$";
        channel.longString = true;
        channel.nativeType = CaProtocol::dbrChar;
        channel.nativeCount = static_cast<std::uint32_t>(ValueCodec::maxStringBytes + 1);
        _byName.emplace(channel.name, _channels.size());
        _channels.push_back(std::move(channel));
      }
    }
  }

  const CaChannel* CaChannelMap::find(std::string_view name) const {
    auto id = idOf(name);
    return id ? &_channels[*id] : nullptr;
  }

  // nullopt for a name that is not served.
  std::optional<std::size_t> CaChannelMap::idOf(std::string_view name) const {
    auto it = _byName.find(std::string(name));
    if(it == _byName.end()) return std::nullopt;
    return it->second;
  }

} // namespace Corvane::Cs
