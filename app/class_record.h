// What the automation class is registered under. The class identifier was
// chosen once and must never change: registrations refer to it.
#pragma once

namespace class_record {

inline constexpr const char* kClassName = "TSendMsg";
inline constexpr const char* kProgId = "SkrivOLE.SendMsg";
inline constexpr const char* kClassId = "{6B3E9C1A-4F27-4D8B-9E05-2C71A8D4B3F6}";
inline constexpr const char* kDescription = "Send an e-mail message";

// Where clients reach the object on the session bus.
inline constexpr const char* kBusName = "SkrivOLE.SendMsg";
inline constexpr const char* kInterface = "SkrivOLE.SendMsg";
inline constexpr const char* kObjectPath = "/SkrivOLE/SendMsg";

} // namespace class_record
