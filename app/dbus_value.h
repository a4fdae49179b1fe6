// A D-Bus value as it arrived, in plain terms, so that the argument
// conversions can be written and tested without a bus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DBusValue {
    enum class Kind { Basic, Variant, Array, Struct, Dict };

    Kind kind = Kind::Basic;
    // Basic: the type code, one of "ybnqiuxtdsogh".
    char type = 's';
    std::int64_t integer = 0;    // y b n q i u x h (b: 0 or 1)
    std::uint64_t unsigned64 = 0; // t
    double real = 0;             // d
    std::string text;            // s o g, UTF-8
    // Variant: the one value it holds. Array, Struct, Dict: the elements
    // (a dict's entries as two-element structs).
    std::vector<DBusValue> items;
    // Array: the element type's signature, also for an empty array.
    std::string elementSignature;

    static DBusValue Integer(char type, std::int64_t v);
    static DBusValue Unsigned64(std::uint64_t v);
    static DBusValue Boolean(bool v);
    static DBusValue Real(double v);
    static DBusValue Text(const std::string& utf8, char type = 's');
    static DBusValue Variant(DBusValue inner);
    static DBusValue Array(const std::string& elementSignature, std::vector<DBusValue> items);
    static DBusValue Struct(std::vector<DBusValue> items);
    static DBusValue Dict(std::vector<DBusValue> entries);
};
