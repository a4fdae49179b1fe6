#!/usr/bin/python3
"""A python3-dbus client of SkrivOLE.SendMsg for the tests.

    client.py SCENARIO ARGS...

Every call's outcome is printed as one JSON line: {"call": NAME, "ok": true,
"t": MONOTONIC} or {"call": NAME, "error": DBUS-ERROR-NAME, "message": TEXT,
"t": ...}; t is time.monotonic() when the reply arrived. Uses the session bus
of DBUS_SESSION_BUS_ADDRESS.
"""
import json
import os
import sys
import time

import dbus

NAME = "SkrivOLE.SendMsg"
PATH = "/SkrivOLE/SendMsg"
LONG = 600  # seconds: a compose window waits for a person


def report(call, **fields):
    fields["call"] = call
    fields["t"] = time.monotonic()
    print(json.dumps(fields), flush=True)


def call(proxy, label, method, *args, timeout=LONG):
    try:
        proxy.get_dbus_method(method, NAME)(*args, timeout=timeout)
        report(label, ok=True)
    except dbus.DBusException as e:
        report(label, error=e.get_dbus_name(), message=e.get_dbus_message())


def owner_pid(bus, unique):
    dbus_iface = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                                "org.freedesktop.DBus")
    return int(dbus_iface.GetConnectionUnixProcessID(unique))


def proxy_of(bus):
    # No introspection: the arguments go with the types Python gives them,
    # and the object converts them.
    return bus.get_object(NAME, PATH, introspect=False)


def conversions(port):
    bus = dbus.SessionBus()
    p = proxy_of(bus)
    three = dbus.Array(["one", dbus.Int32(2), "three"], signature="v")
    base = ["sender@skrivo.test", "Sender", "Rcpt", "rcpt@skrivo.test"]
    # Accepted: an integer port and a number among the lines, by a
    # lower-case method name.
    call(p, "integer-port", "sendamsg", *base, "mixed", three, 2, int(port), "127.0.0.1")
    call(p, "no-text", "SendAMsg", *base, "empty", dbus.Array(["ignored"], signature="s"), -1, port, "127.0.0.1")
    call(p, "two-of-three", "SendAMsg", *base, "first two", three, 1, port, "127.0.0.1")
    # Refused, nothing sent.
    call(p, "beyond", "SendAMsg", *base, "x", three, 3, port, "127.0.0.1")
    call(p, "not-array", "SendAMsg", *base, "x", "just text", 0, port, "127.0.0.1")
    call(p, "two-dimensions", "SendAMsg", *base, "x",
         dbus.Array([dbus.Array(["a"], signature="s")], signature="as"), 0, port, "127.0.0.1")
    call(p, "element-struct", "SendAMsg", *base, "x",
         dbus.Array([dbus.Struct(("a", 1), signature="si")], signature="(si)"), 0, port, "127.0.0.1")
    call(p, "letters-port", "SendAMsg", *base, "x", three, 0, "abc", "127.0.0.1")
    call(p, "count", "SendAMsg", *base, "x", three, 0, port)
    call(p, "struct-text", "SendAMsg", *base, dbus.Struct(("a", 1), signature="si"), three, 0, port, "127.0.0.1")
    call(p, "lastline-letters", "SendAMsg", *base, "x", three, "two", port, "127.0.0.1")
    call(p, "unknown", "SendTheMsg", *base)
    report("pid", pid=owner_pid(bus, p.bus_name), name=p.bus_name)


def coercions(port):
    """Values the platform coerces, a host name too long."""
    bus = dbus.SessionBus()
    p = proxy_of(bus)
    three = dbus.Array(["one", "two", "three"], signature="s")
    base = ["sender@skrivo.test", "Sender", "Rcpt", "rcpt@skrivo.test"]
    call(p, "blank-port", "SendAMsg", *base, "blanks", three, 2, " %s " % port, "127.0.0.1")
    call(p, "true-lastline", "SendAMsg", *base, "true", three, True, port, "127.0.0.1")
    call(p, "real-lastline", "SendAMsg", *base, "real", three, 1.5, port, "127.0.0.1")
    call(p, "long-server", "SendAMsg", *base, "x", three, 0, port, "h" * 256)
    call(p, "long-server-newmsg", "NewMsg", *base, port, "h" * 256)


def charsets(port):
    """Greek and a euro sign (UTF-8), Latin-1 only, an address beyond ASCII."""
    bus = dbus.SessionBus()
    p = proxy_of(bus)
    greek = dbus.Array(["\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1,",
                        "\u03b7 \u03c4\u03b9\u03bc\u03ae \u03b5\u03af\u03bd\u03b1\u03b9 5 \u20ac."],
                       signature="v")
    call(p, "greek", "SendAMsg", "sender@skrivo.test", "\u03a3\u03c9\u03ba\u03c1\u03ac\u03c4\u03b7\u03c2",
         "\u03a0\u03bb\u03ac\u03c4\u03c9\u03bd", "rcpt@skrivo.test",
         "\u03a4\u03b9\u03bc\u03ae: 5 \u20ac", greek, 1, port, "127.0.0.1")
    call(p, "latin1", "SendAMsg", "sender@skrivo.test", "J\u00f6rg", "Zo\u00eb", "rcpt@skrivo.test",
         "Gr\u00fc\u00dfe", dbus.Array(["Sch\u00f6ne Gr\u00fc\u00dfe", "aus K\u00f6ln"], signature="s"), 1,
         port, "127.0.0.1")
    call(p, "address", "SendAMsg", "sender@skrivo.test", "", "", "zo\u00eb@skrivo.test", "x",
         dbus.Array(["x"], signature="s"), 0, port, "127.0.0.1")


def wait_file(path, seconds=120):
    deadline = time.monotonic() + seconds
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.02)


def write_file(path, data):
    with open(path + ".tmp", "w") as f:
        json.dump(data, f)
    os.replace(path + ".tmp", path)


def big_lines(port, count, folder):
    """A small send, then one of COUNT lines, with FOLDER/small, FOLDER/big
    written after each and FOLDER/go, FOLDER/release awaited, so that the
    test can read the process's memory in between."""
    bus = dbus.SessionBus()
    p = proxy_of(bus)
    base = ["a@skrivo.test", "A", "B", "b@skrivo.test"]
    call(p, "small", "SendAMsg", *base, "small", dbus.Array(["small"], signature="s"), 0, port, "127.0.0.1")
    write_file(os.path.join(folder, "small"), {"pid": owner_pid(bus, p.bus_name)})
    wait_file(os.path.join(folder, "go"))
    n = int(count)
    lines = dbus.Array(["line %07d" % i for i in range(n)], signature="s")
    call(p, "big", "SendAMsg", *base, "big", lines, n - 1, port, "127.0.0.1")
    write_file(os.path.join(folder, "big"), {})
    wait_file(os.path.join(folder, "release"))


def call_name(port, subject):
    """SendAMsg to the name itself, as a script beside others should."""
    bus = dbus.SessionBus()
    try:
        bus.call_blocking(NAME, PATH, NAME, "SendAMsg", "sssssviss",
                          ["a@skrivo.test", "A", "B", "b@skrivo.test", subject, [subject], 0, port,
                           "127.0.0.1"], timeout=240)
        report("call-name", ok=True)
    except dbus.DBusException as e:
        report("call-name", error=e.get_dbus_name(), message=e.get_dbus_message())


def hold(port, release, outfile):
    """Binds a process with one send, writes its unique name and PID to
    OUTFILE, then stays connected until RELEASE exists."""
    bus = dbus.SessionBus()
    p = proxy_of(bus)
    call(p, "send", "SendAMsg", "a@skrivo.test", "A", "B", "b@skrivo.test", "held",
         dbus.Array(["held"], signature="s"), 0, port, "127.0.0.1")
    with open(outfile + ".tmp", "w") as f:
        json.dump({"pid": owner_pid(bus, p.bus_name), "name": str(p.bus_name)}, f)
    os.replace(outfile + ".tmp", outfile)
    deadline = time.monotonic() + 60
    while not os.path.exists(release) and time.monotonic() < deadline:
        time.sleep(0.02)


def call_unique(unique):
    """A third connection calls a bound process by its unique name."""
    bus = dbus.SessionBus()
    p = bus.get_object(unique, PATH, introspect=False)
    call(p, "intruder", "SendAMsg", "a", "b", "c", "d", "e", dbus.Array([], signature="s"), -1, "25", "127.0.0.1")


def newmsg(method, *args):
    """One call of NewMsg or NewMsgChngCaption with the long time-out."""
    bus = dbus.SessionBus()
    p = proxy_of(bus)
    call(p, method, method, *args)


def queued(port):
    """NewMsg and, while its window is open, SendAMsg: the second waits."""
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    p = proxy_of(bus)
    loop = GLib.MainLoop()
    pending = [2]

    def done(label):
        def ok():
            report(label, ok=True)
            finish()

        def failed(e):
            report(label, error=e.get_dbus_name(), message=e.get_dbus_message())
            finish()
        return ok, failed

    def finish():
        pending[0] -= 1
        if pending[0] == 0:
            loop.quit()

    ok, failed = done("NewMsg")
    p.get_dbus_method("NewMsg", NAME)("a@skrivo.test", "A", "B", "b@skrivo.test", port, "127.0.0.1",
                                       reply_handler=ok, error_handler=failed, timeout=LONG)
    ok2, failed2 = done("SendAMsg")
    p.get_dbus_method("SendAMsg", NAME)("a@skrivo.test", "A", "B", "b@skrivo.test", "queued",
                                         dbus.Array(["queued"], signature="s"), 0, port, "127.0.0.1",
                                         reply_handler=ok2, error_handler=failed2, timeout=LONG)
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()


def watch(method, *args):
    """One call while listening to SendFinished, which comes before the reply."""
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    p = proxy_of(bus)
    loop = GLib.MainLoop()
    bus.add_signal_receiver(lambda accepted: report("SendFinished", accepted=bool(accepted)),
                            signal_name="SendFinished", dbus_interface=NAME, bus_name=p.bus_name)

    def ok():
        report(method, ok=True)
        loop.quit()

    def failed(e):
        report(method, error=e.get_dbus_name(), message=e.get_dbus_message())
        loop.quit()
    p.get_dbus_method(method, NAME)(*args, reply_handler=ok, error_handler=failed, timeout=LONG)
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()


def watch_send(port):
    """SendAMsg while listening to SendFinished."""
    watch("SendAMsg", "a@skrivo.test", "A", "B", "b@skrivo.test", "watched",
          dbus.Array(["watched"], signature="s"), 0, port, "127.0.0.1")


def watch_newmsg(*args):
    """NewMsg while listening to SendFinished: the compose window's attempts."""
    watch("NewMsg", *args)


SCENARIOS = {
    "conversions": conversions,
    "coercions": coercions,
    "charsets": charsets,
    "call-name": call_name,
    "big-lines": big_lines,
    "hold": hold,
    "call-unique": call_unique,
    "newmsg": newmsg,
    "queued": queued,
    "watch-send": watch_send,
    "watch-newmsg": watch_newmsg,
}

if __name__ == "__main__":
    SCENARIOS[sys.argv[1]](*sys.argv[2:])
