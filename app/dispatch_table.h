// The automation class's dispatch table: its three methods with their
// parameters in order and the declared types.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The declared types, numbered as the automation platform numbers them.
enum class ParamType { Integer = 3, Text = 8, Variant = 12 };

struct Param {
    const char* name;
    ParamType type;
};

enum class DispId { NewMsg = 1, NewMsgChngCaption = 2, SendAMsg = 3 };

struct MethodEntry {
    DispId dispId;
    const char* name;
    std::vector<Param> params;
};

const std::vector<MethodEntry>& DispatchTable();
// The method named `name` in any letter case, or nullptr.
const MethodEntry* FindMethod(std::string_view name);
// "ssssss", "sssssviss" ...
std::string Signature(const MethodEntry& method);
// The D-Bus introspection document of the object.
std::string IntrospectionXml();
