// How the arguments of a call become the declared parameter types, and how
// SendAMsg reads its Lines. Every rule for a D-Bus basic type stands in one
// table in conversions.cpp.
#pragma once

#include "app/dbus_value.h"
#include "app/dispatch_table.h"
#include "platform/classes.h"

#include <cstdint>
#include <memory>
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

// The Lines argument as SendAMsg reads it: looked through its variants,
// element by element, so that a long array costs no more than its text.
class LinesReader {
public:
    enum class Shape { NotArray, OneDimension, MoreDimensions };
    virtual ~LinesReader() = default;
    virtual Shape Kind() const = 0;
    // The next element; false past the last.
    virtual bool Next(DBusValue& element) = 0;
};

// A reader over a value in plain terms.
class ValueLinesReader : public LinesReader {
public:
    explicit ValueLinesReader(DBusValue value) : value_(std::move(value)) {}
    Shape Kind() const override;
    bool Next(DBusValue& element) override;

private:
    DBusValue value_;
    std::size_t next_ = 0;
};

// The arguments of a call as they arrived.
class CallArguments {
public:
    virtual ~CallArguments() = default;
    virtual std::size_t Count() const = 0;
    // Argument i in plain terms.
    virtual DBusValue Value(std::size_t i) const = 0;
    // A reader of argument i, for a variant parameter.
    virtual std::unique_ptr<LinesReader> Lines(std::size_t i) const = 0;
};

class ValueArguments : public CallArguments {
public:
    explicit ValueArguments(std::vector<DBusValue> values) : values_(std::move(values)) {}
    std::size_t Count() const override { return values_.size(); }
    DBusValue Value(std::size_t i) const override { return values_[i]; }
    std::unique_ptr<LinesReader> Lines(std::size_t i) const override
    {
        return std::make_unique<ValueLinesReader>(values_[i]);
    }

private:
    std::vector<DBusValue> values_;
};

// One converted argument; which member holds it follows the declared type.
struct Argument {
    std::string text;                     // Text: UTF-8
    std::int32_t integer = 0;             // Integer
    std::shared_ptr<LinesReader> variant; // Variant: read as it came
};

struct ConvertedCall {
    bool ok = false;
    std::vector<Argument> args;
    std::string errorName; // when !ok
    std::string message;
};

// Exactly the declared number of arguments, each converted to its declared
// type; the first that cannot be converted fails the call. Messages are
// UTF-8.
ConvertedCall ConvertArguments(const MethodEntry& method, const CallArguments& values);
ConvertedCall ConvertArguments(const MethodEntry& method, const std::vector<DBusValue>& values);

// A basic value (or a variant holding one, at any depth) as UTF-8 text.
std::optional<std::string> ToText(const DBusValue& value);
// As the platform coerces to a 32-bit integer: whole numbers that fit, a
// double rounded half to even, a boolean as -1 or 0, a text holding a whole
// decimal number (or a variant holding any of them).
std::optional<std::int32_t> ToInteger(const DBusValue& value);
// An optional sign and decimal digits within 32 bits, blanks around them
// allowed.
std::optional<std::int32_t> ParseWholeNumber(std::string_view text);
// "'abc' is not a valid integer value"
std::string NotAnIntegerText(const std::string& text);
// For an address (UTF-8) with a character beyond ASCII: "`what` holds a
// character that an address cannot hold: 'ö' (addresses are ASCII)".
// Nothing for an ASCII address.
std::optional<std::string> NonAsciiAddressText(const std::string& what, const std::string& address);

// Elements 0 to lastLine of `lines` as text, one line each; nothing read
// when lastLine is negative. On failure returns the error's text (UTF-8)
// and leaves `out` alone.
std::optional<std::string> ReadLines(LinesReader& lines, std::int32_t lastLine, TStrings& out);

// The D-Bus signature of a value, for messages.
std::string SignatureOf(const DBusValue& value);
