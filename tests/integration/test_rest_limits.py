"""Discord's REST rules as the stand-in holds them: a global limit of requests a second that a
burst of replies stays within, 429s that name no wait and set off no storm, replies that keep
the order of their commands through a 429 and a 502, and the DG_GLOBAL_RATE setting."""

import re
import time
import unittest

import harness
from harness import LOG_PREFIX


class GlobalPace(harness.BotTestCase):
    # Discord's 50 a second across all routes; each channel's own bucket out of the way.
    STANDIN_ARGS = ("--heartbeat-ms", "1000", "--channels", "50", "--rate-limit", "100000",
                    "--rate-window", "1", "--global-rate-limit", "50")

    def test_a_burst_of_2000_replies_draws_no_global_429_and_each_is_answered_once(self):
        self.start_bot()
        channels = self.standin.inject("t!about", 2000)
        self.standin.tally(until_complete=True, timeout=240)
        time.sleep(1)  # a doubled answer would show up meanwhile
        tally = self.standin.tally()
        counts = self.standin.counts()
        self.assertEqual(counts["global_429"], 0, counts)
        self.assertEqual(counts["invalid"], 0, counts)
        self.assertEqual(tally["answers"], 2000)
        self.assertEqual(sorted(tally["posts"]), sorted(channels))
        for channel in channels:
            self.assertEqual(sum(tally["posts"][channel].values()), 40, channel)


@harness.over_api_versions
class RetryStorms(harness.BotTestCase):
    STANDIN_ARGS = ("--heartbeat-ms", "1000", "--channels", "4", "--rate-window", "1")

    def test_three_seconds_of_429s_naming_no_wait_draw_at_most_50_attempts(self):
        self.start_bot()
        for channel, retry_after in zip(self.standin.channel_ids, (0, -1000)):
            with self.subTest(retry_after=retry_after):
                path = "channels/%s/messages" % channel
                mark_req = self.standin.mark("requests")
                mark_msg = self.standin.mark("messages")
                self.standin.refuse(path, 3, retry_after=retry_after, method="POST")
                self.standin.message("t!about", channel)
                self.standin.wait_post(channel, since=mark_msg, timeout=20)
                attempts = [r for r in self.standin.api_requests(mark_req)
                            if r["method"] == "POST" and r["path"] == path]
                self.assertLessEqual(len(attempts), 50)
                self.assertEqual([r["status"] for r in attempts], [429] * (len(attempts) - 1) + [200])
                self.assertEqual(len(self.standin.posts(channel, since=mark_msg)), 1)

    def test_replies_keep_the_order_of_their_commands_through_a_429_and_a_502(self):
        self.start_bot()
        mark = self.standin.mark("messages")
        self.standin.message("t!help", self.standin.group_dm_id)
        [help_text] = self.standin.wait_post(self.standin.group_dm_id, since=mark)
        self.standin.message("t!about", self.standin.group_dm_id)
        [_, about_text] = self.standin.wait_post(self.standin.group_dm_id, since=mark, count=2)
        # Each held back half a second, so that the other two commands are read meanwhile.
        refusals = [("429", {"status": 429, "retry_after": 300, "delay": 0.5}),
                    ("502", {"status": 502, "delay": 0.5})]
        for channel, (name, refusal) in zip(self.standin.channel_ids, refusals):
            with self.subTest(refusal=name):
                mark = self.standin.mark("messages")
                # The first reply's answer is the refusal.
                self.standin.script("channels/%s/messages" % channel, [refusal], method="POST")
                for command in ("t!help", "t!about", "t!help"):
                    self.standin.message(command, channel)
                replies = self.standin.wait_post(channel, since=mark, count=3, timeout=15)
                self.assertEqual(replies, [help_text, about_text, help_text])


class GlobalRateSetting(harness.BotTestCase):
    def test_the_setting_paces_or_ends_start_up_before_anything_is_contacted(self):
        form = "want a whole number of requests a second (0: no pacing), got "
        # (DG_GLOBAL_RATE or None for unset, the reason after "error reading DG_GLOBAL_RATE, "
        # or None for a value that runs)
        cases = [(None, None), ("", None), ("50", None), ("0", None), ("120", None),
                 ("x", form + '"x"'), ("-1", form + '"-1"'), ("5 ", form + '"5 "')]
        for value, reason in cases:
            with self.subTest(value=value):
                mark_req = self.standin.mark("requests")
                mark_conn = self.standin.mark("connections")
                env = self.env(DG_GLOBAL_RATE=value)
                if reason is None:
                    bot = self.start_bot(env=env)
                    posted = self.standin.mark("messages")
                    self.standin.message("t!about")
                    self.standin.wait_post(self.standin.general_id, since=posted)
                    bot.kill()
                    continue
                bot = self.start_bot(wait=False, env=env)
                self.assertEqual(bot.wait_exit(10), 2)
                self.assertIn(harness.version(), bot.stdout())  # the banner came first
                self.assertRegex(bot.stderr(), "^" + LOG_PREFIX + re.escape(
                    "error reading DG_GLOBAL_RATE, " + reason) + "\n$")
                self.assertEqual(self.standin.log("requests", mark_req), [])
                self.assertEqual(self.standin.log("connections", mark_conn), [])


if __name__ == "__main__":
    unittest.main()
