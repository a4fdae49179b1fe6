// The socket component's TLS settings, by the names it gives them.
#pragma once

#include "socket/tls_settings.h"
