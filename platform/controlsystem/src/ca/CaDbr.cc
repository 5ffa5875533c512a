/*
 * Turns variable values into Channel Access DBR structures and turns written payloads back into
 * values. A type number splits into a family (type / 7: plain, STS, TIME, GR, CTRL) and a base
 * (type % 7), and the two tables below are indexed that way. encode first appends the whole header
 * as zeros up to the value offset. It then overwrites alarm, time stamp, enum states or precision,
 * units and limits in place with writeAt, appends the elements big-endian and pads the total with
 * P::padded. decodeWrite turns each written element into JSON where no numeric fast path applies,
 * so that a CA write meets the checks of a JSON write.
 */
#include "Corvane/Cs/ca/CaDbr.h"

#include <Corvane/StatusOutput.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

namespace Corvane::Cs {

  namespace {
    using P = CaProtocol;

    // bytes before the value, by family (plain, STS, TIME, GR, CTRL) and base (STRING, SHORT,
    // FLOAT, ENUM, CHAR, LONG, DOUBLE)
    constexpr std::size_t valueOffsets[5][7] = {
        {0, 0, 0, 0, 0, 0, 0},
        {4, 4, 4, 4, 5, 4, 8},
        {12, 14, 12, 14, 15, 12, 16},
        {4, 24, 40, 422, 19, 36, 64},
        {4, 28, 48, 422, 21, 44, 80},
    };
    // Bytes per element, by base, in the same order as the columns of valueOffsets; a STRING
    // element is a whole fixed slot of P::maxStringSize bytes.
    constexpr std::size_t elementSizes[7] = {P::maxStringSize, 2, 4, 2, 1, 4, 8};

    /// The text of a number as a DBR_STRING shows it.
    std::string numberText(double value, bool integral) {
      // NaN and the infinities get fixed texts rather than whatever snprintf spells for them.
      if(std::isnan(value)) return "NaN";
      if(std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
      char buffer[40];
      // An integral value prints without decimals (42.0 gives "42"); others print with 15
      // significant digits (0.1 gives "0.1").
      if(integral)
        std::snprintf(buffer, sizeof(buffer), "%.0f", value);
      else
        std::snprintf(buffer, sizeof(buffer), "%.15g", value);
      return buffer;
    }

    /// A text cut to what a DBR_STRING holds; a cut one ends with "...".
    std::string fitString(const std::string& text) {
      // One byte of the slot stays for the terminating NUL.
      constexpr std::size_t room = P::maxStringSize - 1;
      if(text.size() <= room) return text;
      // The cut leaves room for "...". Stepping back over UTF-8 continuation bytes (10xxxxxx)
      // keeps a multibyte character from being split.
      std::size_t cut = room - 3;
      while(cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      return text.substr(0, cut) + "...";
    }

    /// The number a text is as a whole (blanks around it aside), or none.
    std::optional<double> numberInText(const std::string& text) {
      auto first = text.find_first_not_of(" \t");
      auto last = text.find_last_not_of(" \t");
      if(first == std::string::npos) return std::nullopt;
      // from_chars takes no leading '+', so it is skipped. A lone "+" (first == last) is kept and
      // fails to parse.
      if(text[first] == '+' && first < last) ++first;
      double value = 0;
      const char* end = text.data() + last + 1;
      auto result = std::from_chars(text.data() + first, end, value);
      // The whole trimmed text must be the number: "12abc" stops before the end and gives none.
      if(result.ec != std::errc{} || result.ptr != end) return std::nullopt;
      return value;
    }

    /// Readers ask converts() first: a text that is no number never reaches a numeric base.
    double parseNumber(const std::string& text) { return numberInText(text).value_or(0); }

    /// The elements of a value as DBR_STRING texts.
    std::vector<std::string> textsOf(const CaChannel& channel, const SharedValue& value) {
      std::vector<std::string> texts;
      if(!value) return texts;
      value.visit([&](auto& v) {
        using T = typename std::decay_t<decltype(v.data)>::value_type;
        texts.reserve(v.data.size());
        for(const auto& element : v.data) {
          if constexpr(std::is_same_v<T, std::string>) {
            texts.push_back(element);
          }
          else if constexpr(std::is_same_v<T, Void>) {
            texts.emplace_back("0");
          }
          else {
            // Every other element type goes through double, including Boolean.
            const double number = static_cast<double>(element);
            if(!channel.enumStates.empty()) {
              // A negative number counts as index 0. An index past the states falls back to the
              // integer text: 2 with states {Off, On} gives "2".
              auto index = static_cast<std::size_t>(std::max(0., number));
              texts.push_back(
                  index < channel.enumStates.size() ? channel.enumStates[index] : numberText(number, true));
            }
            else {
              texts.push_back(numberText(number, std::is_integral_v<T> || std::is_same_v<T, Boolean>));
            }
          }
        }
      });
      return texts;
    }

    template<class Int>
    Int toInteger(double value) {
      // NaN becomes 0. Otherwise the value is truncated toward zero and saturated: 70000.7 as
      // int16 gives 32767, -1e12 as int32 gives its lowest value.
      if(std::isnan(value)) return 0;
      value = std::trunc(value);
      if(value <= static_cast<double>(std::numeric_limits<Int>::lowest())) return std::numeric_limits<Int>::lowest();
      if(value >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
      return static_cast<Int>(value);
    }

    // A finite number beyond float's range becomes an infinity of its sign (1e40 gives +Inf); in
    // range, the plain cast applies.
    float toFloat(double number) {
      return std::isfinite(number) && std::fabs(number) > std::numeric_limits<float>::max()
          ? std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(number))
          : static_cast<float>(number);
    }

    /// `value` as big-endian bytes at `at`.
    template<class UInt>
    void storeBigEndian(char* at, UInt value) {
      // On a little-endian host the bytes are swapped into network order; on a big-endian one they
      // are copied as they are.
      if constexpr(std::endian::native == std::endian::little) {
        if constexpr(sizeof(UInt) == 2) value = __builtin_bswap16(value);
        else if constexpr(sizeof(UInt) == 4) value = __builtin_bswap32(value);
        else if constexpr(sizeof(UInt) == 8) value = __builtin_bswap64(value);
      }
      std::memcpy(at, &value, sizeof(UInt));
    }

    /// The wire bits of one number in a numeric base (which holds Wire: int16, uint16, uint8,
    /// int32, float or double).
    template<class Wire>
    auto wireBits(double number) {
      // FLOAT and DOUBLE yield their bit patterns. Integer wires are saturated first, then taken
      // as the unsigned type of the same width that storeBigEndian swaps.
      if constexpr(std::is_same_v<Wire, float>) return std::bit_cast<std::uint32_t>(toFloat(number));
      else if constexpr(std::is_same_v<Wire, double>) return std::bit_cast<std::uint64_t>(number);
      else return static_cast<std::make_unsigned_t<Wire>>(toInteger<Wire>(number));
    }

    /// A number of a numeric base from an element of a value of type T.
    template<class T>
    double numberOf(const T& element) {
      if constexpr(std::is_same_v<T, std::string>) return parseNumber(element);
      else if constexpr(std::is_same_v<T, Void>) return 0;
      else return static_cast<double>(element);
    }

    /// Writes `count` elements of `data` as Wire at `at`, converted where the types differ; those
    /// beyond the data are 0.
    template<class Wire, class T>
    void storeElements(char* at, const std::vector<T>& data, std::uint32_t count) {
      // Only the first min(count, data size) elements come from the data; the rest of the count is
      // filled with zeros below.
      const std::size_t n = std::min<std::size_t>(count, data.size());
      if constexpr(std::is_same_v<T, Wire>) {
        // the native type: a byte swap only
        using Bits = std::conditional_t<sizeof(Wire) == 1, std::uint8_t,
            std::conditional_t<sizeof(Wire) == 2, std::uint16_t,
                std::conditional_t<sizeof(Wire) == 4, std::uint32_t, std::uint64_t>>>;
        const T* source = data.data();
        // Same type on both sides: the bits are reinterpreted as an unsigned integer of that width
        // and swapped, with no conversion.
        for(std::size_t i = 0; i < n; ++i) storeBigEndian(at + i * sizeof(Wire), std::bit_cast<Bits>(source[i]));
      }
      else {
        const T* source = data.data();
        for(std::size_t i = 0; i < n; ++i) {
          // A differing type is converted through a double: a text is parsed (0 if it is no
          // number), an integer or float is saturated to the wire type.
          auto bits = wireBits<Wire>(numberOf(source[i]));
          storeBigEndian(at + i * sizeof(Wire), bits);
        }
      }
      const auto zero = wireBits<Wire>(0.);
      for(std::size_t i = n; i < count; ++i) storeBigEndian(at + i * sizeof(Wire), zero);
    }

    /// Appends `count` elements of a value in a numeric base, in one piece.
    void appendNumbers(std::string& out, P::Base base, const SharedValue& value, std::uint32_t count) {
      const std::size_t at = out.size();
      // The resize makes the whole run of count elements at once, zero-filled, so a missing value
      // leaves zeros.
      out.resize(at + std::size_t{count} * elementSizes[base]);
      char* target = out.data() + at;
      auto store = [&](const auto& data) {
        switch(base) {
        case P::dbrShort:
          storeElements<std::int16_t>(target, data, count);
          break;
        case P::dbrEnum:
          storeElements<std::uint16_t>(target, data, count);
          break;
        case P::dbrChar:
          storeElements<std::uint8_t>(target, data, count);
          break;
        case P::dbrLong:
          storeElements<std::int32_t>(target, data, count);
          break;
        case P::dbrFloat:
          storeElements<float>(target, data, count);
          break;
        case P::dbrDouble:
          storeElements<double>(target, data, count);
          break;
        // STRING elements are fixed-size texts, which encode appends itself.
        case P::dbrString:
          break;
        }
      };
      // no value yet: the zeros resize wrote
      if(value) value.visit([&](auto& v) { store(v.data); });
    }

    void writeAt(std::string& out, std::size_t at, std::string_view bytes) { out.replace(at, bytes.size(), bytes); }

    /// The display limits (GR), and the control limits (CTRL), at `at`: upper and lower display, four alarm
    /// limits left 0, upper and lower control; held to what the base holds (FLOAT: its largest finite value).
    void appendLimits(
        std::string& out, std::size_t at, P::Base base, P::Family family, std::pair<double, double> limits) {
      auto [lowest, highest] = limits;
      // FLOAT limits are clamped to its largest finite value so that toFloat does not turn a wide
      // limit into an infinity.
      if(base == P::dbrFloat) {
        constexpr double largest = std::numeric_limits<float>::max();
        lowest = std::clamp(lowest, -largest, largest);
        highest = std::clamp(highest, -largest, largest);
      }
      // Order on the wire: upper display, lower display, then four alarm limits. CTRL adds upper
      // and lower control, equal to the display pair.
      std::vector<double> numbers{highest, lowest, 0, 0, 0, 0};
      if(family == P::ctrl) numbers.insert(numbers.end(), {highest, lowest});
      std::string bytes;
      auto store = [&](auto wire) {
        using Wire = decltype(wire);
        bytes.resize(numbers.size() * sizeof(Wire));
        for(std::size_t i = 0; i < numbers.size(); ++i) {
          storeBigEndian(bytes.data() + i * sizeof(Wire), wireBits<Wire>(numbers[i]));
        }
      };
      switch(base) {
      case P::dbrShort: store(std::int16_t{}); break;
      case P::dbrFloat: store(float{}); break;
      case P::dbrChar: store(std::uint8_t{}); break;
      case P::dbrLong: store(std::int32_t{}); break;
      case P::dbrDouble: store(double{}); break;
      // ENUM and STRING structures carry no numeric limits, so nothing is written.
      default: return;
      }
      writeAt(out, at, bytes);
    }
  } // namespace

  std::size_t CaDbr::elementSize(CaProtocol::Base base) { return elementSizes[base]; }

  // For example, type 20 is family 2 and base 6, read from valueOffsets[2][6].
  std::size_t CaDbr::valueOffset(std::uint16_t type) { return valueOffsets[type / 7][type % 7]; }

  std::size_t CaDbr::structureSize(std::uint16_t type, std::uint32_t count) {
    // A count of 0 is still sized as one element, matching the zero element encode appends for it.
    return valueOffset(type) + std::max<std::uint32_t>(count, 1) * elementSizes[type % 7];
  }

  std::uint32_t CaDbr::currentCount(const CaChannel& channel, const SharedValue& value) {
    // A long string is carried as CHAR, one element per byte: the text's length plus its NUL
    // ("abc" gives 4). With no value the count is 1.
    if(channel.longString) {
      if(!value) return 1;
      return static_cast<std::uint32_t>(value.get<std::string>()->data.front().size() + 1);
    }
    return channel.nativeCount;
  }

  std::pair<std::int16_t, std::int16_t> CaDbr::alarmOf(const CaChannel& channel, const SharedValue& value) {
    // No value yet is reported as UDF/INVALID, and a faulty one as COMM/INVALID. Both are checked
    // before the status mapping.
    if(!value) return {P::alarmUdf, P::invalid};
    bool faulty = value.visit([](auto& v) { return v.validity == DataValidity::faulty; });
    if(faulty) return {P::alarmComm, P::invalid};
    if(channel.status) {
      // A status channel's value is read as an int32 state: FAULT maps to STATE/MAJOR and WARNING
      // to STATE/MINOR.
      auto state = value.get<std::int32_t>()->data.front();
      if(state == StatusOutput::FAULT) return {P::alarmState, P::major};
      if(state == StatusOutput::WARNING) return {P::alarmState, P::minor};
    }
    return {P::alarmNone, P::noAlarm};
  }

  bool CaDbr::converts(const CaChannel& channel, const SharedValue& value, std::uint16_t type, std::uint32_t count) {
    const auto base = static_cast<P::Base>(type % 7);
    // Only texts read as numbers can fail. A missing value, a STRING target, or a long string read
    // as CHAR always convert.
    if(!value || base == P::dbrString || (channel.longString && base == P::dbrChar)) return true;
    return value.visit([&](auto& v) {
      using T = typename std::decay_t<decltype(v.data)>::value_type;
      if constexpr(std::is_same_v<T, std::string>) {
        // With count 0 every element must be a number; otherwise only the first `count` of them
        // are checked, since only those are sent.
        const std::size_t n = count == 0 ? v.data.size() : std::min<std::size_t>(count, v.data.size());
        return std::all_of(v.data.begin(), v.data.begin() + static_cast<std::ptrdiff_t>(n),
            [](const std::string& text) { return numberInText(text).has_value(); });
      }
      else {
        return true;
      }
    });
  }

  std::uint32_t CaDbr::encode(
      std::string& out, const CaChannel& channel, const SharedValue& value, std::uint16_t type, std::uint32_t count) {
    const auto family = static_cast<P::Family>(type / 7);
    const auto base = static_cast<P::Base>(type % 7);
    // Count 0 asks for the channel's current count, which is also returned to the caller.
    if(count == 0) count = currentCount(channel, value);
    const std::size_t start = out.size();
    const std::size_t offset = valueOffset(type);
    out.reserve(start + P::padded(structureSize(type, count)));
    // The header is laid down as zeros first, so each writeAt below replaces bytes within it
    // instead of growing the string.
    out.append(offset, '\0');
    if(family != P::plain) {
      // Status and severity are the first two 16-bit fields of every non-plain family.
      auto [status, severity] = alarmOf(channel, value);
      std::string alarm;
      P::put16(alarm, static_cast<std::uint16_t>(status));
      P::put16(alarm, static_cast<std::uint16_t>(severity));
      writeAt(out, start, alarm);
    }
    // a field's value made from its source (a severity, a limit); the source itself otherwise
    const SharedValue shownValue = channel.shown(value);
    if(family == P::time && shownValue) {
      auto since = shownValue.visit([](auto& v) { return v.version.getTime().time_since_epoch(); });
      auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
      // Seconds are counted from the EPICS epoch via P::epicsEpochOffset. A time at or before it
      // is sent as 0 seconds and 0 nanoseconds.
      std::int64_t seconds = nanoseconds / 1'000'000'000 - P::epicsEpochOffset;
      std::string stamp;
      P::put32(stamp, seconds > 0 ? static_cast<std::uint32_t>(seconds) : 0);
      P::put32(stamp, seconds > 0 ? static_cast<std::uint32_t>(nanoseconds % 1'000'000'000) : 0);
      writeAt(out, start + 4, stamp);
    }
    if(family == P::gr || family == P::ctrl) {
      if(base == P::dbrEnum) {
        std::string states;
        // At most P::maxEnumStates names are sent. Each is cut to leave room for a NUL and padded
        // to its fixed slot.
        const auto n = std::min(channel.enumStates.size(), P::maxEnumStates);
        P::put16(states, static_cast<std::uint16_t>(n));
        for(std::size_t i = 0; i < n; ++i) {
          std::string name = channel.enumStates[i].substr(0, P::maxEnumStringSize - 1);
          name.resize(P::maxEnumStringSize, '\0');
          states += name;
        }
        writeAt(out, start + 4, states);
      }
      else if(base != P::dbrString) {
        std::size_t unitsAt = 4;
        // FLOAT and DOUBLE carry a 16-bit precision at offset 4 and their units at 8; the other
        // numeric bases have units at 4.
        if(base == P::dbrFloat || base == P::dbrDouble) {
          std::string precision;
          P::put16(precision, static_cast<std::uint16_t>(channel.precision));
          writeAt(out, start + 4, precision);
          unitsAt = 8;
        }
        writeAt(out, start + unitsAt, channel.units.substr(0, P::maxUnitsSize - 1));
        // The limits follow the units field. They are evaluated now, so a channel whose limits
        // follow other variables gives its current bounds.
        if(channel.limits) appendLimits(out, start + unitsAt + P::maxUnitsSize, base, family, channel.limits->now());
      }
    }
    // the value
    if(channel.longString && base == P::dbrChar) {
      std::string text = shownValue ? shownValue.get<std::string>()->data.front() : std::string();
      // The text is cut or NUL-padded to exactly `count` bytes, so the CHAR array always matches
      // the count in the reply.
      text.resize(count, '\0');
      out += text;
    }
    else if(base != P::dbrString) {
      appendNumbers(out, base, shownValue, count);
    }
    else {
      auto texts = textsOf(channel, shownValue);
      for(std::uint32_t i = 0; i < count; ++i) {
        // Slots past the value's elements are empty texts; every slot is NUL-padded to its full
        // size.
        std::string text = i < texts.size() ? fitString(texts[i]) : std::string();
        text.resize(P::maxStringSize, '\0');
        out += text;
      }
    }
    // A zero count still carries one zeroed element, as structureSize counts.
    if(count == 0) out.append(elementSizes[base], '\0');
    // The structure is padded to the size P::padded gives for its length.
    out.append(P::padded(out.size() - start) - (out.size() - start), '\0');
    return count;
  }

  bool CaDbr::holds(std::uint16_t type, std::uint32_t count, std::size_t size) {
    // A zero count or a type not accepted for writing never holds.
    if(!isWritable(type) || count == 0) return false;
    // clients send the last string without the NUL padding of its 40-byte slot
    if(type == P::dbrString) return static_cast<std::uint64_t>(count - 1) * P::maxStringSize < size;
    // Other types need count × element size bytes (3 LONGs need 12); the 64-bit product cannot
    // overflow.
    return static_cast<std::uint64_t>(count) * elementSizes[type] <= size;
  }

  namespace {
    /// One written element as JSON, so that a CA write meets the checks of a JSON write.
    Json elementJson(const CaChannel& channel, std::uint16_t type, std::string_view slot) {
      auto* at = reinterpret_cast<const unsigned char*>(slot.data());
      switch(type) {
      case P::dbrString: {
        // The text ends at its NUL within the slot.
        std::string text(P::text(slot.substr(0, P::maxStringSize)));
        auto variableType = channel.variable->type();
        // A string variable takes the text as it is. Otherwise a state name becomes its index; a
        // boolean variable becomes true only for index 1.
        if(variableType == DataType::string) return Json::string(text);
        for(std::size_t i = 0; i < channel.enumStates.size(); ++i) {
          if(text == channel.enumStates[i]) {
            if(variableType == DataType::boolean) return Json::boolean(i == 1);
            return Json::number(static_cast<std::int64_t>(i));
          }
        }
        auto first = text.find_first_not_of(" \t");
        auto last = text.find_last_not_of(" \t");
        std::string trimmed = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        // These texts are passed on as strings, the form the JSON path takes for non-finite
        // numbers.
        if(trimmed == "NaN" || trimmed == "Infinity" || trimmed == "-Infinity") return Json::string(trimmed);
        try {
          // Anything else must parse as a JSON number. A parse failure or a non-number ends in the
          // 400 below, which names state names only when the channel has any.
          auto parsed = Json::parse(trimmed);
          if(parsed.isNumber()) return parsed;
        }
        catch(std::exception&) {
        }
        throw RequestError(400,
            channel.variable->path() + ": \"" + RequestError::excerpt(text) + "\" is not a number" +
                (channel.enumStates.empty() ? "" : " nor a state name"));
      }
      case P::dbrShort:
        return Json::number(static_cast<std::int64_t>(static_cast<std::int16_t>(P::get16(at))));
      case P::dbrEnum:
        return Json::number(static_cast<std::int64_t>(P::get16(at)));
      case P::dbrChar:
        return Json::number(static_cast<std::int64_t>(*at));
      case P::dbrLong:
        return Json::number(static_cast<std::int64_t>(static_cast<std::int32_t>(P::get32(at))));
      case P::dbrFloat:
      case P::dbrDouble: {
        double value = type == P::dbrFloat ? P::getFloat(at) : P::getDouble(at);
        // Non-finite values take the same string forms as the texts above.
        if(std::isnan(value)) return Json::string("NaN");
        if(std::isinf(value)) return Json::string(value > 0 ? "Infinity" : "-Infinity");
        return Json::number(value);
      }
      }
      return {};
    }

    /// The number in a slot of a plain numeric type (not ENUM, whose value may name a state), or nothing.
    std::optional<double> plainNumber(std::uint16_t type, std::string_view slot) {
      auto* at = reinterpret_cast<const unsigned char*>(slot.data());
      switch(type) {
      case P::dbrShort:
        return static_cast<std::int16_t>(P::get16(at));
      case P::dbrChar:
        return *at;
      case P::dbrLong:
        return static_cast<std::int32_t>(P::get32(at));
      case P::dbrFloat:
        return P::getFloat(at);
      case P::dbrDouble:
        return P::getDouble(at);
      default:
        return std::nullopt;
      }
    }

    Json numberAsText(const Json& element) {
      // A number is replaced by its text; anything else passes through unchanged.
      if(element.isNumber()) return Json::string(element.text());
      return element;
    }
  } // namespace

  AnyVector CaDbr::decodeWrite(
      const CaChannel& channel, std::uint16_t type, std::uint32_t count, std::string_view payload) {
    auto& variable = *channel.variable;
    const auto& path = variable.path();
    const auto nanForm = ValueCodec::nanFormOf(variable);
    if(variable.type() == DataType::nodata) {
      // fires whatever was written
      return ValueCodec::decodeJson(Json(), variable.type(), variable.nElements(), path, nanForm);
    }
    if(channel.longString || (variable.type() == DataType::string && type == P::dbrChar)) {
      // The text ends at the first NUL within the first `count` bytes.
      std::string text(P::text(payload.substr(0, count)));
      return ValueCodec::decodeJson(Json::string(text), variable.type(), variable.nElements(), path, nanForm);
    }
    if(count == 1 && variable.nElements() == 1) {
      // a number to a floating-point scalar, the common write: the value itself, as the JSON path
      // gives it (a finite value within the type's range; the rest takes that path and its refusals)
      if(auto number = plainNumber(type, payload); number && std::isfinite(*number)) {
        if(variable.type() == DataType::float64) return std::vector<double>{*number};
        if(variable.type() == DataType::float32 &&
            std::fabs(*number) <= static_cast<double>(std::numeric_limits<float>::max())) {
          return std::vector<float>{static_cast<float>(*number)};
        }
      }
      auto element = elementJson(channel, type, payload);
      if(variable.type() == DataType::string) element = numberAsText(element);
      return ValueCodec::decodeJson(element, variable.type(), 1, path, nanForm);
    }
    Json written = Json::array();
    for(std::uint32_t i = 0; i < count; ++i) {
      // Element i starts at i × the type's element size; holds() has already checked that the
      // payload covers them.
      auto element = elementJson(channel, type, payload.substr(i * elementSizes[type]));
      // a number written to a string variable is its text
      if(variable.type() == DataType::string) element = numberAsText(element);
      written.push(std::move(element));
    }
    // The array goes to decodeWrite's JSON decoder with the variable's own element count.
    return ValueCodec::decodeJson(written, variable.type(), variable.nElements(), path, nanForm);
  }

} // namespace Corvane::Cs
