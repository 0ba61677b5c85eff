#!/usr/bin/python3
"""End-to-end load: the real bot answering thousands of t!about against the local stand-in.

Scenarios (a fresh stand-in and bot for each run):
  burst    5,000 t!about over 50 guild channels, injected at once; buckets generous (no 429)
  limited  2,000 t!about over 50 channels; each channel's bucket allows 5 posts per 5 s
           (the stand-in answers 429 beyond it; every answer carries the X-RateLimit-* headers)
  waiting  100,000 t!about over 50 channels; each channel's bucket allows one post an hour, so
           after its first post every reply waits in the bot's rate limiter. Once the stand-in
           has sent every message and the bot's CPU time has stood still for a while (it has
           read them all and each reply waits), the RSS is read and the bot is ended by its PID.
           Its line: peak RSS, RSS per waiting reply ((peak - idle) / replies waiting), the time
           to read them all, and whether the bot kept to the limit (one post per channel, no 429)

The stand-in injects the whole batch itself (one control call) on the gateway as the bot
normally gets it (encoding "auto": zlib frames after an identify asking for compression) and
counts the bot's posts per channel, the REST answers by status and the TCP connections.
For each run one line: answers per second (first injected message to last answer, on the
stand-in's clock), the bot's CPU time per answer (utime + stime of /proc/PID/stat, the bot
alone; beside it the run time of its threads from /proc/PID/task/*/schedstat, in nanoseconds),
the stand-in's CPU share of one core over the run (is it the bottleneck?), the bot's
idle and peak RSS and RSS per waiting reply ((peak - idle) / messages), peak threads and open
sockets (sampled from /proc/PID), the REST connections the bot opened and how many it ended
while answers were still due, 429 answers, and whether every message got exactly one answer
with the right text (counted per channel: lost, doubled, wrong). Exit status 1 when an answer
is lost, doubled or wrong, or a run did not finish in time.

With --tls the stand-in serves HTTPS and WSS with a certificate from a throw-away CA made for
the run (openssl, in the run's temporary directory) that only the bot trusts (SSL_CERT_FILE);
each line then adds the TLS handshakes of REST connections opened during the run, full and
resumed.

The stand-in holds no global limit here, and the bot runs with DG_GLOBAL_RATE=0 (no pacing, as
behind a rate-limit proxy), so the figures are the bot's own speed; --global-rate N runs it
paced at N a second instead (a binary that predates the setting ignores it). --binary may be
given more than once: each scenario then runs with each binary in turn, in one run, every line
naming its binary.

  bench/e2e.py [--scenario burst|limited|both|waiting] [--binary PATH]... [--messages N]
               [--channels N] [--runs N] [--timeout S] [--global-rate N] [--tls] [--json]
               [--end kill|term]
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # the source tree stays as it is
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "integration"))
import harness  # noqa: E402
from bot_cpu import cpu_split, cpu_ticks, cpu_ns  # noqa: E402

SCENARIOS = {
    "burst": {"messages": 5000, "channels": 50,
              "standin": ("--rate-limit", "1000000000", "--rate-window", "5")},
    "limited": {"messages": 2000, "channels": 50, "limit": 5, "window": 5.0,
                "standin": ("--rate-limit", "5", "--rate-window", "5")},
    "waiting": {"messages": 100000, "channels": 50,
                "standin": ("--rate-limit", "1", "--rate-window", "3600")},
}
# How long the bot's CPU time must stand still before every message counts as read.
SETTLED = 0.5
COMMAND = "t!about"
SAMPLE_PERIOD = 0.01


class Stopped(Exception):
    pass


def _stop_signal(signum, frame):
    raise Stopped("signal %d" % signum)


# --- /proc readings ---------------------------------------------------------------------

def status(pid, *names):
    found = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in names:
                found[key] = int(value.split()[0])
    return found


def sockets(pid):
    n = 0
    fd_dir = "/proc/%d/fd" % pid
    for fd in os.listdir(fd_dir):
        try:
            if os.readlink(os.path.join(fd_dir, fd)).startswith("socket:"):
                n += 1
        except OSError:
            pass  # closed while we looked
    return n


class Sampler(threading.Thread):
    """Peak VmRSS, threads and open sockets of `pid`, read every SAMPLE_PERIOD seconds."""

    def __init__(self, pid):
        super().__init__(name="sampler", daemon=True)
        self.pid = pid
        self.halt = threading.Event()
        self.rss = self.threads = self.sockets = self.samples = 0

    def run(self):
        while not self.halt.is_set():
            try:
                s = status(self.pid, "VmRSS", "Threads")
                n = sockets(self.pid)
            except (OSError, ValueError):
                return  # the bot is gone
            self.rss = max(self.rss, s.get("VmRSS", 0))
            self.threads = max(self.threads, s.get("Threads", 0))
            self.sockets = max(self.sockets, n)
            self.samples += 1
            self.halt.wait(SAMPLE_PERIOD)

    def stop(self):
        self.halt.set()
        self.join(5)


# --- one run ----------------------------------------------------------------------------

def about_shaped(text):
    lines = text.split("\n")
    return len(lines) == 6 and lines[5] == "" and lines[2] == "\t" and lines[4] == "\t"


def expected_per_channel(count, channel_ids):
    n = len(channel_ids)
    return {cid: count // n + (1 if i < count % n else 0) for i, cid in enumerate(channel_ids)}


def check_answers(tally, reference):
    """Lost, doubled and wrong answers, counted per channel."""
    want = expected_per_channel(tally["count"], tally["channel_ids"])
    lost = doubled = wrong = 0
    wrong_samples = []
    for cid, texts in tally["posts"].items():
        for text, n in texts.items():
            if text != reference or cid not in want:
                wrong += n
                if len(wrong_samples) < 3:
                    wrong_samples.append({"channel_id": cid, "text": text[:120], "n": n})
    for cid, n in want.items():
        got = tally["posts"].get(cid, {}).get(reference, 0)
        lost += max(0, n - got)
        doubled += max(0, got - n)
    return {"right": sum(t.get(reference, 0) for c, t in tally["posts"].items() if c in want),
            "lost": lost, "doubled": doubled, "wrong": wrong, "wrong_samples": wrong_samples}


def make_test_ca(tmp):
    """A CA and a certificate it issued for 127.0.0.1 and localhost: (ca.pem, cert, key)."""
    d = os.path.join(tmp, "tls")
    os.makedirs(d)
    path = lambda name: os.path.join(d, name)  # noqa: E731
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    with open(path("server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    for argv in (
        ["req", "-x509", *curve, "-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "2",
         "-subj", "/CN=tovrin e2e throw-away CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign"],
        ["req", *curve, "-keyout", path("server.key"), "-out", path("server.csr"),
         "-subj", "/CN=127.0.0.1"],
        ["x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
         "-CAcreateserial", "-out", path("server.pem"), "-days", "2", "-extfile", path("server.ext")],
    ):
        subprocess.run(["openssl", *argv], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    return path("ca.pem"), path("server.pem"), path("server.key")


# DG_GLOBAL_RATE of the bot under test (see --global-rate).
GLOBAL_RATE = "0"
# How a run ends the bot (see --end).
END_SIGNAL = signal.SIGKILL


def bot_env(tmp, standin):
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": tmp, "LANG": "C.UTF-8",
            "DG_TOKEN": harness.TOKEN, "DG_API_BASE": standin.api_base,
            "DG_GLOBAL_RATE": GLOBAL_RATE,
            "http_proxy": standin.base, "HTTP_PROXY": standin.base,
            "no_proxy": "127.0.0.1,localhost", "NO_PROXY": "127.0.0.1,localhost"}


def default_timeout(name, messages, channels):
    sc = SCENARIOS[name]
    if name == "waiting":
        return 60.0
    if "limit" not in sc:
        return 120.0
    return -(-messages // channels) / sc["limit"] * sc["window"] * 1.5 + 60


def start(tmp, sc, channels, tls):
    """The stand-in and the bot, connected, after one answer: (standin, bot, reference text).
    What it started is in the result, or ended again when it fails."""
    standin = bot = None
    try:
        tls_args, ca, env = (), None, {}
        if tls:
            ca, cert, key = make_test_ca(tmp)
            tls_args = ("--tls-cert", cert, "--tls-key", key)
            env = {"SSL_CERT_FILE": ca}
        standin = harness.StandIn(tmp, "--channels", str(channels), "--encoding", "auto",
                                  *sc["standin"], *tls_args, tls_ca=ca)
        cwd = os.path.join(tmp, "cwd")
        os.makedirs(os.path.join(cwd, "cfg"))
        bot = harness.Bot(tmp, cwd, env={**bot_env(tmp, standin), **env})
        bot.wait_output(harness.LOG_PREFIX + r"Now running on PID \d+", timeout=20)
        standin.wait_frame({"dir": "recv", "op": 3}, timeout=20)
        # One answer first: the reference text, and a bot that has worked once.
        standin.message(COMMAND)
        reference = standin.wait_post(standin.general_id, timeout=10)[0]
        time.sleep(1.0)
        return standin, bot, reference
    except BaseException:
        if bot is not None:
            bot.kill()
        if standin is not None:
            standin.stop()
        raise


def run_waiting(name, messages, channels, timeout, tls=False):
    """Every reply but each channel's first left waiting in the bot's rate limiter."""
    sc = SCENARIOS[name]
    tmp = tempfile.mkdtemp(prefix="tovrin-e2e-")
    standin = bot = sampler = None
    try:
        # The reference post spends the general channel's bucket too.
        standin, bot, reference = start(tmp, sc, channels, tls)
        pid = bot.pid
        idle = status(pid, "VmRSS")
        sampler = Sampler(pid)
        sampler.start()
        t0 = time.monotonic()
        r = standin.post("inject", {"content": COMMAND, "count": messages,
                                    "channels": channels, "author": "human"})
        if not r.get("ok"):
            raise RuntimeError("the stand-in did not inject: %r" % r)
        deadline = t0 + timeout
        timed_out = False
        while standin.get("tally")["injected"] < messages:
            if not bot.running() or time.monotonic() > deadline:
                timed_out = True
                break
            time.sleep(0.05)
        # Read once the bot's CPU time stood still for SETTLED seconds: everything sent is read.
        ticks, still_since = None, time.monotonic()
        while not timed_out and bot.running():
            now_ticks = cpu_ticks(pid)
            if now_ticks != ticks:
                ticks, still_since = now_ticks, time.monotonic()
            elif time.monotonic() - still_since >= SETTLED:
                break
            if time.monotonic() > deadline:
                timed_out = True
                break
            time.sleep(0.05)
        read_s = still_since - t0
        running = bot.running()
        now = status(pid, "VmRSS") if running else {}
        sampler.stop()
        tally = standin.get("tally")
        posts = {cid: sum(texts.values()) for cid, texts in tally["posts"].items()}
        statuses = tally["statuses"]
        waiting = messages - tally["answers"]
        peak = max(sampler.rss, now.get("VmRSS", 0))
        return {
            "scenario": name + (" tls" if tls else ""), "messages": messages,
            "channels": channels, "tls": tls, "complete": not timed_out, "bot_running": running,
            "read_s": round(read_s, 2), "answers": tally["answers"], "waiting": waiting,
            "rss_idle_kb": idle["VmRSS"], "rss_peak_kb": peak, "rss_now_kb": now.get("VmRSS"),
            "rss_per_waiting_reply_kb": round((peak - idle["VmRSS"]) / max(1, waiting), 3),
            "most_posts_in_a_channel": max(posts.values(), default=0),
            "http_429": sum(n for k, n in statuses.items() if k.endswith(" 429")),
            "reference_is_about": about_shaped(reference),
        }
    finally:
        end_run(sampler, bot, standin, tmp)


def end_run(sampler, bot, standin, tmp):
    """Stops what a run started, whichever of it got going, and removes its directory."""
    if sampler is not None:
        sampler.stop()
    if bot is not None:
        harness._stop(bot.proc, END_SIGNAL, grace=5.0)
    if standin is not None:
        standin.stop()
    shutil.rmtree(tmp, ignore_errors=True)

def waiting_ok(r):
    return (r["complete"] and r["bot_running"] and r["reference_is_about"] and
            r["most_posts_in_a_channel"] <= 1 and r["http_429"] == 0)


def waiting_line(r):
    mb = 1 / 1024
    return ("%s: %d msgs / %d channels: read in %.1f s, %d replies waiting, RSS idle %.1f MB "
            "peak %.1f MB (%.2f kB per waiting reply), most posts in a channel %d, 429s %d%s"
            % (r["scenario"], r["messages"], r["channels"], r["read_s"], r["waiting"],
               r["rss_idle_kb"] * mb, r["rss_peak_kb"] * mb, r["rss_per_waiting_reply_kb"],
               r["most_posts_in_a_channel"], r["http_429"],
               "" if waiting_ok(r) else " [FAILED]"))


def run_scenario(name, messages, channels, timeout, tls=False):
    sc = SCENARIOS[name]
    # A doubled answer of the limited run would itself wait for its channel's bucket.
    grace = sc.get("window", 0) + 1.0
    hz = os.sysconf("SC_CLK_TCK")
    tmp = tempfile.mkdtemp(prefix="tovrin-e2e-")
    standin = bot = sampler = None
    try:
        standin, bot, reference = start(tmp, sc, channels, tls)
        pid, spid = bot.pid, standin.proc.pid
        idle = status(pid, "VmRSS", "VmHWM", "Threads")
        idle_sockets = sockets(pid)
        log_mark = len(bot.stderr())
        out_mark = len(bot.stdout())

        sampler = Sampler(pid)
        sampler.start()
        t0, (u0, k0), s0, n0 = time.monotonic(), cpu_split(pid), cpu_ticks(spid), cpu_ns(pid)
        c0 = u0 + k0
        r = standin.post("inject", {"content": COMMAND, "count": messages,
                                    "channels": channels, "author": "human"})
        if not r.get("ok"):
            raise RuntimeError("the stand-in did not inject: %r" % r)
        deadline = t0 + timeout
        timed_out = False
        while True:
            tally = standin.get("tally")
            if tally.get("complete_at") is not None:
                break
            if not bot.running() or time.monotonic() > deadline:
                timed_out = True
                break
            time.sleep(0.05)
        t1, s1 = time.monotonic(), cpu_ticks(spid)
        time.sleep(grace)
        tally = standin.get("tally")
        # Ended threads are counted in too, so reading after they are gone is fine.
        u2, k2 = cpu_split(pid) if bot.running() else (None, None)
        n2 = cpu_ns(pid) if bot.running() else None
        c2 = None if u2 is None else u2 + k2
        sampler.stop()
        end = status(pid, "VmRSS", "VmHWM", "Threads") if bot.running() else {}
        log = bot.stderr()[log_mark:]
        out = bot.stdout()[out_mark:]

        answers = tally["answers"]
        span = (tally["last_answer"] or tally["now"]) - tally["started"]
        hwm = end.get("VmHWM", 0)
        # VmHWM also holds a start-up peak (then only the samples tell); the kernel's RSS
        # counters are batched per CPU, so a sample may even lie a little above VmHWM.
        peak = max(sampler.rss, hwm if hwm > idle["VmHWM"] else 0)
        check = check_answers(tally, reference)
        statuses = tally["statuses"]
        rest = tally["sockets"]["rest"]
        early = tally["ended_before_complete"].get("rest", {})
        log_lines = [line for line in log.splitlines() if line.strip()]
        return {
            "scenario": name + (" tls" if tls else ""), "messages": messages, "channels": channels,
            "tls": tls, "rest_tls_full": rest.get("tls_full", 0),
            "rest_tls_resumed": rest.get("tls_resumed", 0),
            "complete": not timed_out, "bot_running": bot.running(),
            "answers": answers, "seconds": round(span, 3),
            "answers_per_s": round(answers / span, 1) if span > 0 else None,
            "inject_s": round((tally["injected_at"] or tally["now"]) - tally["started"], 3),
            "bot_cpu_s": None if c2 is None else round((c2 - c0) / hz, 3),
            "bot_cpu_us_per_answer": round((c2 - c0) / hz / answers * 1e6, 1)
            if answers and c2 is not None else None,
            "bot_cpu_ns_us_per_answer": round((n2 - n0) / 1e3 / answers, 2)
            if answers and n2 is not None else None,
            "bot_cpu_user_s": None if c2 is None else round((u2 - u0) / hz, 3),
            "bot_cpu_system_s": None if c2 is None else round((k2 - k0) / hz, 3),
            "standin_cpu_percent": round((s1 - s0) / hz / (t1 - t0) * 100, 1),
            "rss_idle_kb": idle["VmRSS"], "hwm_idle_kb": idle["VmHWM"],
            "rss_peak_kb": peak, "rss_peak_sampled_kb": sampler.rss, "hwm_end_kb": hwm,
            "rss_end_kb": end.get("VmRSS"),
            "rss_per_waiting_reply_kb": round((peak - idle["VmRSS"]) / messages, 2),
            "threads_idle": idle["Threads"], "threads_peak": sampler.threads,
            "threads_end": end.get("Threads"),
            "sockets_idle": idle_sockets, "sockets_peak": sampler.sockets,
            "samples": sampler.samples,
            "rest_connections_opened": rest["opened"],
            "rest_closed_by_bot_before_last_answer": early.get("by_peer", 0),
            "rest_closed_by_bot": rest["closed_by_peer"],
            "rest_closed_by_standin": rest["closed_by_server"],
            "rest_open_now": tally["open_now"]["rest"],
            "gateway_connections_opened": tally["sockets"]["gateway"]["opened"],
            "gateway_open_now": tally["open_now"]["gateway"],
            "statuses": statuses,
            "http_429": sum(n for k, n in statuses.items() if k.endswith(" 429")),
            "undelivered": tally["undelivered"],
            "reference_is_about": about_shaped(reference),
            **{k: check[k] for k in ("right", "lost", "doubled", "wrong", "wrong_samples")},
            "bot_log_lines": len(log_lines), "bot_log_sample": log_lines[:5],
            "bot_stdout_lines": len([x for x in out.splitlines() if x.strip()]),
        }
    finally:
        end_run(sampler, bot, standin, tmp)


def ok(result):
    return (result["complete"] and result["bot_running"] and result["reference_is_about"] and
            result["lost"] == 0 and result["doubled"] == 0 and result["wrong"] == 0)


def line(r):
    mb = 1 / 1024
    return ("%s: %d msgs / %d channels: %.0f answered/s (%.2f s; injected in %.2f s), "
            "bot CPU %.0f us/answer (%.1f by its threads' run time), stand-in CPU %.0f %% of a core, "
            "RSS idle %.1f MB peak %.1f MB (%.1f kB per waiting reply), "
            "threads peak %d, sockets peak %d, REST connections opened %d "
            "(%d closed by the bot before the last answer), gateway connections opened %d, "
            "429s %d, answers right %d lost %d doubled %d wrong %d, bot log lines %d%s%s"
            % (r["scenario"], r["messages"], r["channels"], r["answers_per_s"] or 0,
               r["seconds"], r["inject_s"], r["bot_cpu_us_per_answer"] or 0,
               r["bot_cpu_ns_us_per_answer"] or 0,
               r["standin_cpu_percent"], r["rss_idle_kb"] * mb, r["rss_peak_kb"] * mb,
               r["rss_per_waiting_reply_kb"], r["threads_peak"], r["sockets_peak"],
               r["rest_connections_opened"], r["rest_closed_by_bot_before_last_answer"],
               r["gateway_connections_opened"], r["http_429"], r["right"], r["lost"],
               r["doubled"], r["wrong"], r["bot_log_lines"],
               ", TLS handshakes full %d resumed %d" % (r["rest_tls_full"], r["rest_tls_resumed"])
               if r["tls"] else "",
               "" if ok(r) else " [FAILED: %s]" % ", ".join(
                   k for k, bad in (("incomplete", not r["complete"]),
                                    ("bot ended", not r["bot_running"]),
                                    ("no about reference", not r["reference_is_about"]),
                                    ("lost", r["lost"]), ("doubled", r["doubled"]),
                                    ("wrong", r["wrong"])) if bad)))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--scenario", choices=("burst", "limited", "both", "waiting"), default="both")
    p.add_argument("--binary", action="append",
                   help="default: $TOVRIN_BINARY or build/tovrin; more than once: each in turn")
    p.add_argument("--messages", type=int,
                   help="default: 5000 (burst), 2000 (limited), 100000 (waiting)")
    p.add_argument("--channels", type=int, help="default: 50")
    p.add_argument("--runs", type=int, default=1, help="runs of each scenario")
    p.add_argument("--timeout", type=float,
                   help="seconds a run may take; default 120 (burst), 1.5 x the bucket time "
                        "+ 60 (limited)")
    p.add_argument("--global-rate", type=int, default=0,
                   help="the bot's DG_GLOBAL_RATE; default 0, no pacing")
    p.add_argument("--tls", action="store_true", help="the stand-in serves HTTPS and WSS")
    p.add_argument("--json", action="store_true", help="one JSON document instead of lines")
    p.add_argument("--end", choices=("kill", "term"), default="kill",
                   help="how each run ends the bot: SIGKILL (default), or SIGTERM, its clean "
                        "stop (SIGKILL 5 s later), so that an instrumented build writes its "
                        "profile")
    args = p.parse_args()
    global GLOBAL_RATE, END_SIGNAL
    GLOBAL_RATE = str(args.global_rate)
    END_SIGNAL = signal.SIGTERM if args.end == "term" else signal.SIGKILL
    binaries = [os.path.abspath(b) for b in args.binary or [harness.binary()]]
    for binary in binaries:
        if not os.path.exists(binary):
            p.error("no bot binary at %s" % binary)

    names = ("burst", "limited") if args.scenario == "both" else (args.scenario,)
    runs = []
    for name in names:
        sc = SCENARIOS[name]
        messages = args.messages or sc["messages"]
        channels = args.channels or sc["channels"]
        timeout = args.timeout or default_timeout(name, messages, channels)
        runs.append((name, messages, channels, timeout))

    signal.signal(signal.SIGTERM, _stop_signal)
    signal.signal(signal.SIGALRM, _stop_signal)
    # A last bound over everything: start-up, runs, grace periods and clean-up.
    signal.alarm(int(sum(t + 90 for *_, t in runs) * args.runs * len(binaries)))
    results = []
    try:
        for name, messages, channels, timeout in runs:
            for _ in range(args.runs):
                for binary in binaries:
                    os.environ["TOVRIN_BINARY"] = binary
                    if name == "waiting":
                        r = run_waiting(name, messages, channels, timeout, args.tls)
                    else:
                        r = run_scenario(name, messages, channels, timeout, args.tls)
                    r["binary"] = binary
                    results.append(r)
                    if not args.json:
                        text = (waiting_line if name == "waiting" else line)(r)
                        print((binary + ": " + text) if len(binaries) > 1 else text, flush=True)
    except Stopped as e:
        print("stopped: %s" % e, file=sys.stderr)
        return 1
    finally:
        signal.alarm(0)
    if args.json:
        json.dump({"binaries": binaries, "results": results}, sys.stdout, indent=1)
        print()
    return 0 if all((waiting_ok if r["scenario"].startswith("waiting") else ok)(r)
                    for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
