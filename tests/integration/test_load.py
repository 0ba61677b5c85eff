"""Many commands at once: none waits for another's handler, and a stop signal ends the bot at
once however much is still waiting."""

import fcntl
import os
import signal
import unittest

import harness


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
