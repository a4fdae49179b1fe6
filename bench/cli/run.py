#!/usr/bin/python3
"""End-to-end benchmark of skrivo-send against Python smtplib, curl and the
machine's floor, all sending to the same discarding sink on 127.0.0.1.

Every run is a fresh process timed from spawn to exit; /usr/bin/time gives its
peak resident memory (wait4 from here would not: after vfork and exec Linux
carries this driver's own high-water mark into the child). The sink's
counters prove each run delivered what it should.
See README.md beside this file.
"""
import argparse
import os
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import reaction

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
MIB = 1 << 20
TIME = "/usr/bin/time"  # Debian package "time"
STRACE = "/usr/bin/strace"
B64_LINE = 57  # attachment bytes per base64 line
REACTION_ROUNDS = 3  # of each tool under perf, alternating

live = {}  # pid -> Popen, everything started and not yet reaped


class Stop(Exception):
    pass


def on_signal(signum, _frame):
    raise Stop(f"signal {signum}")


def spawn(argv, **kw):
    # Its own process group (id = its pid), so a kill also reaches what
    # /usr/bin/time started.
    p = subprocess.Popen(argv, start_new_session=True, **kw)
    live[p.pid] = p
    return p


def kill(pid):
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def reap(p, status):
    p.returncode = os.waitstatus_to_exitcode(status)
    live.pop(p.pid, None)


def stop_all():
    for pid, p in list(live.items()):
        kill(pid)
        try:
            _, status = os.waitpid(pid, 0)
            reap(p, status)
        except ChildProcessError:
            live.pop(pid, None)


def exit_status(bench):
    """Lists the runs that failed a check; 1 when there were any."""
    if not bench.failures:
        return 0
    print("\nFailed runs (left out of the figures):")
    for f in bench.failures:
        print("  " + f)
    return 1


def clean_up(sink, tmp):
    """At the end of a driver, whatever ended it: nothing left running."""
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    if sink:
        sink.stop()
    stop_all()
    shutil.rmtree(tmp, ignore_errors=True)


def measure(pipeline, timeout, errfile, env=None):
    """Runs argv lists as a pipeline; returns (exit codes, seconds, peak KiB
    of its largest process, CPU seconds of all its processes).

    A process that outlives the timeout is killed by its pid and reported
    with exit code None."""
    procs = []
    rss_files = [f"{errfile}.rss{i}" for i in range(len(pipeline))]
    with open(errfile, "wb") as err:
        t0 = time.perf_counter()
        stdin = subprocess.DEVNULL
        for i, argv in enumerate(pipeline):
            last = i == len(pipeline) - 1
            p = spawn([TIME, "-f", "%U %S %M", "-o", rss_files[i]] + argv, stdin=stdin, stderr=err,
                      stdout=subprocess.DEVNULL if last else subprocess.PIPE, env=env)
            if stdin is not subprocess.DEVNULL:
                stdin.close()
            stdin = p.stdout
            procs.append(p)
    fds = {os.pidfd_open(p.pid): p for p in procs}
    poller = select.poll()
    for fd in fds:
        poller.register(fd, select.POLLIN)
    codes, t_end = {}, t0
    deadline = t0 + timeout
    try:
        while len(codes) < len(procs):
            left = deadline - time.perf_counter()
            if left <= 0:
                break
            for fd, _ in poller.poll(left * 1000):
                p = fds[fd]
                _, status = os.waitpid(p.pid, 0)
                t_end = time.perf_counter()
                reap(p, status)
                codes[p.pid] = p.returncode
                poller.unregister(fd)
        if len(codes) < len(procs):
            t_end = time.perf_counter()
        for p in procs:
            if p.pid not in codes:
                kill(p.pid)
                _, status = os.waitpid(p.pid, 0)
                reap(p, status)
                codes[p.pid] = None
    finally:
        for fd in fds:
            os.close(fd)
    usage = [read_usage(f) for f in rss_files]
    return [codes[p.pid] for p in procs], t_end - t0, max(m for m, _ in usage), sum(c for _, c in usage)


def read_usage(path):
    """(peak KiB, user + system seconds) from /usr/bin/time's file."""
    try:
        with open(path) as f:
            user, system, peak = f.read().split()[-3:]
        return int(peak), float(user) + float(system)
    except (OSError, ValueError):
        return 0, 0.0


def skrivo_env(skrivo):
    """A build's skrivo-send runs with its own platform library, found beside
    it, whatever run path it was linked with; its sockets library is loaded
    from beside it anyway."""
    env = dict(os.environ)
    env["LD_LIBRARY_PATH"] = str(Path(skrivo).resolve().parent)
    return env


class Sink:
    def __init__(self, binary, logfile, options=()):
        self.log = open(logfile, "wb")
        self.proc = spawn([str(binary), "0", *options], stdout=subprocess.PIPE, stderr=self.log)
        ready, _, _ = select.select([self.proc.stdout], [], [], 5)
        line = self.proc.stdout.readline() if ready else b""
        if not line.strip().isdigit():
            raise Stop("smtp-sink did not print its port")
        self.port = int(line)

    def ask(self, command):
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            f = s.makefile("rwb")
            f.readline()
            f.write(command.encode() + b"\r\n")
            f.flush()
            reply = f.readline().decode().strip()
            f.write(b"QUIT\r\n")
            f.flush()
            f.readline()
        return reply

    def reset(self):
        self.ask("XRESET")

    def counts(self):
        reply = self.ask("XSTAT")  # "250 sessions=N messages=N bytes=N"
        return {k: int(v) for k, v in (kv.split("=") for kv in reply.split()[1:])}

    def stop(self):
        if self.proc.pid in live:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
            live.pop(self.proc.pid, None)
        self.log.close()


def random_file(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 16 * MIB)
            f.write(os.urandom(n))
            left -= n


class Bench:
    def __init__(self, sink, tmp):
        self.sink, self.tmp = sink, tmp
        self.failures = []
        self.last_counts = {}

    def run(self, name, pipeline, timeout, want_messages, min_bytes, max_bytes, env=None):
        """One measured run; returns (seconds, peak MiB, CPU seconds) or None
        if it failed."""
        self.sink.reset()
        errfile = self.tmp / "stderr.txt"
        codes, seconds, peak, cpu = measure(pipeline, timeout, errfile, env)
        got = self.last_counts = self.sink.counts()
        problems = []
        if any(c != 0 for c in codes):
            problems.append(f"exit codes {codes}" + (" (timed out)" if None in codes else ""))
        if got["messages"] != want_messages or got["sessions"] != 1:
            problems.append(f"sink saw {got['messages']} messages on {got['sessions']} connections,"
                            f" wanted {want_messages} on 1")
        if not min_bytes <= got["bytes"] <= max_bytes:
            problems.append(f"sink saw {got['bytes']} bytes, wanted {min_bytes}..{max_bytes}")
        if problems:
            tail = errfile.read_bytes()[-600:].decode(errors="replace").strip()
            self.failures.append(f"{name}: " + "; ".join(problems) + (f"\n    stderr: {tail}" if tail else ""))
            print(f"  {name}: FAILED ({'; '.join(problems)})", flush=True)
            return None
        print(f"  {name}: {seconds:.3f} s, CPU {cpu:.2f} s, {peak / 1024:.1f} MiB, {got['bytes']} bytes", flush=True)
        return seconds, peak / 1024, cpu


def alternate(bench, tools, reps):
    """Runs every tool reps times, rotating the order each round; returns
    name -> (median seconds, max peak MiB, runs that succeeded, median CPU
    seconds)."""
    results = {name: [] for name, _ in tools}
    for r in range(reps):
        order = tools[r % len(tools):] + tools[:r % len(tools)]
        for name, runner in order:
            got = runner()
            if got:
                results[name].append(got)
    out = {}
    for name, runs in results.items():
        if runs:
            out[name] = (statistics.median(s for s, _, _ in runs), max(m for _, m, _ in runs), len(runs),
                         statistics.median(c for _, _, c in runs))
    return out


def print_rows(names, res, why_missing, row):
    """One line per name: row(name, its result), or why it has none."""
    for name in names:
        print(row(name, res[name]) if name in res else f"{name:<14}{why_missing(name):>9}")


def verdict(ok):
    return "met" if ok else "MISSED"


def fmt_ratio(a, b):
    return f"{a / b:8.2f}" if a is not None and b else "       -"


def skrivo_rows(skrivo, before):
    """(row name, binary) of the skrivo-send builds measured."""
    rows = [("skrivo-send", skrivo)] if skrivo else []
    if before:
        rows.append(("skrivo before", before))
    return rows


def attachment_section(bench, args, paths, port, skrivo, before):
    size = args.size_mib * MIB
    data = bench.tmp / "attachment.bin"
    random_file(data, size)
    b64 = 4 * ((size + 2) // 3)
    lo, hi = b64, b64 + b64 // 38 + 64 * 1024  # line breaks of 76-column lines, plus headers

    def skrivo_argv(binary, path):
        return [str(binary), "--server", "127.0.0.1", "--port", str(port), "--from", "a@x", "--to", "b@y",
                "--subject", "x", "--body", str(paths["body"]), "--quiet", "--attach", f"{path}:base64"]

    def skrivo_runner(name, binary):
        return name, lambda: bench.run(name, [skrivo_argv(binary, data)], args.timeout, 1, lo, hi,
                                       skrivo_env(binary))

    tools = [skrivo_runner(name, binary) for name, binary in skrivo_rows(skrivo, before)] + [
        ("python", lambda: bench.run("python", [["/usr/bin/python3", str(HERE / "py_attach.py"), str(port), str(data)]],
                                     args.timeout, 1, lo, hi)),
        ("curl", lambda: bench.run("curl", [["/usr/bin/curl", "-s", f"smtp://127.0.0.1:{port}", "--mail-from", "a@x",
                                             "--mail-rcpt", "b@y", "-F", f"file=@{data};encoder=base64",
                                             "-H", "Subject: x"]], args.timeout, 1, lo, hi)),
        ("floor", lambda: bench.run("floor", [["base64", "-w", "76", str(data)],
                                              [str(paths["stream"]), str(port)]], args.timeout, 1, lo, hi)),
    ]
    print(f"{args.size_mib} MiB attachment, {args.reps} rounds:", flush=True)
    res = alternate(bench, tools, args.reps)
    data.unlink()

    big = None
    if skrivo and not args.skip_1g:
        data = bench.tmp / "attachment-1g.bin"
        random_file(data, 1024 * MIB)
        b64 = 4 * ((1024 * MIB + 2) // 3)
        print("1 GiB attachment, skrivo-send once:", flush=True)
        big = bench.run("skrivo-send 1 GiB", [skrivo_argv(skrivo, data)], args.timeout * 10, 1, b64,
                        b64 + b64 // 38 + 64 * 1024, skrivo_env(skrivo))
        data.unlink()
    return res, big


def repeat_argv(binary, paths, port, n):
    return [str(binary), "--server", "127.0.0.1", "--port", str(port), "--from", "a@x", "--to", "b@y",
            "--subject", "x", "--body", str(paths["body"]), "--repeat", str(n), "--quiet"]


def repeat_clients(paths, port, n, skrivo, before):
    """(row name, argv, environment) of every client that sends n small
    messages over one connection."""
    rows = [(name, repeat_argv(b, paths, port, n), skrivo_env(b)) for name, b in skrivo_rows(skrivo, before)]
    return rows + [
        ("python", ["/usr/bin/python3", str(HERE / "py_repeat.py"), str(port), str(n), str(paths["eml"])], None),
        ("curl", ["/usr/bin/curl", "-s", f"smtp://127.0.0.1:{port}/[1-{n}]", "--mail-from", "a@x",
                  "--mail-rcpt", "b@y", "-T", str(paths["eml"])], None),
        ("floor", [str(paths["lockstep"]), str(port), str(n), str(paths["eml"])], None),
    ]


def repeat_section(bench, args, paths, port, skrivo, before):
    n = args.count
    body = paths["body"].read_bytes()

    def runner(name, argv, env):
        return name, lambda: bench.run(name, [argv], args.timeout, n, n * len(body), n * 4096, env)

    tools = [runner(*client) for client in repeat_clients(paths, port, n, skrivo, before)]
    print(f"{n} small messages on one connection, {args.reps} rounds:", flush=True)
    return alternate(bench, tools, args.reps)


def wait_bounded(p, timeout):
    """waitpid of p within timeout seconds, else subprocess.TimeoutExpired."""
    fd = os.pidfd_open(p.pid)
    try:
        if not select.select([fd], [], [], timeout)[0]:
            raise subprocess.TimeoutExpired(p.args, timeout)
        return os.waitpid(p.pid, 0)
    finally:
        os.close(fd)


def strace_counts(argv, env, outfile, timeout):
    """System calls by name over the whole run (all threads), or None."""
    p = spawn([STRACE, "-f", "-c", "-o", str(outfile)] + argv, env=env, stdin=subprocess.DEVNULL,
              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        _, status = os.waitpid(p.pid, 0) if timeout is None else wait_bounded(p, timeout)
    except subprocess.TimeoutExpired:
        kill(p.pid)
        _, status = os.waitpid(p.pid, 0)
        reap(p, status)
        return None
    reap(p, status)
    if p.returncode != 0:
        return None
    counts = {}
    for line in outfile.read_text().splitlines():
        f = line.split()
        # "% time  seconds  usecs/call  calls  [errors]  syscall"
        if len(f) >= 5 and f[0][0].isdigit() and f[3].isdigit() and f[-1] != "total":
            counts[f[-1]] = int(f[3])
    return counts


def syscall_section(bench, args, paths, port, skrivo, before):
    """System calls per message: the difference between a run of 2N and one
    of N messages over one connection, divided by N, so that start-up and
    set-up cancel out."""
    n = args.strace_count
    out = {}
    # The same clients at both lengths, without python and curl.
    runs = {k: {name: (argv, env) for name, argv, env in repeat_clients(paths, port, k, skrivo, before)
                if name not in ("python", "curl")} for k in (n, 2 * n)}
    print(f"system calls per message (strace -f -c, runs of {n} and {2 * n} messages):", flush=True)
    for name in runs[n]:
        got = []
        for k in (n, 2 * n):
            argv, env = runs[k][name]
            bench.sink.reset()
            got.append(strace_counts(argv, env, bench.tmp / "strace.txt", args.timeout))
        if None in got:
            bench.failures.append(f"{name}: the run under strace failed")
            print(f"  {name}: FAILED under strace", flush=True)
            continue
        per = {k: (got[1].get(k, 0) - got[0].get(k, 0)) / n for k in set(got[0]) | set(got[1])}
        out[name] = {k: v for k, v in per.items() if abs(v) >= 0.005}
        print(f"  {name}: {sum(out[name].values()):.2f}", flush=True)
    return out


def reaction_section(bench, args, paths, port, skrivo, before):
    """Reaction and wait per reply of each lock-step client (reaction.py)."""
    n = args.reaction_count
    perf = reaction.perf_path()
    why = "perf not found (Debian package linux-perf)" if not perf else reaction.usable(perf, bench.tmp)
    if why:
        print(f"time per reply: skipped: {why}", flush=True)
        return {}
    runs = repeat_clients(paths, port, n, skrivo, before)
    print(f"time per reply (perf tracepoints, {REACTION_ROUNDS} rounds of {n} messages):", flush=True)
    got = {name: [] for name, _, _ in runs}
    for r in range(REACTION_ROUNDS):
        for name, argv, env in runs[r % len(runs):] + runs[:r % len(runs)]:
            bench.sink.reset()
            one = reaction.measure(perf, argv, env, bench.tmp, args.timeout)
            if one is None or bench.sink.counts()["messages"] != n:
                bench.failures.append(f"{name}: a run under perf failed")
                print(f"  {name}: FAILED under perf", flush=True)
                continue
            got[name].append(one)
    out = {name: reaction.summary(trips) for name, trips in got.items() if trips}
    for name, (react, wait, _) in out.items():
        print(f"  {name}: reaction {react * 1e6:.1f} us, wait {wait * 1e6:.1f} us", flush=True)
    return out


def print_tables(args, big_res, big1g, rep_res, sys_res, skrivo):
    names = ["skrivo-send", "skrivo before", "python", "curl", "floor"]
    names = [n for n in names if n != "skrivo before" or n in big_res or n in rep_res]
    curl = big_res.get("curl", (None,))[0]
    floor = big_res.get("floor", (None,))[0]
    lines = (args.size_mib * MIB + B64_LINE - 1) // B64_LINE
    print()
    print(f"One message, {args.size_mib} MiB attachment, base64 ({lines} lines), process start to exit "
          f"(median of {args.reps}; peak RSS = max over runs; CPU = user + system, all processes)")
    print(f"{'tool':<14}{'seconds':>9}{'CPU s':>8}{'ns/line':>9}{'CPU ns/line':>13}{'peak RSS MiB':>14}"
          f"{'x curl':>8}{'x floor':>9}")
    def why(name):
        return "not built" if name == "skrivo-send" and not skrivo else "all runs failed"

    print_rows(names, big_res, why, lambda name, r: f"{name:<14}{r[0]:9.3f}{r[3]:8.2f}{r[0] / lines * 1e9:9.1f}"
               f"{r[3] / lines * 1e9:13.1f}{r[1]:14.1f}{fmt_ratio(r[0], curl)}{fmt_ratio(r[0], floor)} ")
    if big1g:
        print(f"{'skrivo 1 GiB':<14}{big1g[0]:9.3f}{big1g[2]:8.2f}{'':22}{big1g[1]:14.1f}   (one run)")
    sk = big_res.get("skrivo-send")
    if sk:
        print("targets:")
        if floor:
            print(f"  skrivo-send <= 1.6 x floor  : {sk[0] / floor:.2f} x  {verdict(sk[0] <= 1.6 * floor)}")
        if curl:
            print(f"  skrivo-send <= 0.2 x curl   : {sk[0] / curl:.3f} x  {verdict(sk[0] <= 0.2 * curl)}")
        print(f"  peak RSS < 16 MiB ({args.size_mib} MiB) : {sk[1]:.1f} MiB  {verdict(sk[1] < 16)}")
        if big1g:
            print(f"  peak RSS < 16 MiB (1 GiB)   : {big1g[1]:.1f} MiB  {verdict(big1g[1] < 16)}")

    py = rep_res.get("python", (None,))[0]
    fl = rep_res.get("floor", (None,))[0]
    print()
    print(f"{args.count} small messages over one connection (median of {args.reps}; sink saw one connection each)")
    print(f"{'tool':<14}{'seconds':>9}{'CPU s':>8}{'msgs/s':>9}{'peak RSS MiB':>14}{'x python':>10}{'x floor':>9}")
    print_rows(names, rep_res, why, lambda name, r: f"{name:<14}{r[0]:9.3f}{r[3]:8.2f}{args.count / r[0]:9.0f}"
               f"{r[1]:14.1f}  {fmt_ratio(r[0], py)}{fmt_ratio(r[0], fl)}")
    sk = rep_res.get("skrivo-send")
    if sk:
        print("targets:")
        if fl:
            print(f"  skrivo-send <= 1.3 x floor  : {sk[0] / fl:.2f} x  {verdict(sk[0] <= 1.3 * fl)}")
        if py:
            print(f"  skrivo-send <= 0.7 x python : {sk[0] / py:.2f} x  {verdict(sk[0] <= 0.7 * py)}")
        if py and fl and fl > 0.7 * py:
            print(f"  (the floor itself took {fl / py:.2f} x python's time in this run)")

    if sys_res:
        cols = [n for n in ("skrivo-send", "skrivo before", "floor") if n in sys_res]
        calls = sorted(set().union(*(sys_res[c].keys() for c in cols)),
                       key=lambda k: -max(sys_res[c].get(k, 0) for c in cols))
        print()
        print(f"System calls per message over one connection (strace -f -c: {2 * args.strace_count} messages "
              f"minus {args.strace_count}, divided by {args.strace_count})")
        print(f"{'call':<14}" + "".join(f"{c:>15}" for c in cols))
        for k in calls:
            print(f"{k:<14}" + "".join(f"{sys_res[c].get(k, 0):15.2f}" for c in cols))
        print(f"{'total':<14}" + "".join(f"{sum(sys_res[c].values()):15.2f}" for c in cols))


def find_skrivo(args, build):
    if args.skrivo:
        return Path(args.skrivo) if Path(args.skrivo).exists() else None
    candidate = build / "bin" / "skrivo-send"
    return candidate if candidate.exists() else None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=str(REPO / "build"), help="build folder holding bin/ (default: %(default)s)")
    ap.add_argument("--skrivo", help="skrivo-send to measure (default: BUILD/bin/skrivo-send)")
    ap.add_argument("--before", help="an earlier build's skrivo-send, measured beside it as 'skrivo before'")
    ap.add_argument("--strace-count", type=int, default=200,
                    help="messages of the shorter run under strace (default 200; 0 skips the count)")
    ap.add_argument("--reaction-count", type=int, default=500,
                    help="messages of the run under perf's tracepoints (default 500; 0 skips the time per reply)")
    ap.add_argument("--reps", type=int, default=3, help="rounds of each tool (default 3)")
    ap.add_argument("--size-mib", type=int, default=100, help="attachment size (default 100)")
    ap.add_argument("--count", type=int, default=2000, help="small messages (default 2000)")
    ap.add_argument("--timeout", type=float, default=120, help="seconds per run (1 GiB: ten times)")
    ap.add_argument("--skip-1g", action="store_true", help="leave out the 1 GiB memory run")
    args = ap.parse_args()
    if not (1 <= args.reps <= 20 and 1 <= args.size_mib <= 4096 and 1 <= args.count <= 100000 and
            0 <= args.strace_count <= 10000 and 0 <= args.reaction_count <= 10000):
        ap.error("reps 1..20, size-mib 1..4096, count 1..100000, strace-count and reaction-count 0..10000")

    build = Path(args.build)
    paths = {"sink": build / "bin" / "smtp-sink", "stream": build / "bin" / "smtp-floor-stream",
             "lockstep": build / "bin" / "smtp-floor-lockstep"}
    for p in paths.values():
        if not p.exists():
            sys.exit(f"missing {p}: build the bench/cli targets first (see README.md)")
    if not Path(TIME).exists():
        sys.exit(f"missing {TIME}: apt-get install time")
    skrivo = find_skrivo(args, build)
    if not skrivo:
        print("skrivo-send not found: measuring the peers only", flush=True)
    before = Path(args.before) if args.before else None
    if before and not before.exists():
        sys.exit(f"missing {before}")
    if args.strace_count and not Path(STRACE).exists():
        sys.exit(f"missing {STRACE}: apt-get install strace, or --strace-count 0")

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    tmp = Path(tempfile.mkdtemp(prefix="skrivo-bench-", dir="/tmp"))
    sink = None
    try:
        paths["body"] = tmp / "body.txt"
        paths["body"].write_bytes(b"A short note for the benchmark.\r\nSecond line of text.\r\n")
        paths["eml"] = tmp / "small.eml"
        paths["eml"].write_bytes(b"From: a@x\r\nTo: b@y\r\nSubject: x\r\nMIME-Version: 1.0\r\n"
                                 b"Content-Type: text/plain; charset=us-ascii\r\n\r\n"
                                 + paths["body"].read_bytes())
        sink = Sink(paths["sink"], tmp / "sink.log")
        bench = Bench(sink, tmp)
        big_res, big1g = attachment_section(bench, args, paths, sink.port, skrivo, before)
        rep_res = repeat_section(bench, args, paths, sink.port, skrivo, before)
        sys_res = syscall_section(bench, args, paths, sink.port, skrivo, before) if args.strace_count else {}
        react_res = reaction_section(bench, args, paths, sink.port, skrivo, before) if args.reaction_count else {}
        print_tables(args, big_res, big1g, rep_res, sys_res, skrivo)
        reaction.print_table(react_res, args.reaction_count, REACTION_ROUNDS)
        return exit_status(bench)
    except Stop as e:
        print(f"stopped: {e}", file=sys.stderr)
        return 1
    finally:
        clean_up(sink, tmp)


if __name__ == "__main__":
    sys.exit(main())
