/*
 * Each factory starts from the struct's defaults, a basic 's' with empty text, and sets just the
 * fields its kind or type code uses, so the rest keep their defaults.
 */
#include "app/dbus_value.h"

DBusValue DBusValue::Integer(char type, std::int64_t v)
{
    DBusValue d;
    d.type = type;
    d.integer = v;
    return d;
}

DBusValue DBusValue::Unsigned64(std::uint64_t v)
{
    DBusValue d;
    d.type = 't';
    // 't' needs a field of its own: 18446744073709551615 does not fit the signed `integer`.
    d.unsigned64 = v;
    return d;
}

DBusValue DBusValue::Boolean(bool v)
{
    // Booleans share the integer field, so true is stored as type 'b' with 1.
    return Integer('b', v ? 1 : 0);
}

DBusValue DBusValue::Real(double v)
{
    DBusValue d;
    d.type = 'd';
    d.real = v;
    return d;
}

DBusValue DBusValue::Text(const std::string& utf8, char type)
{
    DBusValue d;
    d.type = type;
    d.text = utf8;
    return d;
}

DBusValue DBusValue::Variant(DBusValue inner)
{
    DBusValue d;
    d.kind = Kind::Variant;
    d.items.push_back(std::move(inner));
    return d;
}

DBusValue DBusValue::Array(const std::string& elementSignature, std::vector<DBusValue> items)
{
    DBusValue d;
    d.kind = Kind::Array;
    d.elementSignature = elementSignature;
    d.items = std::move(items);
    return d;
}

DBusValue DBusValue::Struct(std::vector<DBusValue> items)
{
    DBusValue d;
    d.kind = Kind::Struct;
    d.items = std::move(items);
    return d;
}

DBusValue DBusValue::Dict(std::vector<DBusValue> entries)
{
    DBusValue d;
    d.kind = Kind::Dict;
    d.items = std::move(entries);
    return d;
}
