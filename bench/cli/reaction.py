"""Time per reply of a lock-step client, from the kernel's system-call
tracepoints (perf record): how long the client itself takes from the
wake-up that brings a reply to the send of its next command (reaction), and
how long it waits from a send to that wake-up (the kernel's loopback and the
sink; the send call itself counts here, the same for every tool).

Only the thread that sends the most counts. A wake-up is the first return
after a send of poll, ppoll, epoll_wait, recvfrom or recvmsg with a positive
result; a client that waits in one of those and then reads is timed from
the wait's end.
"""
import shutil
import statistics
import subprocess

SENDS = ("sys_enter_sendto", "sys_enter_sendmsg")
WAKES = ("sys_exit_poll", "sys_exit_ppoll", "sys_exit_epoll_wait", "sys_exit_recvfrom", "sys_exit_recvmsg")
EVENTS = [f"syscalls:{e}" for e in SENDS + WAKES]


def perf_path():
    return shutil.which("perf")


def record_command(perf, data, argv):
    """perf record of the tracepoints into `data` while argv runs."""
    return [perf, "record", "-q", "-o", str(data)] + [a for e in EVENTS for a in ("-e", e)] + ["--"] + argv


def usable(perf, tmp):
    """None when perf can record the tracepoints here, else why not."""
    out = tmp / "perf-probe.data"
    try:
        r = subprocess.run(record_command(perf, out, ["true"]), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           timeout=30)
    except (OSError, subprocess.TimeoutExpired) as e:
        return str(e)
    finally:
        out.unlink(missing_ok=True)
    if r.returncode == 0:
        return None
    lines = r.stderr.decode(errors="replace").strip().splitlines()
    return lines[-1] if lines else f"perf record exited with {r.returncode}"


def parse(script_text):
    """tid -> [(seconds, event, result or None)] from `perf script -F tid,time,event,trace`."""
    threads = {}
    for line in script_text.splitlines():
        f = line.split()
        if len(f) < 3 or not f[0].isdigit():
            continue
        event = f[2].rstrip(":").split(":")[-1]
        result = None
        if event.startswith("sys_exit_") and len(f) >= 4:
            try:
                result = int(f[3], 16)
                result = result - (1 << 64) if result >= 1 << 63 else result
            except ValueError:
                pass
        threads.setdefault(int(f[0]), []).append((float(f[1].rstrip(":")), event, result))
    return threads


def round_trips(events):
    """(reactions, waits) in seconds over one thread's events."""
    reactions, waits = [], []
    sent = woke = None
    for t, event, result in events:
        if event in SENDS:
            if woke is not None:
                reactions.append(t - woke)
            sent, woke = t, None
        elif event in WAKES and sent is not None and result is not None and result > 0:
            waits.append(t - sent)
            sent, woke = None, t
    return reactions, waits


def measure(perf, argv, env, tmp, timeout):
    """(reactions, waits) in seconds of one run, or None."""
    data = tmp / "reaction.data"
    try:
        r = subprocess.run(record_command(perf, data, argv), env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=timeout)
        if r.returncode != 0:
            return None
        text = subprocess.run([perf, "script", "-i", str(data), "-F", "tid,time,event,trace"],
                              capture_output=True, timeout=timeout).stdout.decode(errors="replace")
    except subprocess.TimeoutExpired:
        return None
    finally:
        data.unlink(missing_ok=True)
    threads = parse(text)
    if not threads:
        return None
    busiest = max(threads.values(), key=lambda ev: sum(1 for _, e, _ in ev if e in SENDS))
    reactions, waits = round_trips(busiest)
    return (reactions, waits) if len(reactions) >= 10 else None


def summary(runs):
    """(median reaction, median wait, round trips) over the trips of all runs."""
    reactions = [x for r, _ in runs for x in r]
    waits = [x for _, w in runs for x in w]
    return statistics.median(reactions), statistics.median(waits), len(waits)


def print_table(res, count, rounds):
    if not res:
        return
    floor = res.get("floor")
    py = res.get("python")
    print()
    print(f"Time per reply over one connection ({rounds} rounds of {count} messages under perf's system-call "
          "tracepoints; medians over all round trips, in microseconds)")
    print(f"{'tool':<14}{'reaction':>10}{'wait':>8}{'round trip':>12}{'x python':>10}{'trips':>8}")
    for name, (react, wait, n) in res.items():
        trip = react + wait
        ratio = f"{trip / (py[0] + py[1]):10.2f}" if py else f"{'-':>10}"
        print(f"{name:<14}{react * 1e6:10.1f}{wait * 1e6:8.1f}{trip * 1e6:12.1f}{ratio}{n:8d}")
    print("reaction: from the wake-up that brings a reply to the next send (the client's own time);")
    print("wait: from a send to that wake-up (the kernel and the sink).")
    if floor and py:
        # Waits of separate runs differ with the machine's load; the bound
        # takes python's wait for both, so that only the reactions differ.
        bound = (floor[0] + py[1]) / (py[0] + py[1])
        print(f"with python's wait, a client as quick as the floor would take {bound:.2f} x python's round trip"
              + (": 0.7 x python is out of reach of any client that waits for its replies here" if bound > 0.7
                 else ""))
