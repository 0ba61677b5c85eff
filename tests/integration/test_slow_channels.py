"""Channels whose posts the server holds back: no other channel's reply waits behind them while
a connection is free, and a request that does wait for one still ends 20 s after it was asked."""

import time
import unittest

import harness
from harness import LOG_PREFIX

HOLD_S = 25  # the server's delay, past the bot's 20 s time-out


class SlowChannels(harness.BotTestCase):
    STANDIN_ARGS = ("--heartbeat-ms", "1000", "--channels", "20",
                    "--rate-limit", "100000", "--rate-window", "1")

    def hold_posts(self, channels):
        """Posts into `channels` are answered only after HOLD_S; returns once all are waiting."""
        for channel in channels:
            self.standin.script("channels/%s/messages" % channel, [{"delay": HOLD_S, "pass": True}],
                                method="POST")
        mark = self.standin.mark("requests")
        for channel in channels:
            self.standin.message("t!about", channel)
        self.standin.wait("requests", {"method": "POST"}, since=mark, count=len(channels), timeout=10)

    def rest_connections(self):
        return self.standin.get("sockets")["kinds"]["rest"]

    def test_a_reply_in_another_channel_goes_out_at_once(self):
        # 15 held: the pool's sixteenth connection (its bound) is still free for the others.
        for held in (8, 15):
            with self.subTest(held=held):
                before = self.rest_connections()["opened"]
                self.start_bot()
                slow, free = self.standin.channel_ids[:held], self.standin.channel_ids[-1]
                self.hold_posts(slow)
                mark = self.standin.mark("messages")
                asked = time.monotonic()
                self.standin.message("t!about", free)
                self.standin.wait_post(free, since=mark, timeout=5)
                self.assertLess(time.monotonic() - asked, 1.0)
                self.assertLessEqual(self.rest_connections()["opened"] - before, 16)
                self.bot.kill()

    def test_a_request_behind_a_full_pool_times_out_20_s_after_it_was_asked(self):
        self.start_bot()
        self.hold_posts(self.standin.channel_ids[:16])
        self.assertEqual(self.rest_connections()["open"], 16)
        # A channel the bot has not cached: its fetch waits for one of the 16 connections,
        # and gets one only as its own time is running out (held as well, to be sure).
        self.standin.script("channels/%s" % self.standin.stray_id, [{"delay": HOLD_S, "pass": True}],
                            method="GET")
        since = len(self.bot.stderr())
        asked = time.monotonic()
        self.standin.message("t!about", self.standin.stray_id)
        time.sleep(1)
        self.assertEqual(self.rest_connections()["open"], 16)  # waiting, not opening a 17th
        self.bot.wait_output(LOG_PREFIX + r"unable to fetch Channel for Message, Operation timed out "
                             r"after 2\d{4} milliseconds with 0 bytes received$", timeout=30, since=since)
        self.assertGreater(time.monotonic() - asked, 19.0)
        self.assertLess(time.monotonic() - asked, 23.0)
        self.assertTrue(self.bot.running())


if __name__ == "__main__":
    unittest.main()
