/*
 * Builds the table of channel names served for the control system's variables; a channel's id is
 * its position in _channels, and _byName maps names to ids. The constructor walks the variables in
 * order. For each one it derives the name, native type, count, enum states, units and limits, then
 * adds the main channel and a ".VAL" alias. Constant description, unit and precision fields
 * follow, then severity and status fields that follow the variable, limit fields when limits
 * exist, and, for scalar strings, two long-string channels. CaChannel::shown turns the followed
 * variable's value into what a field channel shows.
 */
#include "Corvane/Cs/ca/CaChannelMap.h"

#include "Corvane/Cs/ValueCodec.h"
#include "Corvane/Cs/ca/CaDbr.h"

#include <Corvane/StatusOutput.h>

#include <algorithm>

namespace Corvane::Cs {

  // Drops one leading slash and turns every remaining slash into a colon, leaving the prefix
  // untouched: prefix "P:" and path "/a/b" give "P:a:b".
  std::string CaChannelMap::nameOf(const std::string& prefix, const std::string& path) {
    std::string name = prefix;
    name += std::string_view(path).substr(path.starts_with('/') ? 1 : 0);
    std::replace(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), '/', ':');
    return name;
  }

  // Status outputs are always enums, whatever their stored type. uint32 and the 64-bit integers do
  // not fit the protocol's long, so they are served as double.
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
    // Reached only for a type value outside the listed cases.
    return CaProtocol::dbrDouble;
  }

  namespace {
    // Makes a one-element value; the default version is VersionNumber{nullptr}.
    template<class T>
    SharedValue constant(T value, VersionNumber version = VersionNumber{nullptr}) {
      auto made = std::make_shared<ControlSystemValue<T>>();
      made->data = {std::move(value)};
      made->version = version;
      return SharedValue(std::shared_ptr<const ControlSystemValue<T>>(std::move(made)));
    }

    // An empty source gives the null version.
    VersionNumber versionOf(const SharedValue& value) {
      if(!value) return VersionNumber{nullptr};
      return value.visit([](auto& v) { return v.version; });
    }

    // Everything except floating point, string and nodata counts as integer, boolean included; it
    // decides whether a double-served channel gets zero decimals.
    bool isInteger(DataType type) {
      return type != DataType::float32 && type != DataType::float64 && type != DataType::string &&
          type != DataType::nodata;
    }

    std::string fieldSuffix(CaChannel::Field field) {
      using F = CaChannel::Field;
      switch(field) {
      case F::description: return ".DESC";
      case F::unit: return ".EGU";
      case F::precision: return ".PREC";
      case F::severity: return ".SEVR";
      case F::status: return ".STAT";
      case F::highDisplay: return ".HOPR";
      case F::lowDisplay: return ".LOPR";
      case F::highDrive: return ".DRVH";
      case F::lowDrive: return ".DRVL";
      case F::none: break;
      }
      return ".VAL";
    }
  } // namespace

  const std::vector<std::string>& CaChannelMap::severityNames() {
    static const std::vector<std::string> names{"NO_ALARM", "MINOR", "MAJOR", "INVALID"};
    return names;
  }

  const std::vector<std::string>& CaChannelMap::statusNames() {
    static const std::vector<std::string> names{"NO_ALARM", "READ", "WRITE", "HIHI", "HIGH", "LOLO", "LOW", "STATE",
        "COS", "COMM", "TIMEOUT", "HWLIMIT", "CALC", "SCAN", "LINK", "SOFT", "BAD_SUB", "UDF", "DISABLE", "SIMM",
        "READ_ACCESS", "WRITE_ACCESS"};
    return names;
  }

  // Severity and status are computed from the source through CaDbr::alarmOf, and limit fields read
  // limits->now(). The source's version is kept so the shown value carries the source's stamp.
  // Every other field shows the source as it is.
  SharedValue CaChannel::shown(const SharedValue& source) const {
    using F = Field;
    switch(field) {
    case F::severity:
    case F::status: {
      auto [alarmStatus, severity] = CaDbr::alarmOf(*this, source);
      return constant<std::int16_t>(field == F::severity ? severity : alarmStatus, versionOf(source));
    }
    case F::highDisplay:
    case F::highDrive:
      return constant(limits->now().second, versionOf(source));
    case F::lowDisplay:
    case F::lowDrive:
      return constant(limits->now().first, versionOf(source));
    default:
      return source;
    }
  }

  void CaChannelMap::add(CaChannel channel) {
    // emplace keeps the first id when a name repeats, so a later channel of the same name is
    // stored but never found by name.
    _byName.emplace(channel.name, _channels.size());
    _channels.push_back(std::move(channel));
  }

  CaChannelMap::CaChannelMap(const std::vector<ControlSystemVariable*>& variables, std::string prefix)
  : _prefix(std::move(prefix)) {
    // Lets CaLimits resolve a variable named by path into its index and pointer. The lookup
    // captures locals by reference, so it is valid only while this constructor runs.
    std::unordered_map<std::string, std::size_t> byPath;
    for(std::size_t index = 0; index < variables.size(); ++index) byPath.emplace(variables[index]->path(), index);
    const CaLimits::Lookup lookup = [&](const std::string& path) {
      auto it = byPath.find(path);
      return it == byPath.end() ? std::nullopt : std::optional(std::pair(it->second, variables[it->second]));
    };
    using F = CaChannel::Field;
    for(std::size_t index = 0; index < variables.size(); ++index) {
      auto& variable = *variables[index];
      CaChannel channel;
      channel.name = nameOf(_prefix, variable.path());
      channel.variable = &variable;
      channel.followed = &variable;
      channel.variableIndex = index;
      channel.status = StatusOutput::isStatus(variable.type(), variable.tags());
      channel.nativeType = nativeTypeOf(variable.type(), channel.status);
      // A zero-element variable still gets count 1.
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
      // Cuts the unit to at most maxUnitsSize - 1 bytes. The cut then steps back while it falls on
      // a UTF-8 continuation byte (10xxxxxx), so no multibyte character is split.
      std::size_t cut = std::min(unit.size(), CaProtocol::maxUnitsSize - 1);
      while(cut > 0 && cut < unit.size() && (static_cast<unsigned char>(unit[cut]) & 0xC0) == 0x80) --cut;
      channel.units = unit.substr(0, cut);
      // Only floating native types get a precision; integers served as double get 0 decimals.
      if(channel.nativeType == CaProtocol::dbrDouble || channel.nativeType == CaProtocol::dbrFloat) {
        channel.precision = isInteger(variable.type()) ? 0 : floatingPrecision;
      }
      // String and enum channels get no limits, so they also get no limit fields below.
      if(channel.nativeType != CaProtocol::dbrString && channel.nativeType != CaProtocol::dbrEnum) {
        if(auto limits = CaLimits::of(variable, lookup)) channel.limits = std::make_shared<const CaLimits>(*limits);
      }
      const bool scalarString = variable.type() == DataType::string && variable.nElements() == 1;
      add(channel);
      // The ".VAL" alias copies the main channel, so both serve the same variable.
      CaChannel value = channel;
      value.name += ".VAL";
      add(std::move(value));

      // Field channels set no `followed` here; only the alarm and bound limit fields below set it,
      // while the others carry a constant fieldValue.
      auto field = [&](F which, CaProtocol::Base type) {
        CaChannel made;
        made.name = channel.name + fieldSuffix(which);
        made.variable = &variable;
        made.variableIndex = index;
        made.nativeType = type;
        made.field = which;
        made.limits = channel.limits;
        return made;
      };
      auto text = field(F::description, CaProtocol::dbrString);
      text.fieldValue = constant(variable.description());
      add(std::move(text));
      text = field(F::unit, CaProtocol::dbrString);
      text.fieldValue = constant(variable.unit());
      add(std::move(text));
      auto precision = field(F::precision, CaProtocol::dbrShort);
      precision.fieldValue = constant<std::int16_t>(channel.precision);
      add(std::move(precision));
      for(auto which : {F::severity, F::status}) {
        auto alarm = field(which, CaProtocol::dbrEnum);
        alarm.followed = &variable;
        // the alarm of the status variable's value
        alarm.status = channel.status;
        alarm.enumStates = which == F::severity ? severityNames() : statusNames();
        add(std::move(alarm));
      }
      if(channel.limits) {
        for(auto which : {F::highDisplay, F::lowDisplay, F::highDrive, F::lowDrive}) {
          auto limit = field(which, CaProtocol::dbrDouble);
          const bool upper = which == F::highDisplay || which == F::highDrive;
          auto bound = upper ? channel.limits->upperBound() : channel.limits->lowerBound();
          // A bound backed by another variable makes the field follow that variable and use its
          // index; otherwise the field shows a constant taken from now() at construction.
          if(bound) {
            limit.variableIndex = *bound;
            limit.followed = variables[*bound];
          }
          else {
            limit.fieldValue = constant(upper ? channel.limits->now().second : channel.limits->now().first);
          }
          add(std::move(limit));
        }
      }
      // Both long-string channels are char arrays one byte longer than the longest string a string
      // variable may hold. The main channel entry was already copied by add above, so changing
      // `channel` here leaves that entry as it was.
      if(scalarString) {
        channel.name += ".$";
        channel.longString = true;
        channel.nativeType = CaProtocol::dbrChar;
        channel.nativeCount = static_cast<std::uint32_t>(ValueCodec::maxStringBytes + 1);
        channel.limits.reset();
        CaChannel valueText = channel;
        valueText.name = nameOf(_prefix, variable.path()) + ".VAL$";
        add(std::move(channel));
        add(std::move(valueText));
      }
    }
  }

  // The pointer refers into _channels, which only the constructor changes.
  const CaChannel* CaChannelMap::find(std::string_view name) const {
    auto id = idOf(name);
    return id ? &_channels[*id] : nullptr;
  }

  std::optional<std::size_t> CaChannelMap::idOf(std::string_view name) const {
    auto it = _byName.find(std::string(name));
    if(it == _byName.end()) return std::nullopt;
    return it->second;
  }

} // namespace Corvane::Cs
