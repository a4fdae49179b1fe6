// The start count kept by WSAStartup and WSACleanup.
#pragma once

namespace wsock32 {

// True between a successful WSAStartup and its matching last WSACleanup.
bool Started();

} // namespace wsock32
