/*
 * Turns the values of a D-Bus call into the text, 32-bit integers and lines that the object's
 * methods take. ConvertArguments checks the count and then each parameter, using ToText and
 * ToInteger, which look up the value's type in one table and follow its rule. Variant parameters
 * are passed on as line readers, and ReadLines takes the elements of such a reader one by one,
 * again through ToText. A value that does not convert comes back as an empty optional, which
 * ConvertArguments and ReadLines turn into an error.
 */
#include "app/conversions.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// How a value becomes text. Refuse, like a type without a row in the table, ends as an empty
// optional.
enum class TextRule { Decimal, TrueFalse, Real, AsIs, Refuse };
enum class IntegerRule { Whole, MinusOneZero, RoundHalfEven, Parse, Refuse };

struct BasicRule {
    char type;
    TextRule text;
    IntegerRule integer;
};

// The conversion table: what each D-Bus basic type gives as text and as a
// 32-bit integer. A variant is looked through to the value it holds;
// arrays, structures and dictionaries convert to neither.
constexpr BasicRule kBasicRules[] = {
    {'y', TextRule::Decimal, IntegerRule::Whole},          // byte
    {'b', TextRule::TrueFalse, IntegerRule::MinusOneZero}, // boolean: "True", "False"; -1, 0
    {'n', TextRule::Decimal, IntegerRule::Whole},          // int16
    {'q', TextRule::Decimal, IntegerRule::Whole},          // uint16
    {'i', TextRule::Decimal, IntegerRule::Whole},          // int32
    {'u', TextRule::Decimal, IntegerRule::Whole},          // uint32, when it fits
    {'x', TextRule::Decimal, IntegerRule::Whole},          // int64, when it fits
    {'t', TextRule::Decimal, IntegerRule::Whole},          // uint64, when it fits
    {'d', TextRule::Real, IntegerRule::RoundHalfEven},     // double: 15 significant digits; rounded, when it fits
    {'s', TextRule::AsIs, IntegerRule::Parse},             // string: a whole decimal number, blanks around it
    {'o', TextRule::AsIs, IntegerRule::Refuse},            // object path
    {'g', TextRule::AsIs, IntegerRule::Refuse},            // signature
    {'h', TextRule::Refuse, IntegerRule::Refuse},          // file descriptor
};

// The value a chain of variants holds.
const DBusValue& LookThrough(const DBusValue& value)
{
    // The result points into `value`, which must outlive it. A variant with no content is returned
    // as it is and then finds no row in the table, so it converts to nothing.
    const DBusValue* v = &value;
    while (v->kind == DBusValue::Kind::Variant && !v->items.empty())
        v = &v->items.front();
    return *v;
}

// The table's row for the basic value that `value` is or holds, or nullptr.
const BasicRule* RuleFor(const DBusValue& value)
{
    if (value.kind != DBusValue::Kind::Basic)
        return nullptr;
    for (const BasicRule& r : kBasicRules)
        if (r.type == value.type)
            return &r;
    return nullptr;
}

// Like the platform's float-to-text: up to 15 significant digits, an
// exponent as "E" and its digits.
std::string RealText(double d)
{
    if (std::isnan(d))
        return "NAN";
    if (std::isinf(d))
        return d < 0 ? "-INF" : "INF";
    char buf[40];
    // For 1e20 this prints "1E+20", which leaves as "1E20"; 1.5e-7 prints as "1.5E-07" and leaves
    // as "1.5E-7".
    std::snprintf(buf, sizeof buf, "%.15G", d);
    std::string s = buf;
    std::size_t e = s.find('E');
    if (e == std::string::npos)
        return s;
    std::string mantissa = s.substr(0, e);
    std::string exponent = s.substr(e + 1);
    std::string sign;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
        if (exponent[0] == '-')
            sign = "-";
        exponent.erase(0, 1);
    }
    // Strips leading zeros but keeps at least one digit: "07" becomes "7", and for zeros alone the
    // search gives npos, so the other bound applies.
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return mantissa + "E" + sign + exponent;
}

bool FitsInt32(std::int64_t v)
{
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

std::string Ordinal(std::size_t i)
{
    return std::to_string(i + 1);
}

const char* TypeWord(ParamType type)
{
    switch (type) {
    case ParamType::Integer:
        return "a 32-bit integer";
    case ParamType::Variant:
        return "a variant";
    case ParamType::Text:
        break;
    }
    return "text";
}

// The UTF-8 character that starts at `offset`.
std::string Utf8Character(const std::string& text, std::size_t offset)
{
    // UTF-8 continuation bytes have the form 10xxxxxx, so the end moves on while the top two bits
    // say so. For the bytes C3 A9 at offset 0 it goes from 1 to 2.
    std::size_t end = offset + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
    return text.substr(offset, end - offset);
}

ConvertedCall Failure(const char* name, std::string message)
{
    ConvertedCall c;
    c.errorName = name;
    c.message = std::move(message);
    return c;
}

} // namespace

// Accepts digits with one optional sign, and spaces or tabs around the whole: " -42 " gives -42,
// while "+", "1 2" and "4.0" give nothing.
std::optional<std::int32_t> ParseWholeNumber(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    std::size_t start = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (start == text.size())
        return std::nullopt;
    for (std::size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    std::int64_t v = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        v = v * 10 + (text[i] - '0');
        // Stops before a long run of digits can overflow the 64-bit value. The bound is wider than
        // 32 bits because the sign is applied afterwards: "-2147483648" has to pass here as
        // 2147483648.
        if (v > std::int64_t{1} << 32)
            return std::nullopt;
    }
    if (text[0] == '-')
        v = -v;
    if (!FitsInt32(v))
        return std::nullopt;
    return static_cast<std::int32_t>(v);
}

std::string NotAnIntegerText(const std::string& text)
{
    return "'" + text + "' is not a valid integer value";
}

std::optional<std::string> NonAsciiAddressText(const std::string& what, const std::string& address)
{
    // The first byte above 127 starts a multi-byte character, and the message shows all of it
    // rather than one byte.
    for (std::size_t i = 0; i < address.size(); ++i)
        if (static_cast<unsigned char>(address[i]) > 127)
            return what + " holds a character that an address cannot hold: '" + Utf8Character(address, i) +
                   "' (addresses are ASCII)";
    return std::nullopt;
}

std::optional<std::string> ToText(const DBusValue& value)
{
    const DBusValue& v = LookThrough(value);
    const BasicRule* rule = RuleFor(v);
    if (!rule)
        return std::nullopt;
    switch (rule->text) {
    case TextRule::Decimal:
        // uint64 is read from a field of its own, as values above 9223372036854775807 do not fit a
        // signed one.
        return v.type == 't' ? std::to_string(v.unsigned64) : std::to_string(v.integer);
    case TextRule::TrueFalse:
        return v.integer ? "True" : "False";
    case TextRule::Real:
        return RealText(v.real);
    case TextRule::AsIs:
        // The bus carries well-formed UTF-8; the message decides its charset later.
        return v.text;
    case TextRule::Refuse:
        break;
    }
    return std::nullopt;
}

std::optional<std::int32_t> ToInteger(const DBusValue& value)
{
    const DBusValue& v = LookThrough(value);
    const BasicRule* rule = RuleFor(v);
    if (!rule)
        return std::nullopt;
    switch (rule->integer) {
    case IntegerRule::Whole:
        // Compared as unsigned before the cast, which would otherwise turn 4294967295 into -1.
        if (v.type == 't')
            return v.unsigned64 <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                       ? std::optional<std::int32_t>(static_cast<std::int32_t>(v.unsigned64))
                       : std::nullopt;
        return FitsInt32(v.integer) ? std::optional<std::int32_t>(static_cast<std::int32_t>(v.integer))
                                    : std::nullopt;
    case IntegerRule::MinusOneZero:
        return v.integer ? -1 : 0;
    case IntegerRule::RoundHalfEven: {
        // The default rounding mode rounds half to even.
        const double r = std::nearbyint(v.real);
        // Written as a negated test so that NaN, for which both comparisons are false, is refused
        // too. The range is checked after rounding: 2147483647.4 becomes 2147483647 and fits,
        // 2147483647.5 becomes 2147483648 and does not. Casting a value out of range would be
        // undefined.
        if (!(r >= std::numeric_limits<std::int32_t>::min() && r <= std::numeric_limits<std::int32_t>::max()))
            return std::nullopt;
        return static_cast<std::int32_t>(r);
    }
    case IntegerRule::Parse:
        return ParseWholeNumber(v.text);
    case IntegerRule::Refuse:
        break;
    }
    return std::nullopt;
}

// Checks the count first, so that one index can walk parameters and values together. The first
// parameter that does not convert ends the work with a type mismatch; `ok` is set only when all
// have passed.
ConvertedCall ConvertArguments(const MethodEntry& method, const CallArguments& values)
{
    if (values.Count() != method.params.size())
        return Failure(error_name::kBadParamCount, "Invalid number of parameters: " + std::string(method.name) +
                                                       " takes " + std::to_string(method.params.size()) +
                                                       ", the call has " + std::to_string(values.Count()));
    ConvertedCall call;
    call.args.resize(values.Count());
    for (std::size_t i = 0; i < values.Count(); ++i) {
        const Param& p = method.params[i];
        Argument& a = call.args[i];
        if (p.type == ParamType::Variant) {
            // Not judged here: whether it holds an array shows only when its lines are read.
            a.variant = values.Lines(i);
            continue;
        }
        const DBusValue value = values.Value(i);
        bool ok = true;
        if (p.type == ParamType::Text) {
            if (std::optional<std::string> t = ToText(value))
                a.text = std::move(*t);
            else
                ok = false;
        } else if (std::optional<std::int32_t> n = ToInteger(value)) {
            a.integer = *n;
        } else {
            ok = false;
        }
        if (ok)
            continue;
        const std::string where = "parameter " + Ordinal(i) + " (" + p.name + ")";
        // The signature is that of the value as sent, so a double inside a variant is reported as
        // "v", not "d".
        return Failure(error_name::kTypeMismatch, "Type mismatch in " + where + ": a value of type " +
                                                      SignatureOf(value) + " cannot become " + TypeWord(p.type));
    }
    call.ok = true;
    return call;
}

ConvertedCall ConvertArguments(const MethodEntry& method, const std::vector<DBusValue>& values)
{
    return ConvertArguments(method, ValueArguments(values));
}

// Tells the shape from the element signature, so an empty array has one too: elements of type "s"
// or "v" make one dimension, "as" makes more. A dictionary is not an array here.
LinesReader::Shape ValueLinesReader::Kind() const
{
    const DBusValue& array = LookThrough(value_);
    if (array.kind != DBusValue::Kind::Array)
        return Shape::NotArray;
    // An array of arrays has two dimensions.
    return !array.elementSignature.empty() && array.elementSignature[0] == 'a' ? Shape::MoreDimensions
                                                                                : Shape::OneDimension;
}

// Hands out a copy and moves next_ on, so a reader goes through its array once.
bool ValueLinesReader::Next(DBusValue& element)
{
    const DBusValue& array = LookThrough(value_);
    if (next_ >= array.items.size())
        return false;
    element = array.items[next_++];
    return true;
}

// lastLine is the index of the last line wanted: 2 reads three elements, and a negative one reads
// none and succeeds. `out` changes only on full success, since the lines collect in `read` first.
std::optional<std::string> ReadLines(LinesReader& lines, std::int32_t lastLine, TStrings& out)
{
    if (lastLine < 0)
        return std::nullopt;
    switch (lines.Kind()) {
    case LinesReader::Shape::NotArray:
        return error_text::kNotAnArray;
    case LinesReader::Shape::MoreDimensions:
        return error_text::kOutOfBounds;
    case LinesReader::Shape::OneDimension:
        break;
    }
    // A short array fails as out of bounds even after an element that
    // would not convert, so the reading goes on to lastLine.
    TStrings read;
    bool failed = false;
    DBusValue element;
    for (std::int32_t i = 0; i <= lastLine; ++i) {
        if (!lines.Next(element))
            return error_text::kOutOfBounds;
        if (failed)
            continue;
        if (std::optional<std::string> t = ToText(element))
            read.Add(*t);
        else
            failed = true;
    }
    // With lastLine 2, an array whose second element does not convert gives kInvalidConversion if
    // it has three elements, but kOutOfBounds if it has two.
    if (failed)
        return error_text::kInvalidConversion;
    out = std::move(read);
    return std::nullopt;
}

// Builds the D-Bus type text, calling itself for the members of a structure: a string and an int32
// give "(si)". Arrays use their stored element signature, so an empty one still shows its type.
std::string SignatureOf(const DBusValue& value)
{
    switch (value.kind) {
    case DBusValue::Kind::Basic:
        return std::string(1, value.type);
    case DBusValue::Kind::Variant:
        return "v";
    case DBusValue::Kind::Array:
        return "a" + value.elementSignature;
    case DBusValue::Kind::Dict:
        return "a" + value.elementSignature;
    case DBusValue::Kind::Struct: {
        std::string s = "(";
        for (const DBusValue& item : value.items)
            s += SignatureOf(item);
        return s + ")";
    }
    }
    return "?";
}
