"""A dump that always answers: cfg/tovrin.cfg a named pipe without a reader, or one whose reader
never reads (the write hangs), is answered "Dump Failed. Check Logs." within its bound and the
next dump is served; and with standard output and error on one pipe of one page that nobody
reads, filled from both streams, a dump is still answered "Ok.", and once the pipe is read again
(slowly) nothing is lost beyond what the drop notices count."""

import errno
import fcntl
import os
import re
import signal
import subprocess
import termios
import threading
import time
import unittest

import harness

DUMP_BOUND_S = 5.0
REPORT_HEAD = "Error calling fortune(1), see: x/mux/fortunes"
STRAY = "999"  # a channel the stand-in does not know: its fetch fails, with a log line
NOTICE = re.compile(r"^(?:" + harness.LOG_PREFIX + r")?(\d+) lines? dropped: the output was not read$")


def pipe_bytes(fd):
    return int.from_bytes(fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"), "little")


class DumpToANamedPipe(harness.BotTestCase):
    def setUp(self):
        super().setUp()
        self.cfg = os.path.join(self.cwd, "cfg", "tovrin.cfg")
        os.mkfifo(self.cfg)

    def dump(self, bound=DUMP_BOUND_S):
        """Sends t!dump; its answer and how long it took."""
        mark = self.standin.mark("messages")
        asked = time.monotonic()
        self.standin.message("t!dump")
        answer = self.standin.wait_post(self.standin.general_id, since=mark, timeout=bound + 10)[0]
        return answer, time.monotonic() - asked

    def test_without_a_reader_fails_at_once_and_the_next_is_served(self):
        self.start_bot()
        answer, took = self.dump()
        self.assertEqual(answer, "Dump Failed. Check Logs.\n")
        self.assertLess(took, DUMP_BOUND_S)
        self.bot.wait_output(r"^Error opening config, see: config\n"
                             r"open \./cfg/tovrin\.cfg: no such device or address\n"
                             r"Error writing config, see: config\ninvalid argument$", stream="stdout")
        # A reader comes: the dump reaches it.
        reader = os.open(self.cfg, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        self.assertEqual(self.dump()[0], "Ok.\n")
        self.assertEqual(os.read(reader, 100), b'{"LastChange":""}\n')
        # The pipe replaced by nothing: a plain file again.
        os.unlink(self.cfg)
        self.assertEqual(self.dump()[0], "Ok.\n")
        with open(self.cfg, "rb") as f:
            self.assertEqual(f.read(), b'{"LastChange":""}\n')

    def test_a_write_that_hangs_fails_after_5s_and_the_next_is_served(self):
        # A reader that never reads, and the pipe full: the dump's write blocks.
        reader = os.open(self.cfg, os.O_RDONLY | os.O_NONBLOCK)
        writer = os.open(self.cfg, os.O_WRONLY | os.O_NONBLOCK)
        try:
            while True:
                os.write(writer, b"x" * 4096)
        except BlockingIOError:
            pass
        self.start_bot()
        try:
            answer, took = self.dump(bound=DUMP_BOUND_S + 2)
            self.assertEqual(answer, "Dump Failed. Check Logs.\n")
            self.assertGreaterEqual(took, DUMP_BOUND_S - 0.5)
            self.assertLess(took, DUMP_BOUND_S + 2)
            self.bot.wait_output(r"^Error writing config, see: config\n"
                                 r"write \./cfg/tovrin\.cfg: timed out after 5s$", stream="stdout")
            # The first write still hangs; the next dump goes to a plain file beside it.
            os.unlink(self.cfg)
            answer, took = self.dump()
            self.assertEqual(answer, "Ok.\n")
            self.assertLess(took, DUMP_BOUND_S)
            # The console was never held up by the hung write: a log line came meanwhile.
            self.standin.message("t!about", STRAY)
            self.bot.wait_output(harness.LOG_PREFIX + r"unable to fetch Channel for Message, ")
            # The reader goes away: the hung write fails, the bot lives on.
            os.close(reader)
            reader = None
            self.assertEqual(self.dump()[0], "Ok.\n")
            self.assertTrue(self.bot.running())
        finally:
            if reader is not None:
                os.close(reader)
            os.close(writer)


class OneUnreadPipe(harness.BotTestCase):
    """Standard output and error on one pipe of one page (as `2>&1 | ...` with a reader that
    stalls)."""

    STANDIN_ARGS = ("--heartbeat-ms", "250", "--channels", "3", "--rate-window", "1")

    def setUp(self):
        super().setUp()
        self.standin.config(rate_limit=1000000)

    def start_on_one_pipe(self):
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
        self.assertEqual(fcntl.fcntl(write_end, fcntl.F_GETPIPE_SZ), 4096)
        self.read_end = read_end
        self.addCleanup(self.close_read_end)
        try:
            # No fortune on PATH: each t!fortune prints a failure report on standard output. The
            # failed fetches go unpaced, so the output comes faster than a slow reader takes it.
            self.proc = subprocess.Popen([harness.binary()], cwd=self.cwd,
                                         env=self.env(PATH=self.bindir, DG_GLOBAL_RATE="0"),
                                         stdin=subprocess.DEVNULL, stdout=write_end, stderr=write_end)
        finally:
            os.close(write_end)
        self.addCleanup(harness._stop, self.proc, signal.SIGKILL)
        # Read until connected, then no more.
        self.seen = b""
        deadline = time.monotonic() + 15
        while b"Now running on PID" not in self.seen:
            self.assertLess(time.monotonic(), deadline, self.seen)
            self.seen += os.read(read_end, 65536)
        self.standin.wait_frame({"dir": "recv", "op": 3}, timeout=15)

    def close_read_end(self):
        if self.read_end is not None:
            os.close(self.read_end)
            self.read_end = None

    def fill(self, rounds):
        """Both streams in turn: fortune reports (standard output) and failed fetches with long
        log lines (standard error). How many of each were asked for."""
        failure = {"status": 500, "body": {"message": "x" * 2000, "code": 0}}
        fortunes = fetches = 0
        for _ in range(rounds):
            self.standin.script("channels/" + STRAY, [failure] * 20, method="GET")
            for _ in range(20):
                self.standin.message("t!about", STRAY)
                self.standin.message("t!fortune", self.standin.channel_ids[1])
            fetches += 20
            fortunes += 20
        return fortunes, fetches

    def wait_full(self):
        held = -1
        for _ in range(60):
            time.sleep(0.5)
            if pipe_bytes(self.read_end) == held:
                return held
            held = pipe_bytes(self.read_end)
        self.fail("the pipe still fills: %d bytes" % held)

    def test_a_dump_is_answered_while_nobody_reads(self):
        self.start_on_one_pipe()
        self.fill(5)
        held = self.wait_full()
        mark = self.standin.mark("messages")
        asked = time.monotonic()
        self.standin.message("t!dump")
        answer = self.standin.wait_post(self.standin.general_id, since=mark, timeout=DUMP_BOUND_S + 10)[0]
        self.assertEqual(answer, "Ok.\n")
        self.assertLess(time.monotonic() - asked, DUMP_BOUND_S)
        self.assertEqual(pipe_bytes(self.read_end), held, "the pipe was read meanwhile")

    def test_read_slowly_nothing_is_lost_beyond_the_counted_drops(self):
        self.start_on_one_pipe()
        fortunes, fetches = self.fill(40)  # well past the queues' mebibyte each
        self.wait_full()
        # Every fetch and fortune has been answered or failed before the pipe is read again.
        self.standin.message("t!about")
        self.standin.wait_post(self.standin.general_id, timeout=30)
        data = [self.seen]
        done = threading.Event()

        def slow():
            while True:
                try:
                    chunk = os.read(self.read_end, 4096)
                except OSError:
                    return
                if not chunk:
                    done.set()
                    return
                data.append(chunk)
                time.sleep(0.002)

        reading = threading.Thread(target=slow, daemon=True)
        reading.start()
        # The queues run dry (then each says what it dropped), and the bot stops.
        last, still = -1, 0
        while still < 4:
            time.sleep(0.5)
            size = sum(map(len, data))
            still = still + 1 if size == last else 0
            last = size
        os.kill(self.proc.pid, signal.SIGTERM)
        self.assertEqual(self.proc.wait(10), 0)
        self.assertTrue(done.wait(10))
        text = b"".join(data).decode("utf-8", "replace")
        self.assertTrue(text.endswith("\n"))
        heads = bodies = logs = dropped = 0
        for line in text.split("\n")[:-1]:
            notice = NOTICE.match(line)
            if notice:
                dropped += int(notice.group(1))
            elif line == REPORT_HEAD:
                heads += 1
            elif line.startswith("exec: ") or "fortune" in line and not re.match(harness.LOG_PREFIX, line):
                bodies += 1
            elif re.match(harness.LOG_PREFIX + r"unable to fetch Channel for Message, HTTP 500 ", line):
                self.assertTrue(line.endswith("x" * 100 + '", "code": 0}'), "a log line was cut: " + line[-80:])
                logs += 1
        self.assertGreater(dropped, 0, "nothing was dropped: the test proves nothing")
        self.assertEqual(heads + bodies + logs + dropped, 2 * fortunes + fetches,
                         "lost beyond the drops: %d heads, %d bodies, %d log lines, %d dropped"
                         % (heads, bodies, logs, dropped))


if __name__ == "__main__":
    unittest.main()
