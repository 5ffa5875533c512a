/*
 * Converts control-system values between their stored vectors and two wire forms, JSON text and
 * the machine's raw bytes, and checks writes before they reach a variable. Encoding runs from a
 * SharedValue through appendJson, appendElements and appendElement into an output string; the
 * variable's notANumberMeaningful tag decides whether NaN is written as null or as the string
 * "NaN". Decoding takes a Json value or a byte string, checks element count, type, range and
 * finiteness per element, and yields an AnyVector; integers are judged on their exact decimal text
 * through exactInteger and fitsInto. writeRefusal and checkWrite apply the variable's write ranges
 * before the modules' rules, and write() then hands the vector to setValue.
 */
#include "Corvane/Cs/ValueCodec.h"

#include <Corvane/StatusOutput.h>
#include <Corvane/VariableTags.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <limits>
#include <optional>
#include <sstream>

namespace Corvane::Cs {

  // rawBytes and decodeBinary copy memory exactly as it lies in the machine, so the wire form
  // equals the native form only on a little-endian host; on any other host the build stops here.
  static_assert(std::endian::native == std::endian::little, "the binary wire form is the machine's little-endian form");

  namespace {

    using NaNForm = ValueCodec::NaNForm;

    // Writes one element as JSON. Non-finite floats cannot be JSON numbers, so NaN becomes null or
    // "NaN" depending on nanForm, and infinities become quoted strings. Finite floats use
    // to_chars' shortest round-trip text, so 0.1 prints as "0.1". Integers are widened to the
    // 64-bit type of the same signedness, so one to_chars overload serves every width.
    template<class T>
    void appendElement(std::string& out, const T& value, NaNForm nanForm) {
      if constexpr(std::is_same_v<T, std::string>) {
        Json::appendQuoted(out, value);
      }
      else if constexpr(std::is_same_v<T, Boolean>) {
        out += static_cast<bool>(value) ? "true" : "false";
      }
      else if constexpr(std::is_same_v<T, Void>) {
        out += "null";
      }
      else if constexpr(std::is_floating_point_v<T>) {
        if(std::isnan(value))
          out += nanForm == NaNForm::null ? "null" : "\"NaN\"";
        else if(std::isinf(value)) out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
        else {
          char buffer[64];
          auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
          out.append(buffer, result.ptr);
        }
      }
      else {
        // 32 bytes hold the 20 digits and the sign of any 64-bit integer.
        char buffer[32];
        auto result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<std::conditional_t<std::is_signed_v<T>,
            std::int64_t, std::uint64_t>>(value));
        out.append(buffer, result.ptr);
      }
    }

    template<class T>
    void appendElements(std::string& out, const std::vector<T>& values, bool asArray, NaNForm nanForm) {
      // A single element is written bare unless asArray asks for brackets. appendJson passes
      // nElements != 1, so a scalar variable gives "5" and a three-element one gives "[1,2,3]".
      if(!asArray && values.size() == 1) {
        appendElement(out, values.front(), nanForm);
        return;
      }
      // Only a size hint of about 12 characters per element plus the brackets; the appends below
      // still grow the string beyond it.
      out.reserve(out.size() + values.size() * 12 + 2);
      out += '[';
      for(std::size_t i = 0; i < values.size(); ++i) {
        if(i) out += ',';
        appendElement(out, values[i], nanForm);
      }
      out += ']';
    }

    // Prefix for error messages: a scalar names only its path, an array also the element, as in
    // "/a/b: element 3: ".
    std::string where(const std::string& path, std::size_t index, std::size_t nElements) {
      if(nElements == 1) return path + ": ";
      return path + ": element " + std::to_string(index) + ": ";
    }

    /// An integral JSON number: its sign and magnitude, the magnitude saturated beyond 64 bits.
    struct ExactInteger {
      bool negative{false};
      // When set, magnitude no longer holds the value, and fitsInto refuses it for every type.
      bool beyond64Bits{false};
      std::uint64_t magnitude{0};
    };

    /// The exact value of a JSON number (strict syntax, as Json checked it) when it is an integer,
    /// also when written with a fraction or an exponent ("5.0", "1e3", "-0"); nullopt otherwise.
    std::optional<ExactInteger> exactInteger(std::string_view text) {
      // The digits before and after the point are collected into one string, and pointAt counts
      // how many of them stand before the point. Example "12.50e1": digits "1250", pointAt 2, and
      // the exponent moves it to 3. After trimming, this leaves "125" with the point after all
      // three digits, so the result is 125.
      ExactInteger result;
      std::size_t pos = 0;
      if(pos < text.size() && text[pos] == '-') {
        result.negative = true;
        ++pos;
      }
      std::string digits;
      std::int64_t pointAt = 0; // position of the decimal point within `digits`
      for(; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos) digits += text[pos];
      pointAt = static_cast<std::int64_t>(digits.size());
      if(pos < text.size() && text[pos] == '.') {
        for(++pos; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos) digits += text[pos];
      }
      if(pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        bool negativeExponent = pos < text.size() && text[pos] == '-';
        // The exponent's sign was noted just above; an explicit '+' or '-' is then stepped over.
        if(pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
        // saturated: far beyond any number of digits a request can hold
        constexpr std::int64_t exponentBound = 1'000'000'000;
        std::int64_t exponent = 0;
        for(; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos)
          exponent = std::min(exponentBound, exponent * 10 + (text[pos] - '0'));
        pointAt += negativeExponent ? -exponent : exponent;
      }
      // No digits at all, or text left over that this scan does not parse, means the text is not
      // treated as a number.
      if(digits.empty() || pos != text.size()) return std::nullopt;
      auto first = digits.find_first_not_of('0');
      // Every spelling of zero yields magnitude 0 with negative false, so "-0" fits unsigned types
      // too.
      if(first == std::string::npos) return ExactInteger{}; // zero, also "-0" and "0e9"
      auto last = digits.find_last_not_of('0');
      // Dropping leading zeros moves the point left by their count. Trailing zeros leave `digits`
      // but stay counted in pointAt, so they come back as padding below. Example "0.50": pointAt 1
      // becomes 0 and digits become "5", so it is not an integer.
      pointAt -= static_cast<std::int64_t>(first);
      digits = digits.substr(first, last + 1 - first);
      // a significant digit after the point: not an integer
      if(pointAt < static_cast<std::int64_t>(digits.size())) return std::nullopt;
      // 20 digits before the point reach 10^19; 21 and more are beyond 2^64 in any case
      if(pointAt > 20) {
        result.beyond64Bits = true;
        return result;
      }
      // Pads with zeros up to the point: "15e2" has digits "15" and pointAt 4, which gives "1500".
      digits.append(static_cast<std::size_t>(pointAt) - digits.size(), '0');
      for(char digit : digits) {
        // These GCC/Clang builtins return true when the result wraps. They catch 20-digit values
        // above the largest uint64, which the digit count alone cannot exclude.
        if(__builtin_mul_overflow(result.magnitude, 10u, &result.magnitude) ||
            __builtin_add_overflow(result.magnitude, static_cast<unsigned>(digit - '0'), &result.magnitude)) {
          result.beyond64Bits = true;
          return result;
        }
      }
      return result;
    }

    // For a negative value, a signed T allows one more than its maximum: int8 takes -128
    // (magnitude 128 = 127 + 1) but not -129. Unsigned types take no negative value except zero.
    template<class T>
    bool fitsInto(const ExactInteger& value) {
      if(value.beyond64Bits) return false;
      // Non-negative values, and zero written as "-0".
      if(!value.negative || value.magnitude == 0) {
        return value.magnitude <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
      }
      if constexpr(std::is_unsigned_v<T>) return false;
      else {
        // the lowest value's magnitude is one more than the highest value
        return value.magnitude <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1;
      }
    }

    // Turns one JSON element into T. On failure it throws RequestError with `context` as the
    // message prefix: 400 for a wrong form or range, 413 for an overlong string.
    template<class T>
    T decodeElement(const Json& j, const std::string& context, NaNForm nanForm) {
      auto typeName = std::string(dataTypeName(dataTypeOf<T>()));
      // Void keeps no data, so any JSON given is accepted and ignored.
      if constexpr(std::is_same_v<T, Void>) {
        return Void{};
      }
      else if constexpr(std::is_same_v<T, std::string>) {
        if(!j.isString()) throw RequestError(400, context + "a string is expected");
        // JSON documents and WebSocket text frames carry UTF-8 only: a value that is not would be
        // unreadable to every client it is sent to
        if(!Json::isValidUtf8(j.text())) throw RequestError(400, context + "the string is not valid UTF-8");
        if(j.text().size() > ValueCodec::maxStringBytes) {
          auto limit = std::to_string(ValueCodec::maxStringBytes);
          throw RequestError(413, context + "a string of " + std::to_string(j.text().size()) +
                  " bytes is refused: a string variable holds at most " + limit + " bytes");
        }
        return j.text();
      }
      else if constexpr(std::is_same_v<T, Boolean>) {
        if(j.isBoolean()) return Boolean(j.asBoolean());
        // Only the exact texts "0" and "1" are taken; "1.0" or "1e0" are refused.
        if(j.isNumber() && (j.text() == "0" || j.text() == "1")) return Boolean(j.text() == "1");
        throw RequestError(400, context + "true, false, 0 or 1 is expected for a boolean");
      }
      else {
        if constexpr(std::is_floating_point_v<T>) {
          // a value that means "none here": JSON has no NaN
          if(j.isNull() && nanForm == NaNForm::null) return std::numeric_limits<T>::quiet_NaN();
        }
        // appendElement writes non-finite values in these string forms, so sending one back is
        // recognized and refused with a reason rather than "a number is expected". For a
        // NaN-meaningful variable the message points to null.
        if(j.isString() && (j.text() == "NaN" || j.text() == "Infinity" || j.text() == "-Infinity")) {
          if(nanForm == NaNForm::null && j.text() == "NaN") {
            throw RequestError(400, context + "NaN is written as null");
          }
          throw RequestError(400, context + j.text() + " is refused: only finite numbers can be written");
        }
        if(!j.isNumber()) throw RequestError(400, context + "a number is expected for type " + typeName);
        if constexpr(std::is_floating_point_v<T>) {
          auto value = j.asDouble();
          if(!value) throw RequestError(400, context + "malformed number " + RequestError::excerpt(j.text()));
          // Checks the range against T before the cast. For float, 1e39 is a finite double but
          // lies beyond float's maximum, so it is refused instead of becoming infinity.
          if(!std::isfinite(*value) || std::fabs(*value) > static_cast<double>(std::numeric_limits<T>::max())) {
            throw RequestError(
                400, context + RequestError::excerpt(j.text()) + " is outside the range of type " + typeName);
          }
          return static_cast<T>(*value);
        }
        else {
          // decided on the exact decimal value: a detour through double would take
          // -9223372036854775809 for -2^63
          if(!j.asDouble()) throw RequestError(400, context + "malformed number " + RequestError::excerpt(j.text()));
          auto exact = exactInteger(j.text());
          if(!exact) {
            throw RequestError(
                400, context + RequestError::excerpt(j.text()) + " is not an integer (type " + typeName + ")");
          }
          if(!fitsInto<T>(*exact)) {
            throw RequestError(
                400, context + RequestError::excerpt(j.text()) + " is outside the range of type " + typeName);
          }
          auto magnitude = exact->magnitude;
          if constexpr(std::is_signed_v<T>) {
            // two's complement: the magnitude of the lowest value wraps onto itself
            if(exact->negative) return static_cast<T>(static_cast<std::uint64_t>(0) - magnitude);
          }
          return static_cast<T>(magnitude);
        }
      }
    }

  } // namespace

  // Decides the NaN form used for both encoding and decoding this variable's values.
  ValueCodec::NaNForm ValueCodec::nanFormOf(const ControlSystemVariable& variable) {
    return variable.hasTag(Tags::notANumberMeaningful) ? NaNForm::null : NaNForm::refused;
  }

  void ValueCodec::appendJson(std::string& out, std::size_t nElements, const SharedValue& value, NaNForm nanForm) {
    value.visit([&](auto& v) { appendElements(out, v.data, nElements != 1, nanForm); });
  }

  void ValueCodec::appendJsonElements(std::string& out, const AnyVector& values, bool asArray) {
    // There is no variable to ask here, so NaN is written as the string "NaN".
    std::visit([&](auto& v) { appendElements(out, v, asArray, NaNForm::refused); }, values);
  }

  // Writes the valid, version and time members without braces or a leading comma; the caller
  // supplies the surrounding object.
  void ValueCodec::appendStamp(std::string& out, const SharedValue& value) {
    value.visit([&](auto& v) {
      out += "\"valid\":";
      out += v.validity == DataValidity::ok ? "true" : "false";
      out += ",\"version\":";
      out += std::to_string(v.version.value());
      out += ",\"time\":\"";
      out += formatTime(v.version.getTime());
      out += '"';
    });
  }

  // A missing value still gives the same keys (value null, valid false, version 0, time null), so
  // a client reads one shape for both cases.
  std::string ValueCodec::valueDocument(const ControlSystemVariable& variable, const SharedValue& value) {
    std::string out = "{\"path\":";
    Json::appendQuoted(out, variable.path());
    out += ",\"type\":\"";
    out += dataTypeName(variable.type());
    out += "\",\"nElements\":";
    out += std::to_string(variable.nElements());
    out += ",\"value\":";
    if(value) {
      appendJson(out, variable.nElements(), value, nanFormOf(variable));
      out += ',';
      appendStamp(out, value);
    }
    else {
      out += "null,\"valid\":false,\"version\":0,\"time\":null";
    }
    out += '}';
    return out;
  }

  void ValueCodec::appendMetadata(std::string& out, const ControlSystemVariable& variable) {
    out += "{\"path\":";
    Json::appendQuoted(out, variable.path());
    out += ",\"type\":\"";
    out += dataTypeName(variable.type());
    out += "\",\"nElements\":";
    out += std::to_string(variable.nElements());
    out += ",\"unit\":";
    Json::appendQuoted(out, variable.unit());
    out += ",\"description\":";
    Json::appendQuoted(out, variable.description());
    out += ",\"tags\":[";
    // Sorted so that the output does not depend on the order of the tag container.
    std::vector<std::string> tags(variable.tags().begin(), variable.tags().end());
    std::sort(tags.begin(), tags.end());
    for(std::size_t i = 0; i < tags.size(); ++i) {
      if(i) out += ',';
      Json::appendQuoted(out, tags[i]);
    }
    out += "],\"writable\":";
    out += variable.isWritable() ? "true" : "false";
    out += ",\"status\":";
    out += StatusOutput::isStatus(variable.type(), variable.tags()) ? "true" : "false";
    out += '}';
  }

  // The span points into the value's own data and stays valid only while a SharedValue holds it.
  // Types without a binary form yield an empty span.
  std::span<const std::byte> ValueCodec::rawBytes(const SharedValue& value) {
    if(!hasBinaryForm(value.type())) return {};
    return value.visit([&](auto& v) -> std::span<const std::byte> {
      using T = typename std::decay_t<decltype(v.data)>::value_type;
      // The visitor is compiled for every element type, so string and Void need this branch even
      // though hasBinaryForm has already sent them back.
      if constexpr(std::is_same_v<T, std::string> || std::is_same_v<T, Void>) return {};
      else return std::as_bytes(std::span<const T>(v.data));
    });
  }

  AnyVector ValueCodec::decodeJson(
      const Json& value, DataType type, std::size_t nElements, const std::string& path, NaNForm nanForm) {
    // callForType calls the lambda with a value of the variable's element type, and that
    // instantiates the decoder for that type.
    return callForType(type, [&](auto sample) -> AnyVector {
      using T = decltype(sample);
      std::vector<T> out;
      out.reserve(nElements);
      if(value.isArray()) {
        // An array must match the element count exactly: a three-element variable given [1,2] gets
        // "has 3 elements, 2 were given". A scalar variable also accepts a one-element array.
        if(value.items().size() != nElements) {
          throw RequestError(400, path + " has " + std::to_string(nElements) + " element" +
              (nElements == 1 ? "" : "s") + ", " + std::to_string(value.items().size()) + " were given");
        }
        for(std::size_t i = 0; i < nElements; ++i)
          out.push_back(decodeElement<T>(value.items()[i], where(path, i, nElements), nanForm));
      }
      else {
        if(nElements != 1) {
          throw RequestError(400, path + " has " + std::to_string(nElements) + " elements, a single value was given");
        }
        out.push_back(decodeElement<T>(value, path + ": ", nanForm));
      }
      return out;
    });
  }

  // The input must be exactly nElements * sizeof(T) bytes; a four-element int32 variable takes 16.
  AnyVector ValueCodec::decodeBinary(
      std::string_view bytes, DataType type, std::size_t nElements, const std::string& path, NaNForm nanForm) {
    if(!hasBinaryForm(type)) {
      throw RequestError(400, path + " is of type " + std::string(dataTypeName(type)) + ", which has no binary form");
    }
    return callForType(type, [&](auto sample) -> AnyVector {
      using T = decltype(sample);
      if constexpr(std::is_same_v<T, std::string> || std::is_same_v<T, Void>) {
        return std::vector<T>{};
      }
      else {
        if(bytes.size() != nElements * sizeof(T)) {
          throw RequestError(400, path + " takes " + std::to_string(nElements) + " elements of " +
              std::to_string(sizeof(T)) + " bytes (" + std::to_string(nElements * sizeof(T)) + " bytes), " +
              std::to_string(bytes.size()) + " bytes were given");
        }
        std::vector<T> out(nElements);
        // The bytes are copied into the vector's aligned storage, because the input view need not
        // be aligned for T.
        std::memcpy(out.data(), bytes.data(), bytes.size());
        for(std::size_t i = 0; i < nElements; ++i) {
          if constexpr(std::is_floating_point_v<T>) {
            // Infinities are always refused. NaN passes only when the variable's tag makes NaN
            // meaningful.
            if(!std::isfinite(out[i]) && !(std::isnan(out[i]) && nanForm == NaNForm::null)) {
              throw RequestError(400, where(path, i, nElements) + "non-finite values are refused");
            }
          }
          else if constexpr(std::is_same_v<T, Boolean>) {
            // The check reads the incoming byte rather than the copied element, so a raw byte such
            // as 2 is refused instead of being stored as a Boolean.
            auto raw = static_cast<unsigned char>(bytes[i]);
            if(raw > 1) throw RequestError(400, where(path, i, nElements) + "a boolean byte must be 0 or 1");
          }
        }
        return out;
      }
    });
  }

  namespace {
    /// The first element of `value` that a consumer of the variable cannot hold, named with the consumer's range.
    std::string rangeRefusal(const ControlSystemVariable& variable, const AnyVector& value, const std::string& path) {
      // Converts each element to double and checks it against every range. The first misfit is
      // reported with up to 12 significant digits, as in "/x[2]: 150 does not fit …". An empty
      // string means every element fits; non-arithmetic elements are never checked.
      const auto ranges = variable.writeRanges();
      if(ranges.empty()) return {};
      return std::visit(
          [&](const auto& elements) -> std::string {
            using T = typename std::decay_t<decltype(elements)>::value_type;
            if constexpr(std::is_arithmetic_v<T>) {
              for(std::size_t k = 0; k < elements.size(); ++k) {
                const auto number = static_cast<double>(elements[k]);
                for(const auto& range : ranges) {
                  if(range.fits(number)) continue;
                  std::ostringstream text;
                  text << std::setprecision(12) << path << (elements.size() > 1 ? "[" + std::to_string(k) + "]" : "")
                       << ": " << number << " does not fit " << range.describe();
                  return text.str();
                }
              }
            }
            return {};
          },
          value);
    }

    /// The rules of the modules' write checks that `value` breaks.
    std::string ruleRefusal(ControlSystemVariable& variable, AnyVector& value, const std::string& path) {
      // The write check receives a pointer to the typed vector. An empty answer means no rule is
      // broken; a refusal gets the path as a prefix.
      auto refusal = std::visit([&](auto& v) { return variable.writeRefusal(&v); }, value);
      return refusal.empty() ? refusal : path + ": " + refusal;
    }
  } // namespace

  std::string ValueCodec::writeRefusal(ControlSystemVariable& variable, AnyVector& value, const std::string& path) {
    // Ranges come first; the modules' rules are asked only when every range fits, so one refusal
    // at most is reported.
    auto refusal = rangeRefusal(variable, value, path);
    return refusal.empty() ? ruleRefusal(variable, value, path) : refusal;
  }

  void ValueCodec::checkWrite(ControlSystemVariable& variable, AnyVector& value, const std::string& path) {
    if(auto refusal = writeRefusal(variable, value, path); !refusal.empty()) {
      throw RequestError(400, refusal.append("; nothing was written"));
    }
  }

  WriteReceipt ValueCodec::write(ControlSystemVariable& variable, AnyVector& value) {
    // Every write through here carries a fresh VersionNumber{} and validity ok. The receipt comes
    // from setValue.
    return std::visit([&](auto& v) { return variable.setValue(&v, VersionNumber{}, DataValidity::ok); }, value);
  }

  // Values of different alternatives are never equal. For floats, NaN counts as equal to NaN, and
  // 0.0 equals -0.0 through ==.
  bool ValueCodec::sameValue(const AnyVector& a, const AnyVector& b) {
    if(a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& left) {
          const auto& right = std::get<std::decay_t<decltype(left)>>(b);
          using T = typename std::decay_t<decltype(left)>::value_type;
          if constexpr(std::is_floating_point_v<T>) {
            return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                [](T x, T y) { return x == y || (std::isnan(x) && std::isnan(y)); });
          }
          else {
            return left == right;
          }
        },
        a);
  }

  AnyVector ValueCodec::toVector(const SharedValue& value) {
    return value.visit([](auto& v) -> AnyVector { return v.data; });
  }

  // Used by the hub to order values and to count those that a racing writer passed over.
  std::uint64_t ValueCodec::sequenceOf(const SharedValue& value) {
    return value.visit([](auto& v) { return v.sequence; });
  }

  // Produces UTC text with microseconds, like "YYYY-MM-DDTHH:MM:SS.ffffffZ". Division truncates
  // toward zero, so a negative fraction borrows a second: -1 µs gives seconds -1 and fraction
  // 999999, which is 1969-12-31T23:59:59.999999Z.
  std::string ValueCodec::formatTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
    auto seconds = static_cast<std::time_t>(micros / 1000000);
    auto fraction = micros % 1000000;
    if(fraction < 0) {
      fraction += 1000000;
      --seconds;
    }
    std::tm tm{};
    // gmtime_r fills the caller's tm, so concurrent calls share no static buffer.
    gmtime_r(&seconds, &tm);
    char buffer[40];
    auto n = std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%S", &tm);
    char tail[16];
    std::snprintf(tail, sizeof(tail), ".%06ldZ", static_cast<long>(fraction));
    return std::string(buffer, n) + tail;
  }

} // namespace Corvane::Cs
