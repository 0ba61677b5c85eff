#!/usr/bin/python3
"""The start-up storm: a new gateway session that opens on thousands of large guilds at once.

Runs the real bot against the Discord stand-in. Once the bot runs and has answered once, the
stand-in is set up for the storm (storm.py: --guilds GUILD_CREATEs of --channels channels,
--members members and --roles roles each, then a "t!about" in the last guild's first channel)
and ends the session with op 9, so the bot identifies afresh and gets READY, the storm and the
probe. Measured per run:
  ready_to_answer_s  from READY to the probe's answer, on the stand-in's clock (it covers the bot's
                     reading of every guild, which comes before the probe on the connection)
  sent_s             from READY to the last storm frame leaving the stand-in (is it the bottleneck?)
  cpu_s              the bot's CPU time over the storm (utime + stime of /proc/PID/stat)
  kb_per_guild       (VmRSS after the storm - VmRSS before) / guilds, and the same of Pss
                     (/proc/PID/smaps_rollup); read once the bot's CPU time stood still
Each --binary runs in turn, --runs times each, in one run; the last lines give the median of the
runs for each binary. --compression MODE runs the bot with DG_GATEWAY_COMPRESSION=MODE and
DG_API_VERSION=10 (payload: neither set); a binary that does not know the setting runs payload
only. Targets: at most 4 kB per guild, at most 0.25 s from READY to the answer; exit status 1
when the last binary misses one.

  bench/startup_storm.py [--binary PATH]... [--runs N] [--guilds N] [--channels N]
                         [--members N] [--roles N] [--compression MODE]... [--json]
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # the source tree stays as it is
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "integration"))
import harness  # noqa: E402
from bot_cpu import cpu_ticks  # noqa: E402

KB_PER_GUILD_TARGET = 4.0
READY_TO_ANSWER_TARGET_S = 0.25
SETTLED = 0.5  # seconds the bot's CPU time must stand still before memory is read
TICK = os.sysconf("SC_CLK_TCK")


def memory(pid):
    """VmRSS and Pss in KiB."""
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                out["rss"] = int(line.split()[1])
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Pss:"):
                out["pss"] = int(line.split()[1])
    return out


def settle(pid, deadline):
    ticks, still_since = None, time.monotonic()
    while time.monotonic() < deadline:
        now = cpu_ticks(pid)
        if now != ticks:
            ticks, still_since = now, time.monotonic()
        elif time.monotonic() - still_since >= SETTLED:
            return
        time.sleep(0.05)


def knows_compression(path):
    with open(path, "rb") as f:
        return b"DG_GATEWAY_COMPRESSION" in f.read()


def one_run(binary, args, mode):
    tmp = tempfile.mkdtemp(prefix="tovrin-storm-")
    standin = bot = None
    try:
        standin = harness.StandIn(tmp, "--encoding", "auto")
        cwd = os.path.join(tmp, "cwd")
        os.makedirs(os.path.join(cwd, "cfg"))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": tmp, "LANG": "C.UTF-8",
               "DG_TOKEN": harness.TOKEN, "DG_GLOBAL_RATE": "0",
               "http_proxy": standin.base, "HTTP_PROXY": standin.base,
               "no_proxy": "127.0.0.1,localhost", "NO_PROXY": "127.0.0.1,localhost"}
        api_base = standin.api_base
        if mode != "payload":
            env.update(DG_API_VERSION="10", DG_GATEWAY_COMPRESSION=mode)
            api_base = standin.base + "/api/v10/"
        env["DG_API_BASE"] = api_base
        bot = harness.Bot(tmp, cwd, env=env, executable=binary)
        bot.wait_output(harness.LOG_PREFIX + r"Now running on PID \d+", timeout=20)
        standin.wait_frame({"dir": "recv", "op": 3}, timeout=20)
        since = len(standin.log("messages"))
        standin.message("t!about")
        reference = standin.wait_post(standin.general_id, since=since, timeout=10)[0]
        time.sleep(1.0)
        before = memory(bot.pid)
        ticks_before = cpu_ticks(bot.pid)
        r = standin.call("POST", "config", {"storm_guilds": args.guilds, "storm_channels": args.channels,
                                            "storm_members": args.members, "storm_roles": args.roles},
                         timeout=600)
        if r.get("storm_guilds") != args.guilds:
            raise RuntimeError("the stand-in refused the storm: %r" % r)
        standin.op(9, False)
        deadline = time.monotonic() + 180
        report = standin.get("storm")
        while "answered_at" not in report:
            if not bot.running() or time.monotonic() > deadline:
                raise RuntimeError("no answer to the probe; bot running: %s, storm: %r"
                                   % (bot.running(), report))
            time.sleep(0.02)
            report = standin.get("storm")
        settle(bot.pid, time.monotonic() + 30)
        after = memory(bot.pid)
        cpu = (cpu_ticks(bot.pid) - ticks_before) / TICK
        return {
            "binary": binary, "compression": mode, "guilds": args.guilds,
            "ready_to_answer_s": round(report["answered_at"] - report["ready_at"], 3),
            "sent_s": round(report["storm_sent_at"] - report["ready_at"], 3),
            "cpu_s": round(cpu, 3),
            "kb_per_guild": round((after["rss"] - before["rss"]) / args.guilds, 2),
            "pss_kb_per_guild": round((after["pss"] - before["pss"]) / args.guilds, 2),
            "rss_before_kb": before["rss"], "rss_after_kb": after["rss"],
            "frame_mb": round(report["frame_bytes"] / 1e6, 1),
            "answer_ok": report.get("answer") == reference,
        }
    finally:
        if bot is not None:
            harness._stop(bot.proc)
        if standin is not None:
            standin.stop()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--binary", action="append")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--guilds", type=int, default=2500)
    p.add_argument("--channels", type=int, default=50)
    p.add_argument("--members", type=int, default=100)
    p.add_argument("--roles", type=int, default=10)
    p.add_argument("--compression", action="append")
    p.add_argument("--json", action="store_true")
    args = p.parse_args()
    binaries = [os.path.abspath(b) for b in args.binary or [harness.binary()]]
    modes = args.compression or ["payload"]
    keys = ("ready_to_answer_s", "sent_s", "cpu_s", "kb_per_guild", "pss_kb_per_guild")
    medians = []
    for mode in modes:
        for binary in binaries:
            if mode != "payload" and not knows_compression(binary):
                print("%s: no DG_GATEWAY_COMPRESSION, %s skipped" % (binary, mode), flush=True)
                continue
            runs = []
            for _ in range(args.runs):
                run = one_run(binary, args, mode)
                runs.append(run)
                print(json.dumps(run) if args.json else
                      "%(binary)s %(compression)s: READY to answer %(ready_to_answer_s).3f s "
                      "(stand-in sent all in %(sent_s).3f s), CPU %(cpu_s).3f s, "
                      "%(kb_per_guild).2f kB RSS / %(pss_kb_per_guild).2f kB Pss per guild, "
                      "answer ok: %(answer_ok)s" % run, flush=True)
            median = {k: statistics.median(r[k] for r in runs) for k in keys}
            median.update(binary=binary, compression=mode, runs=len(runs),
                          answers_ok=all(r["answer_ok"] for r in runs))
            medians.append(median)
    print("median of the runs:")
    for m in medians:
        print(json.dumps(m) if args.json else
              "  %(binary)s %(compression)s: READY to answer %(ready_to_answer_s).3f s, "
              "sent %(sent_s).3f s, CPU %(cpu_s).3f s, %(kb_per_guild).2f kB RSS / "
              "%(pss_kb_per_guild).2f kB Pss per guild, answers ok: %(answers_ok)s" % m)
    last = medians[-1] if medians else None
    if last and (last["kb_per_guild"] > KB_PER_GUILD_TARGET
                 or last["ready_to_answer_s"] > READY_TO_ANSWER_TARGET_S or not last["answers_ok"]):
        print("target missed: at most %.1f kB per guild and %.2f s from READY to the answer"
              % (KB_PER_GUILD_TARGET, READY_TO_ANSWER_TARGET_S))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
