#!/usr/bin/python3
"""Installs the build under a temporary prefix, registers the installed
skrivo there and lets a private session bus start it for a gdbus call of
SendAMsg that reaches a real aiosmtpd.

    install_test.py BUILD_DIR SMTP_SERVER_SCRIPT
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

build, smtp_script = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what, flush=True)


def wait_for(cond, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if cond():
            return True
        time.sleep(0.02)
    return cond()


def running(program):
    pids = []
    for pid in os.listdir("/proc"):
        try:
            if pid.isdigit() and os.readlink("/proc/%s/exe" % pid) == program:
                with open("/proc/%s/stat" % pid) as f:
                    if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                        pids.append(int(pid))
        except OSError:
            pass
    return pids


def stop(proc):
    if proc.poll() is None:
        os.kill(proc.pid, signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait()


with tempfile.TemporaryDirectory(prefix="skrivo-install-") as tmp:
    prefix = os.path.join(tmp, "prefix with blank")
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
    program = os.path.join(prefix, "bin", "skrivo")
    for path in ("bin/skrivo", "bin/skrivo-send", "lib/skrivo/libwsock32.so", "lib/skrivo/libskrivo_platform.so",
                 "share/applications/skrivo.desktop", "share/icons/hicolor/scalable/apps/skrivo.svg"):
        check(os.path.exists(os.path.join(prefix, path)), "installed " + path)

    # The desktop entry starts the installed program by its full path, quoted
    # for the blank, and names an icon of the theme; the validator is content.
    entry_path = os.path.join(prefix, "share/applications/skrivo.desktop")
    entry = open(entry_path).read()
    check('\nExec="%s"\n' % program in entry, "Exec= names the installed program: " + entry)
    check("\nIcon=skrivo\n" in entry, "Icon= names the icon: " + entry)
    v = subprocess.run(["desktop-file-validate", entry_path], capture_output=True, text=True)
    check(v.returncode == 0 and v.stdout == "" and v.stderr == "", "desktop-file-validate: " + v.stdout + v.stderr)
    svg = open(os.path.join(prefix, "share/icons/hicolor/scalable/apps/skrivo.svg")).read()
    check("<svg" in svg, "the icon is an SVG picture")

    # Every run path of the installed binaries is relative to the binary.
    for path in ("bin/skrivo", "bin/skrivo-send", "lib/skrivo/libwsock32.so", "lib/skrivo/libskrivo_platform.so"):
        d = subprocess.run(["readelf", "-d", os.path.join(prefix, path)], capture_output=True, text=True).stdout
        for line in d.splitlines():
            if "(RPATH)" in line or "(RUNPATH)" in line:
                entries = line.split("[", 1)[1].rstrip("]").split(":")
                check(all(e.startswith("$ORIGIN") for e in entries), path + " run path: " + line.strip())

    data = os.path.join(tmp, "data")
    env = dict(os.environ, XDG_DATA_HOME=data, XDG_DATA_DIRS=os.path.join(tmp, "none"),
               QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=tmp)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    subprocess.run([program, "-RegServer"], env=env, check=True, timeout=20)
    service = open(os.path.join(data, "dbus-1/services/SkrivOLE.SendMsg.service")).read()
    check("\nExec='%s' -Embedding\n" % program in service, "the installed path registered, quoted: " + service)

    received = os.path.join(tmp, "received")
    os.mkdir(received)
    conf = os.path.join(tmp, "bus.conf")
    socket = os.path.join(tmp, "bus")
    with open(conf, "w") as f:
        f.write("<busconfig><type>session</type><listen>unix:path=%s</listen>"
                "<standard_session_servicedirs/><policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                "<allow own=\"*\"/></policy></busconfig>\n" % socket)
    smtp = subprocess.Popen(["/usr/bin/python3", smtp_script, "--port", "0", "--out", received])
    bus = subprocess.Popen(["/usr/bin/dbus-daemon", "--nofork", "--config-file=" + conf], env=env)
    try:
        check(wait_for(lambda: os.path.exists(os.path.join(received, "ready")), 20), "aiosmtpd started")
        check(wait_for(lambda: os.path.exists(socket), 10), "the bus started")
        port = open(os.path.join(received, "ready")).read().split()[1]
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socket
        r = subprocess.run(["/usr/bin/gdbus", "call", "--session", "--dest", "SkrivOLE.SendMsg",
                            "--object-path", "/SkrivOLE/SendMsg", "--method", "SkrivOLE.SendMsg.SendAMsg",
                            "a@skrivo.test", "A", "B", "b@skrivo.test", "installed",
                            "<['from the installed program']>", "0", "'%s'" % port, "127.0.0.1"],
                           env=env, capture_output=True, text=True, timeout=60)
        check(r.returncode == 0, "gdbus call: " + r.stderr)
        eml = os.path.join(received, "1.eml")
        check(os.path.exists(eml) and b"from the installed program" in open(eml, "rb").read(),
              "the message reached the server")
    finally:
        # The installed program ends once gdbus has gone; anything left goes.
        check(wait_for(lambda: not running(program), 10), "skrivo ended after its client left")
        for pid in running(program):
            os.kill(pid, signal.SIGKILL)
        stop(bus)
        stop(smtp)

sys.exit(1 if failures else 0)
