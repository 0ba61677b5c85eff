#!/usr/bin/python3
"""Memory and CPU of an idle, connected bot.

Starts the Discord stand-in (one guild of 80 channels, 1 s heartbeats), runs the bot against it,
waits until it runs, lets it idle, and prints its start-up (the time to connected and the CPU it
took), its resident memory (VmRSS, VmHWM from /proc/PID/status) and its CPU use over the idle
window (run time of its threads from /proc/PID/task/*/schedstat; utime + stime of
/proc/PID/stat in clock ticks beside it).
Targets: RSS <= 9 MB, CPU < 0.1 %. Exit status 1 when a target is missed. Last, the breakdown
by mapping: what each library, the binary, the heap and the stacks hold resident.

  bench/footprint.py [--idle SECONDS] [--channels N] [--heartbeat-ms N] [--binary PATH]
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # the source tree stays as it is
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "integration"))
import harness  # noqa: E402
from bot_cpu import cpu_ticks, cpu_ns  # noqa: E402

RSS_TARGET_KB = 9 * 1024
CPU_TARGET_PERCENT = 0.1


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return None


def mappings(pid):
    """Resident memory by mapping, from /proc/PID/smaps: {name: {"rss", "pss", "anon", "text"}}
    in kB. A file's mappings add up under its base name ("text" counts its executable ones); the
    unnamed ones are "[anon]", the others keep the kernel's name ([heap], [stack], [vdso])."""
    totals, current = {}, None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            parts = line.split()
            if "-" in parts[0] and len(parts) >= 5 and not parts[0].endswith(":"):
                name = os.path.basename(parts[5]) if len(parts) > 5 else "[anon]"
                current = totals.setdefault(name, {"rss": 0, "pss": 0, "anon": 0, "text": 0})
                executable = "x" in parts[1]
            elif parts[0] == "Rss:":
                current["rss"] += int(parts[1])
                if executable:
                    current["text"] += int(parts[1])
            elif parts[0] == "Pss:":
                current["pss"] += int(parts[1])
            elif parts[0] == "Anonymous:":
                current["anon"] += int(parts[1])
    return totals


def print_breakdown(totals, smallest_kb=64):
    """Every mapping of at least `smallest_kb` resident, largest first, one a line; the rest as
    one sum."""
    rows = sorted(totals.items(), key=lambda item: item[1]["rss"], reverse=True)
    shown = [(name, t) for name, t in rows if t["rss"] >= smallest_kb]
    rest = [t for name, t in rows if t["rss"] < smallest_kb]
    print("resident memory by mapping (kB; text: executable pages, anon: private writes):")
    print("  %-34s %7s %7s %7s %7s" % ("mapping", "rss", "pss", "anon", "text"))
    for name, t in shown:
        print("  %-34s %7d %7d %7d %7d" % (name[:34], t["rss"], t["pss"], t["anon"], t["text"]))
    if rest:
        print("  %-34s %7d %7d %7d %7d" % (
            "%d smaller ones" % len(rest), sum(t["rss"] for t in rest),
            sum(t["pss"] for t in rest), sum(t["anon"] for t in rest),
            sum(t["text"] for t in rest)))


def pss_kb(pid):
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return None


def threads(pid):
    return len(os.listdir("/proc/%d/task" % pid))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--idle", type=float, default=30.0)
    p.add_argument("--channels", type=int, default=80)
    p.add_argument("--heartbeat-ms", type=int, default=1000)
    p.add_argument("--binary", help="default: $TOVRIN_BINARY or build/tovrin")
    args = p.parse_args()
    if args.binary:
        os.environ["TOVRIN_BINARY"] = os.path.abspath(args.binary)

    tmp = tempfile.mkdtemp(prefix="tovrin-footprint-")
    standin = bot = None
    try:
        standin = harness.StandIn(tmp, "--channels", str(args.channels),
                                  "--heartbeat-ms", str(args.heartbeat_ms))
        cwd = os.path.join(tmp, "cwd")
        os.makedirs(os.path.join(cwd, "cfg"))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": tmp,
               "DG_TOKEN": harness.TOKEN, "DG_API_BASE": standin.api_base,
               "http_proxy": standin.base, "no_proxy": "127.0.0.1,localhost"}
        started = time.monotonic()
        bot = harness.Bot(tmp, cwd, env=env)
        bot.wait_output(r"Now running on PID \d+", timeout=20)
        # Start-up: from the exec to connected (the wall time within the 20 ms of the output's
        # polling), and the CPU the bot spent on it, its threads' exact run time.
        startup_wall, startup_cpu = time.monotonic() - started, cpu_ns(bot.pid)
        standin.wait_frame({"dir": "recv", "op": 3}, timeout=20)
        # One command first, so the idle figures include a bot that has worked once.
        standin.message("t!help")
        standin.wait_post(standin.general_id, timeout=10)
        time.sleep(1.0)

        hz = os.sysconf("SC_CLK_TCK")
        t0, c0, n0 = time.monotonic(), cpu_ticks(bot.pid), cpu_ns(bot.pid)
        time.sleep(args.idle)
        t1, c1, n1 = time.monotonic(), cpu_ticks(bot.pid), cpu_ns(bot.pid)
        rss = status_kb(bot.pid, "VmRSS")
        hwm = status_kb(bot.pid, "VmHWM")
        anon, files = status_kb(bot.pid, "RssAnon"), status_kb(bot.pid, "RssFile")
        cpu = (n1 - n0) / 1e9 / (t1 - t0) * 100.0
        pss = pss_kb(bot.pid)
        by_mapping = mappings(bot.pid)
        beats = len(standin.find("frames", {"dir": "recv", "op": 1}))

        print("channels %d, heartbeat %d ms, idle %.1f s, heartbeats seen %d, threads %d"
              % (args.channels, args.heartbeat_ms, t1 - t0, beats, threads(bot.pid)))
        print("VmRSS %.2f MB (anonymous %.2f MB, file-backed %.2f MB; peak VmHWM %.2f MB), "
              "target <= %.0f MB: %s"
              % (rss / 1024, anon / 1024, files / 1024, hwm / 1024, RSS_TARGET_KB / 1024,
                 "ok" if rss <= RSS_TARGET_KB else "MISSED"))
        biggest = sorted(by_mapping.items(), key=lambda item: item[1]["rss"], reverse=True)[:6]
        print("Pss %.2f MB; largest resident mappings: %s"
              % (pss / 1024, ", ".join("%s %.1f MB" % (name, t["rss"] / 1024)
                                       for name, t in biggest)))
        print("start-up: connected after %.0f ms, %.1f ms of CPU"
              % (startup_wall * 1e3, startup_cpu / 1e6))
        print("CPU %.4f %% (%.1f ms run time; %d ticks of 1/%d s), target < %.1f %%: %s"
              % (cpu, (n1 - n0) / 1e6, c1 - c0, hz, CPU_TARGET_PERCENT,
                 "ok" if cpu < CPU_TARGET_PERCENT else "MISSED"))
        print_breakdown(by_mapping)
        return 0 if rss <= RSS_TARGET_KB and cpu < CPU_TARGET_PERCENT else 1
    finally:
        if bot is not None:
            bot.kill()
        if standin is not None:
            standin.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
