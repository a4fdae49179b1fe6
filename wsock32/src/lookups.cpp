// Each request resolves on a worker thread of its own; the answer is written
// and handed to the window procedure in one step on the window's thread, so
// a request stays cancellable until its answer is delivered, and a cancelled
// one is never written to. Workers are detached: they hold what they use, and
// the library is never unloaded.
#include "lookups.h"

#include "entries.h"
#include "errors.h"
#include "hostent_writer.h"
#include "resolver.h"
#include "startup.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace wsock32 {

namespace {

struct Request {
    HANDLE handle = 0;
    HWND hwnd = 0;
    UINT msg = 0;
    char* buffer = nullptr;
    int length = 0;
    std::string name;
    HostSource source;
    bool cancelled = false; // under the registry's lock
};

// Requests answered lately, so that cancelling one of them can say so.
constexpr std::size_t kAnsweredKept = 64;

struct Registry {
    std::mutex mutex;
    std::condition_variable cancelled;
    std::unordered_map<HANDLE, std::shared_ptr<Request>> pending;
    std::array<HANDLE, kAnsweredKept> answered{};
    std::size_t nextAnswered = 0;
    HANDLE next = 1;

    bool wasAnswered(HANDLE h) const
    {
        return std::find(answered.begin(), answered.end(), h) != answered.end();
    }
};

// Never destroyed: detached workers may outlive everything else.
Registry& TheRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}

// On the window's thread.
void Complete(const std::shared_ptr<Request>& r, const HostAnswer& answer)
{
    Registry& reg = TheRegistry();
    LPARAM reply;
    {
        std::lock_guard lock(reg.mutex);
        if (r->cancelled || !reg.pending.erase(r->handle))
            return;
        reg.answered[reg.nextAnswered++ % kAnsweredKept] = r->handle;
        if (answer.error != 0) {
            reply = MakeAsyncReply(0, answer.error);
        } else if (WriteHostEnt(answer, r->buffer, r->length)) {
            reply = MakeAsyncReply(HostEntSize(answer), 0);
        } else {
            reply = MakeAsyncReply(HostEntSize(answer), WSAENOBUFS);
        }
    }
    // Delivered now, not posted: a message posted here would leave a gap in
    // which a cancel finds the request finished and its answer still to come.
    SendMessage(r->hwnd, r->msg, r->handle, reply);
}

void Work(std::shared_ptr<Request> r)
{
    Registry& reg = TheRegistry();
    if (r->source.hangs(r->name)) {
        std::unique_lock lock(reg.mutex);
        reg.cancelled.wait(lock, [&] { return r->cancelled; });
        return;
    }
    HostAnswer answer = r->source.resolve(r->name);
    if (!PostTask(r->hwnd, [r, answer = std::move(answer)] { Complete(r, answer); })) {
        // The window is gone: nobody will collect the answer.
        std::lock_guard lock(reg.mutex);
        reg.pending.erase(r->handle);
    }
}

} // namespace

void CancelAllLookups()
{
    Registry& reg = TheRegistry();
    std::lock_guard lock(reg.mutex);
    for (auto& [handle, r] : reg.pending)
        r->cancelled = true;
    reg.pending.clear();
    reg.cancelled.notify_all();
}

HANDLE AsyncGetHostByName(HWND hwnd, u_int msg, const char* name, char* buf, int buflen)
{
    if (!Started()) {
        SetError(WSANOTINITIALISED);
        return 0;
    }
    if (!name || !buf || buflen < 0) {
        SetError(WSAEFAULT);
        return 0;
    }
    auto r = std::make_shared<Request>();
    r->hwnd = hwnd;
    r->msg = msg;
    r->buffer = buf;
    r->length = buflen;
    r->name = name;
    r->source = HostSource::FromEnvironment();
    Registry& reg = TheRegistry();
    {
        std::lock_guard lock(reg.mutex);
        do
            r->handle = reg.next++;
        while (r->handle == 0 || reg.pending.contains(r->handle));
        reg.pending.emplace(r->handle, r);
    }
    try {
        std::thread(Work, r).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(reg.mutex);
        reg.pending.erase(r->handle);
        SetError(WSAENOBUFS);
        return 0;
    }
    return r->handle;
}

int CancelAsyncRequest(HANDLE handle)
{
    if (!Started())
        return Fail(WSANOTINITIALISED);
    Registry& reg = TheRegistry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.pending.find(handle);
    if (it == reg.pending.end())
        return Fail(handle != 0 && reg.wasAnswered(handle) ? WSAEALREADY : WSAEINVAL);
    it->second->cancelled = true;
    reg.pending.erase(it);
    reg.cancelled.notify_all();
    return 0;
}

} // namespace wsock32
