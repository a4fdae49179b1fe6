// The blocking host look-up, answering from the same sources as the
// asynchronous one into a per-thread record.
#include "entries.h"
#include "errors.h"
#include "hostent_writer.h"
#include "resolver.h"
#include "startup.h"

namespace wsock32 {

winsock::hostent* GetHostByName(const char* name)
{
    if (!Started()) {
        SetError(WSANOTINITIALISED);
        return nullptr;
    }
    if (!name) {
        SetError(WSAEFAULT);
        return nullptr;
    }
    alignas(winsock::hostent) thread_local char record[MAXGETHOSTSTRUCT];
    const HostSource source = HostSource::FromEnvironment();
    // A blocking call cannot wait for ever on a name made to hang.
    if (source.hangs(name)) {
        SetError(WSATRY_AGAIN);
        return nullptr;
    }
    const HostAnswer answer = source.resolve(name);
    if (answer.error != 0) {
        SetError(answer.error);
        return nullptr;
    }
    if (!WriteHostEnt(answer, record, sizeof record)) {
        SetError(WSAENOBUFS);
        return nullptr;
    }
    return reinterpret_cast<winsock::hostent*>(record);
}

} // namespace wsock32
