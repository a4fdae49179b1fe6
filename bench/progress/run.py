#!/usr/bin/python3
"""The progress window's send against skrivo-send: one message with an N MiB
attachment, sent through SkrivoDialog::Execute under Qt's offscreen platform
and through skrivo-send, alternating, to the same discarding sink.

Reuses the process timing, the sink and the checks of bench/cli/run.py.
See README.md beside this file.
"""
import argparse
import os
import signal
import statistics
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path.insert(0, str(REPO / "bench" / "cli"))
import run as cli  # noqa: E402  (bench/cli/run.py)

MIB = cli.MIB


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=str(REPO / "build"), help="build folder holding bin/ (default: %(default)s)")
    ap.add_argument("--reps", type=int, default=5, help="rounds of each (default 5)")
    ap.add_argument("--size-mib", type=int, default=100, help="attachment size (default 100)")
    ap.add_argument("--timeout", type=float, default=120, help="seconds per run")
    args = ap.parse_args()
    if not (1 <= args.reps <= 20 and 1 <= args.size_mib <= 4096):
        ap.error("reps 1..20, size-mib 1..4096")

    build = Path(args.build)
    window = build / "bin" / "progress-window-send"
    skrivo = build / "bin" / "skrivo-send"
    sink_bin = build / "bin" / "smtp-sink"
    for p in (window, skrivo, sink_bin):
        if not p.exists():
            sys.exit(f"missing {p}: build progress-window-send, skrivo-send and smtp-sink (see README.md)")
    if not Path(cli.TIME).exists():
        sys.exit(f"missing {cli.TIME}: apt-get install time")

    signal.signal(signal.SIGTERM, cli.on_signal)
    signal.signal(signal.SIGINT, cli.on_signal)
    tmp = Path(tempfile.mkdtemp(prefix="skrivo-progress-bench-", dir="/tmp"))
    sink = None
    os.environ["QT_QPA_PLATFORM"] = "offscreen"
    try:
        body = tmp / "body.txt"
        body.write_bytes(b"A short note for the benchmark.\r\nSecond line of text.\r\n")
        data = tmp / "attachment.bin"
        cli.random_file(data, args.size_mib * MIB)
        size = args.size_mib * MIB
        b64 = 4 * ((size + 2) // 3)
        lo, hi = b64, b64 + b64 // 38 + 64 * 1024
        sink = cli.Sink(sink_bin, tmp / "sink.log")
        bench = cli.Bench(sink, tmp)
        port = str(sink.port)
        stats = tmp / "stats.txt"
        stats_seen = []

        def window_run():
            got = bench.run("window", [[str(window), port, str(body), str(data), str(stats)]],
                            args.timeout, 1, lo, hi)
            if got and stats.exists():
                stats_seen.append(stats.read_text().strip())
            return got

        tools = [
            ("window", window_run),
            ("skrivo-send", lambda: bench.run("skrivo-send", [[str(skrivo), "--server", "127.0.0.1", "--port", port,
                                                               "--from", "a@x", "--to", "b@y", "--subject", "x",
                                                               "--body", str(body), "--attach", f"{data}:base64",
                                                               "--quiet"]], args.timeout, 1, lo, hi)),
        ]
        print(f"{args.size_mib} MiB attachment, {args.reps} rounds:", flush=True)
        res = cli.alternate(bench, tools, args.reps)
        data.unlink()

        print()
        print(f"One message, {args.size_mib} MiB attachment, base64, process start to exit "
              f"(median of {args.reps}; peak RSS = max over runs)")
        print(f"{'sender':<14}{'seconds':>9}{'peak RSS MiB':>14}{'x skrivo-send':>15}")
        base = res.get("skrivo-send", (None,))[0]
        for name in ("window", "skrivo-send"):
            if name not in res:
                print(f"{name:<14}{'all runs failed':>15}")
                continue
            s, m = res[name][:2]
            print(f"{name:<14}{s:9.3f}{m:14.1f}{cli.fmt_ratio(s, base):>15}")
        executes = []
        if stats_seen:
            lines = -(-size // 57)  # one skAttachmentBytes event per base64 line
            print(f"window, per run ({lines} skAttachmentBytes events each): " + "; ".join(stats_seen))
            executes = [float(s.split()[0].split("=")[1]) for s in stats_seen]
        w = res.get("window")
        if w and base:
            print("targets:")
            print(f"  window <= 1.2 x skrivo-send : {w[0] / base:.2f} x  {cli.verdict(w[0] <= 1.2 * base)}"
                  "  (whole processes)")
            if executes:
                ex = statistics.median(executes)
                print(f"  Execute alone, median       : {ex:.3f} s = {ex / base:.2f} x skrivo-send's whole process"
                      f" (the rest, {w[0] - ex:.3f} s, is the start and end of a Qt Widgets program)")
            print(f"  window peak RSS < 64 MiB    : {w[1]:.1f} MiB  {cli.verdict(w[1] < 64)}")
        return cli.exit_status(bench)
    except cli.Stop as e:
        print(f"stopped: {e}", file=sys.stderr)
        return 1
    finally:
        cli.clean_up(sink, tmp)


if __name__ == "__main__":
    sys.exit(main())
