// The automation registration: a D-Bus service activation file, so that the
// bus starts the program (with -Embedding) when a client calls the name and
// no process serves it.
#pragma once

#include <optional>
#include <string>

// $XDG_DATA_HOME/dbus-1/services, with ~/.local/share when XDG_DATA_HOME is
// unset or not absolute; nothing when neither can be found.
std::optional<std::string> ServiceFolder();
std::string ServiceFileName();  // "SkrivOLE.SendMsg.service"

// The Exec value for `program`: the path as it stands when it holds only
// plain characters, else in single quotes; nothing for a path the bus's
// command-line parser cannot be given safely (a quote, a backslash, a
// control character).
std::optional<std::string> ExecLine(const std::string& program);
// The whole file; nothing when ExecLine refuses the path.
std::optional<std::string> ServiceFileText(const std::string& program);

// Writes the file in `folder` (created when missing) through a temporary
// file and a rename, so a reader never sees half of it; leaves an identical
// file alone. Returns false on failure; callers stay silent about it.
bool RegisterServer(const std::string& folder, const std::string& program);
// Removes the file; false when it could not be removed (a missing file is
// no failure).
bool UnregisterServer(const std::string& folder);

// The full path of the running program.
std::string ProgramPath();
