"""Channels whose posts the server holds back: no other channel's reply waits behind them, many
slow answers at once all go out, and a held request ends 20 s after its attempt began."""

import time
import unittest

import harness
from harness import LOG_PREFIX

HOLD_S = 25  # the server's delay, past the bot's 20 s time-out


class SlowChannels(harness.BotTestCase):
    STANDIN_ARGS = ("--heartbeat-ms", "1000", "--channels", "22",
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
        # Held ones take a connection each; others get connections of their own.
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

    def test_more_held_than_the_old_bound_delay_no_other_channel_and_time_out_at_20_s(self):
        self.start_bot()
        self.hold_posts(self.standin.channel_ids[:20])
        self.assertGreaterEqual(self.rest_connections()["open"], 20)
        mark = self.standin.mark("messages")
        asked = time.monotonic()
        self.standin.message("t!about", self.standin.channel_ids[20])
        self.standin.wait_post(self.standin.channel_ids[20], since=mark, timeout=5)
        self.assertLess(time.monotonic() - asked, 1.0)
        # A channel the bot has not cached: its fetch gets a connection at once, and the
        # server holds it too. It fails when its own attempt has had its 20 s.
        self.standin.script("channels/%s" % self.standin.stray_id, [{"delay": HOLD_S, "pass": True}],
                            method="GET")
        since = len(self.bot.stderr())
        asked = time.monotonic()
        self.standin.message("t!about", self.standin.stray_id)
        self.bot.wait_output(LOG_PREFIX + r"unable to fetch Channel for Message, Operation timed out "
                             r"after 2\d{4} milliseconds with 0 bytes received$", timeout=30, since=since)
        self.assertGreater(time.monotonic() - asked, 19.0)
        self.assertLess(time.monotonic() - asked, 23.0)
        self.assertTrue(self.bot.running())


class ManySlowAnswers(harness.BotTestCase):
    STANDIN_ARGS = ("--heartbeat-ms", "1000", "--channels", "400",
                    "--rate-limit", "100000", "--rate-window", "1")

    def test_four_hundred_channels_answered_in_1_5_s_each_all_get_their_reply(self):
        self.start_bot()
        self.standin.script("channels/*/messages", [{"delay": 1.5, "pass": True}] * 400, method="POST")
        channels = self.standin.inject("t!about", 400)
        self.assertEqual(len(channels), 400)
        tally = self.standin.tally(until_complete=True, timeout=60)
        time.sleep(0.5)  # a second post of any channel would show by now
        tally = self.standin.tally()
        self.assertEqual(tally["answers"], 400)
        self.assertEqual(sorted(tally["posts"]), sorted(channels))
        for channel in channels:
            self.assertEqual(sum(tally["posts"][channel].values()), 1, channel)
        self.assertTrue(self.bot.running())


if __name__ == "__main__":
    unittest.main()
