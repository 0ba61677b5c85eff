"""Console output that nobody reads: the bot's standard output, then its standard error, is a
pipe whose reader never reads. Once the pipe is full the bot still answers, beats on time and
ends on SIGTERM, as its writes wait on a thread of their own."""

import fcntl
import signal
import termios
import time
import unittest

import harness

HEARTBEAT_S = 0.25
# A sanitizer's build takes longer to close its session; the bounds stay as they are otherwise.
SLOWER = {"": 1, "address": 2, "thread": 2}[harness.sanitizer()]
STRAY = "999"  # a channel the stand-in does not know: its fetch fails, with a log line


def pipe_bytes(fd):
    """The bytes waiting in the pipe of read end `fd`."""
    return int.from_bytes(fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"), "little")


class ConsoleStall(harness.BotTestCase):
    STANDIN_ARGS = ("--heartbeat-ms", "250", "--channels", "3", "--rate-window", "1")

    def setUp(self):
        super().setUp()
        # Each command answered at once: thousands of them in a few seconds.
        self.standin.config(rate_limit=1000000)

    def wait_pipe_full(self, fill, timeout=60.0):
        """Calls fill() until the unread pipe holds no more, however much more the bot has to
        write; what it holds then. (A pipe counts pages, one or more per write: it can be full
        well short of its size.)"""
        fd = self.bot.unread_fd
        deadline = time.monotonic() + timeout
        held = -1
        while True:
            fill()
            time.sleep(0.5)
            if pipe_bytes(fd) == held:
                return held
            held = pipe_bytes(fd)
            self.assertLess(time.monotonic(), deadline, "the pipe still fills: %d bytes" % held)

    def check_not_stalled(self, held):
        """With the pipe full: an answer within 2 s, beats without a gap, SIGTERM obeyed."""
        mark = self.standin.mark("messages")
        asked = time.monotonic()
        channel = self.standin.channel_ids[2]
        self.standin.message("t!about", channel)
        self.standin.wait_post(channel, since=mark, timeout=10)
        self.assertLess(time.monotonic() - asked, 2.0, "t!about answered late")

        frames = self.standin.mark("frames")
        time.sleep(3.0)
        beats = [f["time"] for f in self.standin.find("frames", {"dir": "recv", "op": 1}, frames)]
        self.assertGreaterEqual(len(beats), 3, "no heartbeats while the pipe was full")
        gaps = [b - a for a, b in zip(beats, beats[1:])]
        self.assertLessEqual(max(gaps), 2 * HEARTBEAT_S, "heartbeat gaps %r" % gaps)
        self.assertEqual(pipe_bytes(self.bot.unread_fd), held, "the pipe was read meanwhile")

        stopped = time.monotonic()
        self.bot.signal(signal.SIGTERM)
        self.assertEqual(self.bot.wait_exit(10), 0)
        self.assertLess(time.monotonic() - stopped, 3.0 * SLOWER, "SIGTERM took too long")

    def test_unread_stdout_filled_by_failure_reports(self):
        # No fortune on PATH: each t!fortune prints a failure report on standard output.
        self.start_bot(env=self.env(PATH=self.bindir), unread="stdout")
        self.check_not_stalled(self.wait_pipe_full(
            lambda: self.standin.inject("t!fortune", 1000, channels=2)))

    def test_unread_stderr_filled_by_log_lines(self):
        self.start_bot(wait=False, unread="stderr")
        self.standin.wait_frame({"dir": "recv", "op": 3}, timeout=15)
        # The stand-in's failure text is long, so each log line is too.
        failure = {"status": 500, "body": {"message": "x" * 2000, "code": 0}}

        def fill():
            self.standin.script("channels/" + STRAY, [failure] * 20, method="GET")
            for _ in range(20):
                self.standin.message("t!about", STRAY)

        self.check_not_stalled(self.wait_pipe_full(fill))


if __name__ == "__main__":
    unittest.main()
