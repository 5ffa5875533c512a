// Wire forms of process-variable values, shared by the HTTP API, the WebSocket updates, the
// persisted settings and the device backend.
//
// JSON: a scalar variable's value is a JSON scalar, an array's a JSON array. Numbers are written
// in their shortest exact form; non-finite floating-point values as the strings "NaN",
// "Infinity" and "-Infinity", except NaN of a variable whose NaN means something (tagged
// Tags::notANumberMeaningful), which is null; Booleans as true/false; Void as null. Time stamps
// are ISO 8601 in UTC with microseconds ("2026-03-01T12:00:00.123456Z").
// Binary: the elements as they lie in memory, little-endian (Boolean one byte, 0 or 1); only for
// numeric and Boolean variables.
//
// Decoding a written value checks everything before anything is written: the JSON kind, the
// number of elements, integrality and range for integer types, finiteness and range for
// floating-point types (NaN passes for variables whose NaN means something: null in JSON, NaN in
// a binary body), and the length of strings: a string element holds at most maxStringBytes bytes
// of UTF-8, so that the settings that keep them stay small enough to be read back. A refused value
// is a RequestError(400; 413 for a string too long) that names the variable and the offending
// element.
#pragma once

#include "Corvane/Cs/Json.h"
#include "Corvane/Cs/RequestError.h"

#include <Corvane/ControlSystem.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Corvane::Cs {

  /// A vector of any process-variable value type.
  using AnyVector = ForEachValueType<std::vector>;

  class ValueCodec {
   public:
    /// How a variable's NaN travels: refused in writes and shown as the string "NaN" (every
    /// variable), or taken and shown as JSON null (variables whose NaN means something).
    enum class NaNForm { refused, null };
    static NaNForm nanFormOf(const ControlSystemVariable& variable);

    /// Bytes (UTF-8) one element of a string variable may hold.
    static constexpr std::size_t maxStringBytes = 64 * 1024;

    /// Appends the JSON form of a value (not empty). Scalars (`nElements` 1) are written bare,
    /// everything else as an array.
    static void appendJson(
        std::string& out, std::size_t nElements, const SharedValue& value, NaNForm nanForm = NaNForm::refused);

    /// Appends the JSON form of the elements of a vector of `type`.
    static void appendJsonElements(std::string& out, const AnyVector& values, bool asArray);

    /// The document answered to GET of one variable:
    /// {"path","type","nElements","value","valid","version","time"}. Value null before the first.
    static std::string valueDocument(const ControlSystemVariable& variable, const SharedValue& value);

    /// Appends the fields "valid", "version" and "time" of a value (not empty; without braces).
    static void appendStamp(std::string& out, const SharedValue& value);

    /// The metadata object of a variable as listed by GET /api/variables:
    /// {"path","type","nElements","unit","description","tags","writable","status"}; "status" is
    /// true for status variables (StatusOutput: 0 OK, 1 FAULT, 2 OFF, 3 WARNING).
    static void appendMetadata(std::string& out, const ControlSystemVariable& variable);

    /// Whether a type has the binary form.
    static bool hasBinaryForm(DataType type) { return type != DataType::string && type != DataType::nodata; }

    /// The bytes of a value's elements (binary form), valid while `value` holds them. Empty for types
    /// without it.
    static std::span<const std::byte> rawBytes(const SharedValue& value);

    /// Checks and converts a written JSON value for a variable of `type` and `nElements`.
    static AnyVector decodeJson(const Json& value, DataType type, std::size_t nElements, const std::string& path,
        NaNForm nanForm = NaNForm::refused);

    /// Checks and converts a written binary value (elements as rawBytes gives them).
    static AnyVector decodeBinary(std::string_view bytes, DataType type, std::size_t nElements, const std::string& path,
        NaNForm nanForm = NaNForm::refused);

    /// Why a decoded value may not be written to the variable; "" when it may. A consumer of the write
    /// cannot hold a number of it, such as a device register beyond whose fixed-point range the value
    /// would be saturated (the text names the element, the consumer and its range), or a module taking
    /// the variable refuses it by its write checks (ScalarAccessor::addWriteCheck; the text names the
    /// variable and the rule). The one judgement of every value the adapter writes into the
    /// application: an operator's write and a setting restored at start.
    static std::string writeRefusal(ControlSystemVariable& variable, AnyVector& value, const std::string& path);

    /// Refuses (RequestError 400) what writeRefusal() refuses; the message ends "; nothing was written".
    static void checkWrite(ControlSystemVariable& variable, AnyVector& value, const std::string& path);

    /// Writes a decoded value into the application through the variable's channel; the receipt tells
    /// when the modules that decide about it have answered (see ControlSystem.h).
    static WriteReceipt write(ControlSystemVariable& variable, AnyVector& value);

    /// Whether two values hold the same elements (NaN equal to NaN).
    static bool sameValue(const AnyVector& a, const AnyVector& b);

    /// Copies the elements of a value (not empty) into a vector.
    static AnyVector toVector(const SharedValue& value);

    /// The arrival count of a value (not empty), see ControlSystemValue::sequence.
    static std::uint64_t sequenceOf(const SharedValue& value);

    static std::string formatTime(std::chrono::system_clock::time_point time);
  };

} // namespace Corvane::Cs
