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

// The Exec value for `program` as the file holds it: the path as it stands
// when it holds only plain characters, else in single quotes (a quote as
// '\''), escaped as the file format asks (a backslash, tab, line break).
// Nothing for a path the format cannot carry: empty, not valid UTF-8, or
// holding a character the bus would refuse the whole file for.
std::optional<std::string> ExecLine(const std::string& program);
// The whole file; nothing when ExecLine refuses the path.
std::optional<std::string> ServiceFileText(const std::string& program);
// `path` with its bytes beyond ASCII and its control characters as \xNN,
// for a message.
std::string PrintablePath(const std::string& path);

// Writes the file in `folder` (created when missing) through a temporary
// file and a rename, so a reader never sees half of it; leaves an identical
// file alone, and any file when ExecLine refuses the path. Returns false on
// failure.
bool RegisterServer(const std::string& folder, const std::string& program);
// Removes the file; false when it could not be removed (a missing file is
// no failure).
bool UnregisterServer(const std::string& folder);

// The full path of the running program.
std::string ProgramPath();
