#!/usr/bin/python3
"""Gateway chatter: what an unaddressed message costs the real bot, through its whole read path.

The stand-in builds N MESSAGE_CREATEs (default 100,000; about 774 bytes of JSON each, version
10's form) that nobody addressed to the bot, then writes them on its gateway connection as fast
as the socket takes them (POST /_control/chatter), in one compression mode of the gateway:
  payload      each frame its own zlib stream, as an identify with "compress" asks
  zlib-stream  one zlib stream for the connection, each message ended by a sync flush
  zstd-stream  one zstd stream for the connection
The bot runs with DG_API_VERSION=10 and DG_GATEWAY_COMPRESSION set to the mode. Once every
message went out and the bot's CPU time stood still for a while (it read them all), one line:
the bot's CPU time per event (utime + stime of /proc/PID/stat over the run, less what it spends
idle in as long a time, measured just before), events per second (first injected to the bot's
CPU settling), the stand-in's CPU share of a core (is it the bottleneck?), and the bot's log
lines during the run (there should be none). The clock starts once the messages are built. --binary may be given more than once: each mode
then runs with each binary in turn, in one run (a binary that predates the setting runs only
payload). With --runs N each line is the median of N runs.

  bench/gateway_chatter.py [--compression payload|zlib-stream|zstd-stream|all]
                           [--binary PATH]... [--messages N] [--runs N] [--json]
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # the source tree stays as it is
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "integration"))
import harness  # noqa: E402
from bot_cpu import cpu_ticks  # noqa: E402

MODES = ("payload", "zlib-stream", "zstd-stream")
# Written by nobody the bot knows, in no direct message, mentioning no one, without the prefix:
# 105 bytes, so the frame's JSON is about 774 bytes.
CONTENT = ("just chatting about the weather over here, nothing for any bot in this one, "
           "carry on folks, all is fine")
SETTLED = 0.5  # seconds of still CPU time after which every message counts as read
IDLE = 1.0     # seconds over which the idle CPU rate is measured


def settles(pid, deadline):
    """Waits until the CPU time of `pid` stood still for SETTLED s: (ticks, when it last moved)."""
    ticks, since = None, time.monotonic()
    while time.monotonic() < deadline:
        now = cpu_ticks(pid)
        if now != ticks:
            ticks, since = now, time.monotonic()
        elif time.monotonic() - since >= SETTLED:
            return ticks, since
        time.sleep(0.02)
    raise RuntimeError("the bot's CPU time did not settle")


def supports_modes(binary):
    """Whether `binary` knows DG_GATEWAY_COMPRESSION (a bad value makes it end with status 2)."""
    env = {"PATH": "/usr/bin:/bin", "DG_TOKEN": harness.TOKEN, "DG_API_VERSION": "10",
           "DG_API_BASE": "http://127.0.0.1:9/api/v10/", "DG_GATEWAY_COMPRESSION": "x"}
    try:
        r = subprocess.run([binary], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=10)
    except subprocess.TimeoutExpired:
        return False
    return r.returncode == 2 and b"DG_GATEWAY_COMPRESSION" in r.stderr


def run_once(binary, mode, messages, timeout):
    hz = os.sysconf("SC_CLK_TCK")
    tmp = tempfile.mkdtemp(prefix="tovrin-chatter-")
    standin = bot = None
    try:
        standin = harness.StandIn(tmp, "--channels", "3", "--encoding", "auto")
        cwd = os.path.join(tmp, "cwd")
        os.makedirs(os.path.join(cwd, "cfg"))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": tmp, "LANG": "C.UTF-8",
               "DG_TOKEN": harness.TOKEN, "DG_API_BASE": standin.base + "/api/v10/",
               "DG_API_VERSION": "10", "DG_APP_COMMANDS": "off",
               "no_proxy": "127.0.0.1,localhost", "NO_PROXY": "127.0.0.1,localhost"}
        if mode != "payload":
            env["DG_GATEWAY_COMPRESSION"] = mode
        bot = harness.Bot(tmp, cwd, env=env, executable=binary)
        bot.wait_output(harness.LOG_PREFIX + r"Now running on PID \d+", timeout=20)
        standin.wait_frame({"dir": "recv", "op": 3}, timeout=20)
        conn = standin.log("connections")[0]
        if conn["query"].get("compress", "payload") != mode and mode != "payload":
            raise RuntimeError("the bot did not ask for %s: %r" % (mode, conn["query"]))
        pid, spid = bot.pid, standin.proc.pid
        settles(pid, time.monotonic() + 20)
        i0, t_idle = cpu_ticks(pid), time.monotonic()
        time.sleep(IDLE)
        idle_rate = (cpu_ticks(pid) - i0) / (time.monotonic() - t_idle)  # ticks a second
        log_mark = len(bot.stderr())

        r = standin.post("chatter", {"content": CONTENT, "count": messages, "channels": 3,
                                     "author": "human"})
        if not r.get("ok"):
            raise RuntimeError("the stand-in did not send: %r" % r)
        # The bot waited while the stand-in built the messages: its clock starts now.
        t0, c0, s0 = time.monotonic(), cpu_ticks(pid), cpu_ticks(spid)
        deadline = t0 + timeout
        while not standin.get("chatter")["sent"]:
            if not bot.running() or time.monotonic() > deadline:
                raise RuntimeError("the run did not finish")
            time.sleep(0.05)
        s1, t_sent = cpu_ticks(spid), time.monotonic()
        c1, t1 = settles(pid, deadline)
        span = t1 - t0
        busy = (c1 - c0) - idle_rate * span
        log = [x for x in bot.stderr()[log_mark:].splitlines() if x.strip()]
        return {"binary": binary, "mode": mode, "messages": messages,
                "cpu_us_per_event": busy / hz / messages * 1e6,
                "events_per_s": messages / span,
                "standin_cpu_percent": (s1 - s0) / hz / (t_sent - t0) * 100,
                "bot_log_lines": len(log), "bot_log_sample": log[:3]}
    finally:
        if bot is not None:
            bot.kill()
        if standin is not None:
            standin.stop()
        shutil.rmtree(tmp, ignore_errors=True)


def median_of(results):
    out = dict(results[0])
    for key in ("cpu_us_per_event", "events_per_s", "standin_cpu_percent"):
        out[key] = statistics.median(r[key] for r in results)
    out["runs"] = len(results)
    out["cpu_us_per_event_all"] = [round(r["cpu_us_per_event"], 2) for r in results]
    out["bot_log_lines"] = max(r["bot_log_lines"] for r in results)
    return out


def line(r):
    return ("%s: %s: %d events: bot CPU %.2f us/event (runs %s), %.0f events/s, "
            "stand-in CPU %.0f %% of a core, bot log lines %d"
            % (r["binary"], r["mode"], r["messages"], r["cpu_us_per_event"],
               " ".join("%.2f" % x for x in r["cpu_us_per_event_all"]), r["events_per_s"],
               r["standin_cpu_percent"], r["bot_log_lines"]))


class Stopped(Exception):
    pass


def _stop_signal(signum, frame):
    raise Stopped("signal %d" % signum)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--compression", choices=MODES + ("all",), default="all")
    p.add_argument("--binary", action="append",
                   help="default: $TOVRIN_BINARY or build/tovrin; more than once: each in turn")
    p.add_argument("--messages", type=int, default=100000)
    p.add_argument("--runs", type=int, default=3, help="runs of each line, the median shown")
    p.add_argument("--timeout", type=float, default=300.0, help="seconds one run may take")
    p.add_argument("--json", action="store_true", help="one JSON document instead of lines")
    args = p.parse_args()
    binaries = [os.path.abspath(b) for b in args.binary or [harness.binary()]]
    for binary in binaries:
        if not os.path.exists(binary):
            p.error("no bot binary at %s" % binary)
    modes = MODES if args.compression == "all" else (args.compression,)
    signal.signal(signal.SIGTERM, _stop_signal)
    results = []
    try:
        streams = {b: supports_modes(b) for b in binaries}
        for mode in modes:
            for binary in binaries:
                if mode != "payload" and not streams[binary]:
                    if not args.json:
                        print("%s: %s: not supported by this binary" % (binary, mode), flush=True)
                    continue
                r = median_of([run_once(binary, mode, args.messages, args.timeout)
                               for _ in range(args.runs)])
                results.append(r)
                if not args.json:
                    print(line(r), flush=True)
    except Stopped as e:
        print("stopped: %s" % e, file=sys.stderr)
        return 1
    if args.json:
        json.dump({"binaries": binaries, "results": results}, sys.stdout, indent=1)
        print()
    return 0 if all(r["bot_log_lines"] == 0 for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
