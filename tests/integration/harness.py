"""Shared fixtures of the integration tests: the Discord stand-in and the real bot binary.

Everything runs on 127.0.0.1 inside one temporary directory per test; every process started
here is ended by its PID in the test's cleanup, also when the test fails.

    class T(harness.BotTestCase):
        def test_x(self):
            self.start_bot()                # stand-in already running as self.standin
            self.standin.message("t!help")  # a user writes in #general
            reply = self.standin.wait_post(self.standin.general_id)

A test class whose behaviour must hold in every API version the bot speaks is decorated with
@harness.over_api_versions: it then runs once per row of API_VERSIONS (its API_VERSION set).

TOVRIN_TEST_GATEWAY_COMPRESSION=zlib-stream (or zstd-stream) runs every test with the gateway
compressed as that one stream: in version 10 only (the streams need it), DG_GATEWAY_COMPRESSION
set to it. Unset, empty or "payload": as the bot is by default.
"""

import json
import os
import re
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("TOVRIN_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
STANDIN = os.path.join(SOURCE_DIR, "tests", "stand-in", "standin.py")
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
TOKEN = "Bot test-token"
# The gateway's compression under test (see above): None for payload compression.
GATEWAY_COMPRESSION = os.environ.get("TOVRIN_TEST_GATEWAY_COMPRESSION") or None
if GATEWAY_COMPRESSION == "payload":
    GATEWAY_COMPRESSION = None
# The API versions the bot speaks. "6" runs with DG_API_VERSION unset, as an operator who never
# set it has it; the others with DG_API_VERSION set to them. A stream needs version 10.
API_VERSIONS = ("6", "10") if GATEWAY_COMPRESSION is None else ("10",)

sys.dont_write_bytecode = True  # the source tree stays as it is
sys.path.insert(0, os.path.dirname(STANDIN))
from journal import matches  # noqa: E402  (the stand-in's own matcher, for local filtering)

# The log line prefix: local date and time.
LOG_PREFIX = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "

# Never go through a proxy of the host for the stand-in itself.
_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def binary():
    return os.environ.get("TOVRIN_BINARY") or os.path.join(SOURCE_DIR, "build", "tovrin")


def _stop(proc, sig=signal.SIGTERM, grace=3.0):
    """Ends `proc` by its PID: `sig` first, SIGKILL when it is still there after `grace` s."""
    if proc.poll() is not None:
        return
    os.kill(proc.pid, sig)
    if sig != signal.SIGKILL:
        try:
            proc.wait(grace)
            return
        except subprocess.TimeoutExpired:
            os.kill(proc.pid, signal.SIGKILL)
    proc.wait(10)


class StandIn:
    """The stand-in server process and a client of its control API."""

    def __init__(self, workdir, *args, tls_ca=None):
        """With `tls_ca` (the issuer of the certificate in its --tls-cert), over TLS."""
        self.workdir = workdir
        self._opener = _opener
        if tls_ca is not None:
            context = ssl.create_default_context(cafile=tls_ca)
            self._opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                                       urllib.request.HTTPSHandler(context=context))
        port_file = os.path.join(workdir, "standin.port")
        self.out = open(os.path.join(workdir, "standin.out"), "wb")
        self.proc = subprocess.Popen([PYTHON, STANDIN, "--port", "0", "--port-file", port_file,
                                      *args], stdout=self.out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, cwd=workdir)
        deadline = time.monotonic() + 15
        while not os.path.exists(port_file):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("stand-in did not start: " + self.output())
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read())
        self.base = "%s://127.0.0.1:%d" % ("https" if tls_ca else "http", self.port)
        self.api_base = self.base + "/api/v6/"  # see BotTestCase.api_base for other versions
        info = self.get("info")
        self.info = info
        self.bot_id = info["bot"]["id"]
        self.bot_name = info["bot"]["username"]
        self.general_id = info["general_id"]
        self.dm_id = info["dm_id"]
        self.group_dm_id = info["group_dm_id"]
        self.stray_id = info["stray_id"]
        self.channel_ids = info["channel_ids"]

    def stop(self):
        _stop(self.proc)
        self.out.close()

    def output(self):
        with open(os.path.join(self.workdir, "standin.out"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    # --- control API ----------------------------------------------------------------

    def call(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + "/_control/" + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with self._opener.open(req, timeout=timeout) as r:
                return json.loads(r.read() or b"null")
        except urllib.error.HTTPError as e:
            payload = e.read()
            try:
                return {"http_status": e.code, **json.loads(payload)}
            except ValueError:
                return {"http_status": e.code, "error": payload.decode("utf-8", "replace")}

    def get(self, path):
        return self.call("GET", path)

    def post(self, path, body=None):
        return self.call("POST", path, body or {})

    def config(self, **settings):
        return self.post("config", settings)

    def message(self, content, channel_id=None, author="human", mentions=()):
        """A user writes `content` (default: in #general); gives the message object."""
        r = self.post("message", {"channel_id": channel_id or self.general_id,
                                  "content": content, "author": author,
                                  "mentions": list(mentions)})
        if "message" not in r:
            raise AssertionError("could not inject a message: %r" % r)
        return r["message"]

    def mention(self, text_after, channel_id=None, form="<@%s>"):
        """A message that starts with the bot's mention, listed in its mentions."""
        return self.message((form % self.bot_id) + text_after, channel_id, mentions=["bot"])

    def op(self, op, d=None):
        return self.post("op", {"op": op, "d": d})

    def drop(self):
        return self.post("drop")

    def close(self, code, reason=""):
        return self.post("close", {"code": code, "reason": reason})

    def raw(self, text=None, hex=None):
        return self.post("raw", {"hex": hex} if hex is not None else {"text": text})

    def send(self, frame):
        return self.post("send", {"frame": frame})

    def script(self, path, responses, method="*"):
        """The next answers of the REST route `path` (a glob below api/vN/, e.g.
        "channels/*/messages"), each {"status": N, "retry_after": ms, ...}; the stand-in sends
        "retry_after" in the unit of the request's version."""
        return self.post("script", {"method": method, "path": path, "responses": responses})

    def refuse(self, path, seconds, retry_after=0, method="*"):
        """Every request of the REST route `path` (a glob) answered 429 for `seconds`, naming
        `retry_after` milliseconds (0 or negative: no wait at all)."""
        return self.post("refuse", {"method": method, "path": path, "seconds": seconds,
                                    "retry_after": retry_after})

    def interaction(self, name, options=None, channel_id=None, user="human"):
        """A user runs the application command `name` (options: {name: value}) in #general
        or `channel_id`; gives the INTERACTION_CREATE payload."""
        r = self.post("interaction", {"name": name, "options": options or {},
                                      "channel_id": channel_id or self.general_id, "user": user})
        if "interaction" not in r:
            raise AssertionError("could not dispatch an interaction: %r" % r)
        return r["interaction"]

    def wait_answer(self, interaction, kind="callback", since=0, timeout=10.0):
        """The first `kind` ("callback", "edit" or "refused") of `interaction`'s reply."""
        return self.wait("interactions", {"interaction_id": interaction["id"], "kind": kind},
                         since=since, timeout=timeout)[0]

    def counts(self):
        """What the stand-in counted of its REST answers: "invalid" (401, 403, 429 but those
        of a shared limit, as Discord counts them for its ban), "global_429", "refused_429"."""
        return self.get("counts")

    def feed(self, answers=(), default=None):
        """The next answers of the commit feed (path /hg/plan9front/rss-log, fetched through
        the stand-in as HTTP proxy), each {"status", "body", "content_type"}, then `default`
        (initially a small valid RSS 2.0 feed) for every later fetch."""
        body = {"answers": list(answers)}
        if default is not None:
            body["default"] = default
        return self.post("feed", body)

    def flood(self, kind, size):
        """One large frame on the current connection (see hostile.py): "string" or "numbers"
        zlib-compressed, or "text" plain, of `size` bytes."""
        return self.call("POST", "flood", {"kind": kind, "bytes": size}, timeout=120)

    def feed_requests(self, since=0):
        """Requests for the commit feed, as the stand-in saw them (absolute-URL paths)."""
        return [r for r in self.log("requests", since) if r["path"].endswith("/hg/plan9front/rss-log")]

    def inject(self, content, count, channels=None, author="human"):
        """`count` messages with `content`, round-robin over the first `channels` guild
        channels (default all), sent by the stand-in itself as fast as it can (load.py)."""
        body = {"content": content, "count": count, "author": author}
        if channels is not None:
            body["channels"] = channels
        r = self.post("inject", body)
        if not r.get("ok"):
            raise AssertionError("could not inject: %r" % r)
        return r["channel_ids"]

    def tally(self, until_complete=False, timeout=30.0):
        """What the stand-in counted since the last inject(); with `until_complete`, once as
        many posts came in as messages went out (fails the test after `timeout` seconds)."""
        deadline = time.monotonic() + timeout
        while True:
            t = self.get("tally")
            if not until_complete or t.get("complete_at") is not None:
                return t
            if time.monotonic() > deadline:
                raise AssertionError("only %d of %d answers within %.1fs"
                                     % (t.get("answers", 0), t.get("count", 0), timeout))
            time.sleep(0.05)

    def log(self, name, since=0):
        return self.call("GET", "log/%s?since=%d" % (name, since))

    def mark(self, name):
        """The current length of a log: pass it as `since` to look only at what follows."""
        return len(self.log(name))

    def find(self, name, match=None, since=0):
        from_stand_in = self.log(name, since)
        return [i for i in from_stand_in if matches(i, match or {})]

    def wait(self, log, match=None, since=0, count=1, timeout=10.0):
        """The first `count` items of `log` from `since` on matching `match` (see
        journal.py); fails the test with what was seen after `timeout` seconds."""
        r = self.call("POST", "wait", {"log": log, "match": match or {}, "since": since,
                                       "count": count, "timeout": timeout},
                      timeout=timeout + 30)
        if not r.get("ok"):
            raise AssertionError("waited %.1fs for %d %s matching %r; found %r" %
                                 (timeout, count, log, match, r.get("items")))
        return r["items"]

    def wait_frame(self, match, since=0, count=1, timeout=10.0):
        return self.wait("frames", match, since, count, timeout)

    def wait_post(self, channel_id=None, since=0, count=1, timeout=10.0):
        """The contents of the next `count` messages that the bot posts (in one channel)."""
        match = {"channel_id": channel_id} if channel_id else {}
        return [i["content"] for i in self.wait("messages", match, since, count, timeout)]

    def posts(self, channel_id=None, since=0):
        match = {"channel_id": channel_id} if channel_id else {}
        return [i["content"] for i in self.find("messages", match, since)]

    def api_requests(self, since=0):
        """REST requests below api/vN/ (the proxied feed requests left out)."""
        return [r for r in self.log("requests", since) if not r.get("proxied")
                and not r.get("gateway_refused") and not r["path"].startswith("http")]


def memory_kb(pid):
    """The resident size of process `pid` now and at its peak (VmRSS, VmHWM), in KiB."""
    with open("/proc/%d/status" % pid) as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])


def sanitizer():
    """The sanitizer the binary under test was built with: "", "address" or "thread"."""
    build = os.environ.get("TOVRIN_BUILD_DIR") or os.path.dirname(binary())
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("TOVRIN_SANITIZE:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return ""


class Bot:
    """The bot binary, started in `cwd` with its output captured to files. With `unread`
    ("stdout" or "stderr"), that stream is instead a pipe that nobody reads: its read end is
    `unread_fd`, held open until close_unread()."""

    def __init__(self, workdir, cwd, args=(), env=None, argv0=None, unread=None, pass_fds=(),
                 executable=None):
        self.workdir = workdir
        self.stdout_path = os.path.join(workdir, "bot.stdout")
        self.stderr_path = os.path.join(workdir, "bot.stderr")
        self.argv0 = argv0 or executable or binary()
        self.unread_fd = None
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            streams = {"stdout": out, "stderr": err}
            if unread is not None:
                self.unread_fd, write_end = os.pipe()
                streams[unread] = write_end
            try:
                self.proc = subprocess.Popen([self.argv0, *args], executable=executable or binary(), cwd=cwd,
                                             env=env, stdin=subprocess.DEVNULL, pass_fds=pass_fds,
                                             **streams)
            finally:
                if unread is not None:
                    os.close(write_end)
        self.pid = self.proc.pid

    def close_unread(self):
        if self.unread_fd is not None:
            os.close(self.unread_fd)
            self.unread_fd = None

    def kill(self):
        _stop(self.proc, signal.SIGKILL)

    def signal(self, sig):
        os.kill(self.pid, sig)

    def wait_exit(self, timeout=10.0):
        """The exit status; fails the test when the bot is still running after `timeout`."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("bot still running after %.1fs; stderr:\n%s" %
                                 (timeout, self.stderr()))

    def running(self):
        return self.proc.poll() is None

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_output(self, pattern, stream="stderr", timeout=10.0, since=0):
        """The first match of the regular expression `pattern` (multi-line) in a stream, from
        its `since`-th character on."""
        rx = re.compile(pattern, re.M)
        deadline = time.monotonic() + timeout
        while True:
            text = self.stderr() if stream == "stderr" else self.stdout()
            m = rx.search(text, since)
            if m:
                return m
            if time.monotonic() > deadline:
                raise AssertionError("no %r on %s within %.1fs; it holds:\n%s" %
                                     (pattern, stream, timeout, text))
            if not self.running():
                # One last read: the output is complete now.
                text = self.stderr() if stream == "stderr" else self.stdout()
                m = rx.search(text, since)
                if m:
                    return m
                raise AssertionError("bot ended (status %s) without %r on %s:\n%s" %
                                     (self.proc.returncode, pattern, stream, text))
            time.sleep(0.02)


def over_api_versions(cls):
    """Runs the tests of `cls` in every API version: `cls` itself in the first of API_VERSIONS,
    and for each further one a subclass named after it (Login_v10) beside it in its module."""
    module = sys.modules[cls.__module__]
    cls.API_VERSION = API_VERSIONS[0]
    for version in API_VERSIONS[1:]:
        name = "%s_v%s" % (cls.__name__, version)
        variant = type(name, (cls,), {"API_VERSION": version, "__qualname__": name,
                                        "__module__": cls.__module__})
        setattr(module, name, variant)
    return cls


class BotTestCase(unittest.TestCase):
    """A fresh stand-in per test (with STANDIN_ARGS) and a temporary working directory."""

    STANDIN_ARGS = ("--heartbeat-ms", "1000", "--channels", "3", "--rate-window", "1")
    # The API version the bot is started in (see over_api_versions).
    API_VERSION = API_VERSIONS[0]

    @property
    def api_base(self):
        """The stand-in's API base in the version under test."""
        return "%s/api/v%s/" % (self.standin.base, self.API_VERSION)

    def per_version(self, **values):
        """The value for the version under test: per_version(v6=a, v10=b)."""
        return values["v" + self.API_VERSION]

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="tovrin-it-")
        self.addCleanup(self._tmp.cleanup)
        self.tmp = self._tmp.name
        self.cwd = os.path.join(self.tmp, "cwd")
        os.mkdir(self.cwd)
        os.mkdir(os.path.join(self.cwd, "cfg"))
        self.bindir = os.path.join(self.tmp, "bin")
        os.mkdir(self.bindir)
        self.standin = StandIn(self.tmp, *self.STANDIN_ARGS)
        self.addCleanup(self.standin.stop)
        self.bot = None

    def env(self, token=TOKEN, **extra):
        """The bot's environment: our fake programs first on PATH, the API on the stand-in,
        and any plain-HTTP fetch (the commit feed) through the stand-in as proxy."""
        env = {
            "PATH": self.bindir + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.tmp,
            "LANG": "C.UTF-8",
            "DG_API_BASE": self.api_base,
            "http_proxy": self.standin.base, "HTTP_PROXY": self.standin.base,
            "https_proxy": self.standin.base, "HTTPS_PROXY": self.standin.base,
            "no_proxy": "127.0.0.1,localhost", "NO_PROXY": "127.0.0.1,localhost",
        }
        if token is not None:
            env["DG_TOKEN"] = token
        if self.API_VERSION != "6":
            env["DG_API_VERSION"] = self.API_VERSION
        if GATEWAY_COMPRESSION is not None:
            env["DG_GATEWAY_COMPRESSION"] = GATEWAY_COMPRESSION
        env.update({k: v for k, v in extra.items() if v is not None})
        return env

    def start_bot(self, args=(), wait=True, env=None, cwd=None, argv0=None, unread=None, pass_fds=(),
                  executable=None):
        """Starts the bot; with `wait`, returns once it runs (status sent, log line out).
        `unread`: see Bot; `pass_fds`: descriptors the bot inherits beside the standard ones;
        `executable`: a program file other than the build's."""
        if not os.path.exists(binary()):
            self.fail("no bot binary at %s (set TOVRIN_BINARY)" % binary())
        self.bot = Bot(self.tmp, cwd or self.cwd, args, env or self.env(), argv0, unread, pass_fds, executable)
        self.addCleanup(self.bot.close_unread)
        self.addCleanup(self.bot.kill)
        if wait:
            self.wait_running()
        return self.bot

    def wait_running(self, timeout=15.0):
        self.bot.wait_output(LOG_PREFIX + r"Now running on PID \d+\. Press CTRL-C to exit\.$",
                             timeout=timeout)
        self.standin.wait_frame({"dir": "recv", "op": 3}, timeout=timeout)

    def fake_program(self, name, script):
        """An executable `name` in the first directory of the bot's PATH."""
        path = os.path.join(self.bindir, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + script)
        os.chmod(path, 0o755)
        return path

    def assertOnlySentinelRequest(self, since, grace=0.3, before=()):
        """Sends "t!about" in #general and waits for its answer: handlers run concurrently,
        so once it is in (plus a short grace), anything caused before it has shown up too.
        Then the about post must be the only API request since the mark `since`, after the
        (method, path) pairs `before`."""
        posted = self.standin.mark("messages")
        self.standin.message("t!about")
        self.standin.wait_post(self.standin.general_id, since=posted)
        time.sleep(grace)
        requests = [(r["method"], r["path"]) for r in self.standin.api_requests(since)]
        self.assertEqual(requests, list(before) + [("POST", "channels/%s/messages" % self.standin.general_id)])


def version():
    """The banner's version text ("v", the number, the suffix) of the build under test, read from
    the header that CMake generates from the project's version."""
    build = os.environ.get("TOVRIN_BUILD_DIR") or os.path.dirname(binary())
    with open(os.path.join(build, "generated", "tovrin", "version.hpp")) as f:
        text = f.read()
    fields = dict(re.findall(r'(?m)^#define (TOVRIN_VERSION\w*) "(.*)"$', text))
    return "v" + fields["TOVRIN_VERSION"] + fields["TOVRIN_VERSION_SUFFIX"]
