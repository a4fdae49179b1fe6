#include "app/conversions.h"

#include "mail/latin1.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

enum class TextRule { Decimal, TrueFalse, Real, AsIs, Refuse };
enum class IntegerRule { Whole, Parse, Refuse };

struct BasicRule {
    char type;
    TextRule text;
    IntegerRule integer;
};

// The conversion table: what each D-Bus basic type gives as text and as a
// 32-bit integer. A variant is looked through to the value it holds;
// arrays, structures and dictionaries convert to neither.
constexpr BasicRule kBasicRules[] = {
    {'y', TextRule::Decimal, IntegerRule::Whole},   // byte
    {'b', TextRule::TrueFalse, IntegerRule::Refuse}, // boolean: "True", "False"
    {'n', TextRule::Decimal, IntegerRule::Whole},   // int16
    {'q', TextRule::Decimal, IntegerRule::Whole},   // uint16
    {'i', TextRule::Decimal, IntegerRule::Whole},   // int32
    {'u', TextRule::Decimal, IntegerRule::Whole},   // uint32, when it fits
    {'x', TextRule::Decimal, IntegerRule::Whole},   // int64, when it fits
    {'t', TextRule::Decimal, IntegerRule::Whole},   // uint64, when it fits
    {'d', TextRule::Real, IntegerRule::Refuse},     // double: 15 significant digits
    {'s', TextRule::AsIs, IntegerRule::Parse},      // string: a whole decimal number
    {'o', TextRule::AsIs, IntegerRule::Refuse},     // object path
    {'g', TextRule::AsIs, IntegerRule::Refuse},     // signature
    {'h', TextRule::Refuse, IntegerRule::Refuse},   // file descriptor
};

// The value a chain of variants holds.
const DBusValue& LookThrough(const DBusValue& value)
{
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

ConvertedCall Failure(const char* name, std::string message)
{
    ConvertedCall c;
    c.errorName = name;
    c.message = std::move(message);
    return c;
}

} // namespace

std::optional<std::int32_t> ParseWholeNumber(std::string_view text)
{
    std::size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (start == text.size())
        return std::nullopt;
    for (std::size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    std::int64_t v = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        v = v * 10 + (text[i] - '0');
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

std::optional<std::string> ToText(const DBusValue& value)
{
    const DBusValue& v = LookThrough(value);
    const BasicRule* rule = RuleFor(v);
    if (!rule)
        return std::nullopt;
    switch (rule->text) {
    case TextRule::Decimal:
        return v.type == 't' ? std::to_string(v.unsigned64) : std::to_string(v.integer);
    case TextRule::TrueFalse:
        return v.integer ? "True" : "False";
    case TextRule::Real:
        return RealText(v.real);
    case TextRule::AsIs: {
        std::string latin1;
        ConversionError e;
        if (!Utf8ToLatin1(v.text, latin1, e))
            return std::nullopt;
        return latin1;
    }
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
        if (v.type == 't')
            return v.unsigned64 <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                       ? std::optional<std::int32_t>(static_cast<std::int32_t>(v.unsigned64))
                       : std::nullopt;
        return FitsInt32(v.integer) ? std::optional<std::int32_t>(static_cast<std::int32_t>(v.integer))
                                    : std::nullopt;
    case IntegerRule::Parse:
        return ParseWholeNumber(v.text);
    case IntegerRule::Refuse:
        break;
    }
    return std::nullopt;
}

ConvertedCall ConvertArguments(const MethodEntry& method, const std::vector<DBusValue>& values)
{
    if (values.size() != method.params.size())
        return Failure(error_name::kBadParamCount, "Invalid number of parameters: " + std::string(method.name) +
                                                       " takes " + std::to_string(method.params.size()) +
                                                       ", the call has " + std::to_string(values.size()));
    ConvertedCall call;
    call.args.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Param& p = method.params[i];
        Argument& a = call.args[i];
        bool ok = true;
        switch (p.type) {
        case ParamType::Text:
            if (std::optional<std::string> t = ToText(values[i]))
                a.text = *t;
            else
                ok = false;
            break;
        case ParamType::Integer:
            if (std::optional<std::int32_t> n = ToInteger(values[i]))
                a.integer = *n;
            else
                ok = false;
            break;
        case ParamType::Variant:
            a.variant = values[i];
            break;
        }
        if (!ok)
            return Failure(error_name::kTypeMismatch, "Type mismatch in parameter " + Ordinal(i) + " (" + p.name +
                                                          "): a value of type " + SignatureOf(values[i]) +
                                                          " cannot become " + TypeWord(p.type));
    }
    call.ok = true;
    return call;
}

std::optional<std::string> ReadLines(const DBusValue& lines, std::int32_t lastLine, std::vector<std::string>& out)
{
    if (lastLine < 0)
        return std::nullopt;
    const DBusValue& array = LookThrough(lines);
    if (array.kind != DBusValue::Kind::Array)
        return error_text::kNotAnArray;
    // An array of arrays has two dimensions; only one is accepted.
    if (!array.elementSignature.empty() && array.elementSignature[0] == 'a')
        return error_text::kOutOfBounds;
    if (static_cast<std::size_t>(lastLine) >= array.items.size())
        return error_text::kOutOfBounds;
    std::vector<std::string> read;
    for (std::int32_t i = 0; i <= lastLine; ++i) {
        std::optional<std::string> t = ToText(array.items[static_cast<std::size_t>(i)]);
        if (!t)
            return error_text::kInvalidConversion;
        read.push_back(std::move(*t));
    }
    out = std::move(read);
    return std::nullopt;
}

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
