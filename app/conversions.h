// How the arguments of a call become the declared parameter types, and how
// SendAMsg reads its Lines. Every rule for a D-Bus basic type stands in one
// table in conversions.cpp.
#pragma once

#include "app/dbus_value.h"
#include "app/dispatch_table.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace error_name {
inline constexpr const char* kBadParamCount = "SkrivOLE.SendMsg.Error.BadParamCount";
inline constexpr const char* kTypeMismatch = "SkrivOLE.SendMsg.Error.TypeMismatch";
inline constexpr const char* kException = "SkrivOLE.SendMsg.Error.Exception";
} // namespace error_name

// The error texts of an error raised inside a method.
namespace error_text {
inline constexpr const char* kNotAnArray = "Variant is not an array";
inline constexpr const char* kOutOfBounds = "Variant array index out of bounds";
inline constexpr const char* kInvalidConversion = "Invalid variant type conversion";
} // namespace error_text

// One converted argument; which member holds it follows the declared type.
struct Argument {
    std::string text;         // Text: ISO-8859-1
    std::int32_t integer = 0; // Integer
    DBusValue variant;        // Variant: as it came
};

struct ConvertedCall {
    bool ok = false;
    std::vector<Argument> args;
    std::string errorName; // when !ok
    std::string message;
};

// Exactly the declared number of arguments, each converted to its declared
// type; the first that cannot be converted fails the call.
ConvertedCall ConvertArguments(const MethodEntry& method, const std::vector<DBusValue>& values);

// A basic value (or a variant holding one, at any depth) as ISO-8859-1 text.
std::optional<std::string> ToText(const DBusValue& value);
// An integer of at most 32 significant bits or a text holding a whole
// decimal number (or a variant holding one).
std::optional<std::int32_t> ToInteger(const DBusValue& value);
// An optional sign and decimal digits, within 32 bits.
std::optional<std::int32_t> ParseWholeNumber(std::string_view text);
// "'abc' is not a valid integer value"
std::string NotAnIntegerText(const std::string& text);

// Elements 0 to lastLine of `lines` as text; nothing read when lastLine is
// negative. On failure returns the error's text and leaves `out` alone.
std::optional<std::string> ReadLines(const DBusValue& lines, std::int32_t lastLine, std::vector<std::string>& out);

// The D-Bus signature of a value, for messages.
std::string SignatureOf(const DBusValue& value);
