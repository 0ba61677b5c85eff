"""Priorities on the journal's stream: when standard output or error is the stream that
$JOURNAL_STREAM names (as systemd starts a service), each line of the bot comes behind "<3>" (an
error) or "<6>"; on any other pipe it comes exactly as on a terminal. The bot's streams are
pipes here, and $JOURNAL_STREAM names one of them by device and inode, as systemd names its
socket: the test's end of a pipe has the same st_dev and st_ino as the bot's."""

import os
import re
import signal
import subprocess
import threading
import time
import unittest

import harness
from harness import LOG_PREFIX

CLIENT_LINE = r"\[\w+0\] \S+:\d+:\S+\(\) "
RUNNING = LOG_PREFIX + r"Now running on PID \d+\. Press CTRL-C to exit\.$"
REPORT = r"Error calling fortune\(1\), see: x/mux/fortunes$"
# A MESSAGE_CREATE whose mentions are no list: the client logs a level-0 line and goes on.
BAD_EVENT = {"id": "1", "content": "t!hx", "mentions": "oops",
             "author": {"id": "200000000000000002", "username": "alice"}}
BANNER_LINES = 16


def name_of(fd):
    st = os.fstat(fd)
    return "%d:%d" % (st.st_dev, st.st_ino)


def untagged(text):
    return re.sub(r"(?m)^<[36]>", "", text)


def normalized(lines):
    """The lines with what differs from run to run (the time, the PID) blanked, sorted."""
    return sorted(re.sub(r"PID \d+", "PID N", re.sub("^" + LOG_PREFIX, "T ", l)) for l in lines)


class Reader:
    """What the bot writes to one pipe, gathered by a thread as it comes."""

    def __init__(self, fd):
        self.fd = fd
        self.data = b""
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            chunk = os.read(self.fd, 65536)
            if not chunk:
                return
            with self.lock:
                self.data += chunk

    def text(self):
        with self.lock:
            return self.data.decode("utf-8", "replace")

    def wait(self, pattern, timeout=15.0):
        rx = re.compile(pattern, re.M)
        deadline = time.monotonic() + timeout
        while not rx.search(self.text()):
            if time.monotonic() > deadline:
                raise AssertionError("no %r within %.1fs in:\n%s" % (pattern, timeout, self.text()))
            time.sleep(0.02)


class JournalPriorities(harness.BotTestCase):
    def run_piped(self, journal, token=harness.TOKEN, exercise=True):
        """The bot with its output on pipes, through start-up, a level-0 line of the client, a
        failed fortune and the closing (or, with a refused token, until it ends). `journal`:
        "both" (one pipe for stdout and stderr, named by $JOURNAL_STREAM, as under systemd),
        "stdout" (two pipes, stdout's named) or "elsewhere" (two pipes, a file of the test
        named). Gives the texts of stdout and stderr (the same for "both") and the exit status."""
        self.fake_program("fortune", "echo broken\nexit 1\n")
        out_r, out_w = os.pipe()
        err_r, err_w = (out_r, out_w) if journal == "both" else os.pipe()
        for fd in {out_r, err_r}:
            self.addCleanup(os.close, fd)
        if journal == "elsewhere":
            other = os.path.join(self.tmp, "other")
            open(other, "w").close()
            with open(other) as f:
                name = name_of(f.fileno())
        else:
            name = name_of(out_r)
        proc = subprocess.Popen([harness.binary()], cwd=self.cwd, env=self.env(token=token, JOURNAL_STREAM=name),
                                stdin=subprocess.DEVNULL, stdout=out_w, stderr=err_w)
        self.addCleanup(harness._stop, proc, signal.SIGKILL)
        for fd in {out_w, err_w}:
            os.close(fd)
        out = Reader(out_r)
        err = out if journal == "both" else Reader(err_r)
        if exercise:
            err.wait("^(<\\d>)?" + RUNNING)
            self.standin.wait_frame({"dir": "recv", "op": 3})
            self.standin.post("dispatch", {"t": "MESSAGE_CREATE",
                                           "d": dict(BAD_EVENT, channel_id=self.standin.general_id)})
            err.wait("^(<\\d>)?" + LOG_PREFIX + CLIENT_LINE + "error unmarshalling")
            posted = self.standin.mark("messages")
            self.standin.message("t!fortune")
            self.standin.wait_post(self.standin.general_id, since=posted)
            out.wait("^(<\\d>)?" + REPORT + "\n.+\n")
            os.kill(proc.pid, signal.SIGTERM)
        status = proc.wait(15)
        for reader in {out, err}:
            reader.thread.join(5)
        return out.text(), err.text(), status

    def assertPriorities(self, text, expected):
        """Every line of `text` carries a priority, and each (regex, tag) of `expected` matches
        some line after the tag, all such lines behind that tag."""
        self.assertTrue(text.endswith("\n"), repr(text[-80:]))
        lines = text.splitlines()
        for line in lines:
            self.assertRegex(line, r"^<[36]>", "a line without its priority")
        for pattern, tag in expected:
            found = [l for l in lines if re.match(r"<\d>" + pattern, l)]
            self.assertTrue(found, "no line %r in:\n%s" % (pattern, text))
            for line in found:
                self.assertTrue(line.startswith(tag), "%r should be behind %s" % (line, tag))

    def test_each_line_on_the_journal_stream_carries_its_priority(self):
        text, _, status = self.run_piped("both")
        self.assertEqual(status, 0, text)
        self.assertPriorities(text, [(RUNNING, "<6>"), (LOG_PREFIX + CLIENT_LINE, "<3>"), (REPORT, "<3>")])
        lines = text.splitlines()
        # The banner: each of its lines behind "<6>".
        for n in range(BANNER_LINES):
            self.assertTrue(lines[n].startswith("<6>"), "banner line %d: %r" % (n + 1, lines[n]))
        # Both lines of the failure report are errors: "..., see: file" and the error's text.
        see = next(i for i, l in enumerate(lines) if re.match("<\\d>" + REPORT, l))
        self.assertTrue(lines[see + 1].startswith("<3>") and len(lines[see + 1]) > 3, lines[see:see + 2])

        # Named elsewhere: the same lines, without any tag, byte for byte (the time and the PID
        # aside), the banner first on stdout.
        stdout, stderr, status = self.run_piped("elsewhere")
        self.assertEqual(status, 0, stderr)
        self.assertNotRegex(stdout + stderr, r"(?m)^<\d>")
        self.assertEqual(stdout.split("\n")[:BANNER_LINES], untagged(text).split("\n")[:BANNER_LINES])
        self.assertEqual(normalized((stdout + stderr).splitlines()), normalized(untagged(text).splitlines()))

    def test_refused_token_lines_are_errors(self):
        text, _, status = self.run_piped("both", token="Bot wrong-token", exercise=False)
        self.assertEqual(status, 1, text)
        logged = [l for l in text.splitlines() if re.match(r"<\d>" + LOG_PREFIX, l)]
        self.assertEqual(len(logged), 2, text)
        self.assertRegex(logged[0], "^<3>" + LOG_PREFIX + "error fetching user information, ")
        self.assertRegex(logged[1], "^<3>" + LOG_PREFIX + "error opening connection to Discord, ")
        self.assertPriorities(text, [])

    def test_only_the_named_stream_is_tagged(self):
        stdout, stderr, status = self.run_piped("stdout")
        self.assertEqual(status, 0, stderr)
        self.assertPriorities(stdout, [(REPORT, "<3>")])
        self.assertTrue(stdout.startswith("<6> \n"), repr(stdout[:40]))
        self.assertNotRegex(stderr, r"(?m)^<\d>")
        self.assertRegex(stderr, "(?m)" + RUNNING)


if __name__ == "__main__":
    unittest.main()
