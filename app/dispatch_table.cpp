/*
 * Holds the table of callable methods and derives from it the lookup by name, the D-Bus signature
 * and the method part of the introspection XML, so a change to the table reaches all three.
 * TypeCode is the link between declared types and D-Bus codes for both the signature and the XML.
 * The signal and the standard interfaces are fixed text and do not follow the table.
 */
#include "app/dispatch_table.h"

#include "app/class_record.h"

#include <cctype>

namespace {

constexpr ParamType T = ParamType::Text;

// Text leaves the switch and gets the final return, so a new ParamType without a case of its own
// would be announced as 's'.
char TypeCode(ParamType type)
{
    switch (type) {
    case ParamType::Integer:
        return 'i';
    case ParamType::Variant:
        return 'v';
    case ParamType::Text:
        break;
    }
    return 's';
}

bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    // Equal lengths keep b[i] in range below.
    if (a.size() != b.size())
        return false;
    // std::tolower is undefined for a negative char, hence the casts.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

const std::vector<MethodEntry>& DispatchTable()
{
    // Built on the first call and kept until the program ends, so pointers into it stay valid. The
    // order of the parameters is the order in which callers pass them.
    static const std::vector<MethodEntry> table = {
        {DispId::NewMsg, "NewMsg",
         {{"FromAddress", T}, {"FromName", T}, {"ToName", T}, {"ToAddress", T}, {"Port", T}, {"Server", T}}},
        {DispId::NewMsgChngCaption, "NewMsgChngCaption",
         {{"Caption", T},
          {"FromAddress", T},
          {"FromName", T},
          {"ToName", T},
          {"ToAddress", T},
          {"Port", T},
          {"Server", T}}},
        {DispId::SendAMsg, "SendAMsg",
         {{"FromAddress", T},
          {"FromName", T},
          {"ToName", T},
          {"ToAddress", T},
          {"Subject", T},
          {"Lines", ParamType::Variant},
          {"LastLine", ParamType::Integer},
          {"Port", T},
          {"Server", T}}},
    };
    return table;
}

// The first match wins, so two methods must not differ in letter case alone: "sendamsg" finds
// SendAMsg.
const MethodEntry* FindMethod(std::string_view name)
{
    for (const MethodEntry& m : DispatchTable())
        if (SameIgnoringCase(m.name, name))
            return &m;
    return nullptr;
}

// For SendAMsg five texts, the variant, the integer and two texts give "sssssviss".
std::string Signature(const MethodEntry& method)
{
    std::string s;
    for (const Param& p : method.params)
        s += TypeCode(p.type);
    return s;
}

// Names go into the XML unescaped, so those in the table must hold no markup characters or quotes.
std::string IntrospectionXml()
{
    std::string x =
        "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
        "<node>\n";
    x += std::string("  <interface name=\"") + class_record::kInterface + "\">\n";
    for (const MethodEntry& m : DispatchTable()) {
        x += std::string("    <method name=\"") + m.name + "\">\n";
        // The leading std::string makes each + a concatenation, and TypeCode's char is appended as
        // a letter.
        for (const Param& p : m.params)
            x += std::string("      <arg name=\"") + p.name + "\" type=\"" + TypeCode(p.type) +
                 "\" direction=\"in\"/>\n";
        x += "    </method>\n";
    }
    x += "    <signal name=\"SendFinished\">\n"
         "      <arg name=\"Accepted\" type=\"b\"/>\n"
         "    </signal>\n"
         "  </interface>\n"
         "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
         "    <method name=\"Introspect\">\n"
         "      <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
         "    </method>\n"
         "  </interface>\n"
         "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
         "    <method name=\"Get\">\n"
         "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
         "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
         "      <arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
         "    </method>\n"
         "    <method name=\"GetAll\">\n"
         "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
         "      <arg name=\"properties\" type=\"a{sv}\" direction=\"out\"/>\n"
         "    </method>\n"
         "  </interface>\n"
         "  <interface name=\"org.freedesktop.DBus.Peer\">\n"
         "    <method name=\"Ping\"/>\n"
         "    <method name=\"GetMachineId\">\n"
         "      <arg name=\"machine_uuid\" type=\"s\" direction=\"out\"/>\n"
         "    </method>\n"
         "  </interface>\n"
         "</node>\n";
    return x;
}
