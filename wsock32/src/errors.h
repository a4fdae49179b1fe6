// The per-thread last error, in Windows Sockets numbering.
#pragma once

namespace wsock32 {

void SetError(int error);
int LastError();
// The Windows Sockets number for a POSIX errno value.
int FromErrno(int err);

// Sets the error and gives the value a failing entry returns.
inline int Fail(int error)
{
    SetError(error);
    return -1;
}

} // namespace wsock32
