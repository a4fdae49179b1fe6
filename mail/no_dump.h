// While one lives, the process writes no core file and other processes of
// the same user may not read its memory (ptrace, /proc/PID/mem): for the
// time a secret is held in places TSecret does not reach (socket and TLS
// buffers, the Secret Service's replies).
#pragma once

class TNoDumpScope {
public:
    TNoDumpScope();
    ~TNoDumpScope();
    TNoDumpScope(const TNoDumpScope&) = delete;
    TNoDumpScope& operator=(const TNoDumpScope&) = delete;

private:
    int previous_;
};
