"""Many commands at once: none waits for another's handler, and a stop signal ends the bot at
once however much is still waiting."""

import fcntl
import os
import signal
import time
import unittest

import harness

# The bot's threads: main, the event loop, the one writer, and a look-up's thread while one runs
# (the feed watcher is a coroutine on the loop).
MAX_THREADS = 4


def threads(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    raise AssertionError("no thread count for %d" % pid)


def children(pid):
    """The processes whose parent is `pid`."""
    found = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found += 1
            except (OSError, IndexError, ValueError):
                pass
    return found


class ManyAtOnce(harness.BotTestCase):
    STANDIN_ARGS = ("--heartbeat-ms", "1000", "--channels", "50",
                    "--rate-limit", "100000", "--rate-window", "1")

    def setUp(self):
        super().setUp()
        self.channels = self.standin.get("info")["channel_ids"]

    def hold_fortunes(self):
        """A fake fortune that blocks until the returned lock file's lock is let go."""
        lock = open(os.path.join(self.tmp, "fortune.lock"), "w")
        self.addCleanup(lock.close)
        fcntl.flock(lock, fcntl.LOCK_EX)
        self.fake_program("fortune", 'flock -s "%s" true\necho slow\n' % lock.name)
        return lock

    def test_a_thousand_slow_handlers_delay_no_other_message(self):
        lock = self.hold_fortunes()
        self.start_bot()
        mark = self.standin.mark("messages")
        for i in range(1000):
            self.standin.message("t!fortune", self.channels[i % len(self.channels)])
        # Every fortune is still blocked, and yet a later command is answered.
        self.standin.message("t!about", self.standin.group_dm_id)
        [first] = self.standin.wait("messages", {"channel_id": self.standin.group_dm_id}, since=mark)
        self.assertEqual(self.standin.posts(since=mark)[:1], [first["content"]])
        fcntl.flock(lock, fcntl.LOCK_UN)
        for channel in self.channels:
            replies = self.standin.wait_post(channel, since=mark, count=20, timeout=60)
            self.assertEqual(replies, ["```\nslow\n```\n"] * 20)


class WaitingHoldsNoThread(ManyAtOnce):
    def test_a_thousand_fortunes_waiting_at_once_hold_no_thread_each(self):
        lock = self.hold_fortunes()
        self.start_bot()
        mark = self.standin.mark("messages")
        for i in range(1000):
            self.standin.message("t!fortune", self.channels[i % len(self.channels)])
        deadline = time.monotonic() + 60
        while children(self.bot.pid) < 1000:
            self.assertLess(time.monotonic(), deadline, "only %d fortunes started" % children(self.bot.pid))
            time.sleep(0.1)
        self.assertLessEqual(threads(self.bot.pid), MAX_THREADS)
        fcntl.flock(lock, fcntl.LOCK_UN)
        for channel in self.channels:
            self.assertEqual(len(self.standin.wait_post(channel, since=mark, count=20, timeout=60)), 20)
        self.assertLessEqual(threads(self.bot.pid), MAX_THREADS)

    def test_a_dump_waiting_for_its_verdict_delays_no_other_message(self):
        self.start_bot()
        mark = self.standin.mark("messages")
        self.standin.message("t!dump")
        self.standin.message("t!about", self.standin.group_dm_id)
        # The verdict comes through two loops that poll every 500 ms; the about does not wait.
        self.standin.wait_post(self.standin.general_id, since=mark, timeout=10)
        posts = self.standin.posts(since=mark)
        self.assertEqual(len(posts), 2, posts)
        self.assertIn("tovrin", posts[0])
        self.assertEqual(posts[1], "Ok.\n")


class HeartbeatUnderLoad(harness.BotTestCase):
    # One post per channel every 60 s: nearly every reply waits in the bot.
    STANDIN_ARGS = ("--heartbeat-ms", "500", "--channels", "50",
                    "--rate-limit", "1", "--rate-window", "60")

    def test_heartbeats_go_out_on_time_while_thousands_of_replies_wait(self):
        bot = self.start_bot()
        self.standin.inject("t!about", 5000)
        self.standin.wait("requests", {"method": "POST"}, count=50, timeout=30)
        # Measured once every message has arrived and had its moment on the loop: from then on
        # the replies only wait (a sanitizer build takes a while over 5,000 arrivals).
        deadline = time.monotonic() + 30
        while self.standin.tally().get("injected_at") is None:
            self.assertLess(time.monotonic(), deadline, "the stand-in did not finish injecting")
            time.sleep(0.05)
        time.sleep(2)
        mark = self.standin.mark("frames")
        time.sleep(3)
        beats = [f["time"] for f in self.standin.find("frames", {"dir": "recv", "op": 1}, since=mark)]
        gaps = [b - a for a, b in zip(beats, beats[1:])]
        self.assertGreaterEqual(len(beats), 5, beats)
        self.assertLess(max(gaps), 0.5 + 0.25, gaps)
        self.assertLessEqual(threads(bot.pid), MAX_THREADS)
        bot.signal(signal.SIGTERM)
        self.assertEqual(bot.wait_exit(5), 0)


class StopWhileWaiting(harness.BotTestCase):
    # One post per channel every 60 s: every reply after the first waits in the bot.
    STANDIN_ARGS = ("--heartbeat-ms", "1000", "--channels", "3",
                    "--rate-limit", "1", "--rate-window", "60")

    def test_stop_signal_ends_the_bot_at_once_with_replies_waiting(self):
        bot = self.start_bot()
        mark = self.standin.mark("requests")
        for _ in range(200):
            self.standin.message("t!about")
        self.standin.wait("requests", {"method": "POST"}, since=mark)
        bot.signal(signal.SIGTERM)
        # The close frame's pause of one second, and nothing waited for beyond it.
        self.assertEqual(bot.wait_exit(5), 0)
        self.assertEqual(len(self.standin.posts()), 1)


if __name__ == "__main__":
    unittest.main()
