"""Posting replies over the HTTP API: the request's form, retries, refusals, rate limits, and a
post that was carried out but never answered."""

import json
import time
import unittest

import harness
from harness import TOKEN

MESSAGES = "channels/*/messages"


@harness.over_api_versions
class Posting(harness.BotTestCase):
    STANDIN_ARGS = ("--heartbeat-ms", "1000", "--channels", "8", "--rate-window", "1")

    def posts_requests(self, since=0):
        return [r for r in self.standin.api_requests(since)
                if r["method"] == "POST" and r["path"].endswith("/messages")]

    def test_reply_request_is_a_plain_json_post(self):
        self.start_bot()
        self.standin.message("t!about")
        self.standin.wait_post(self.standin.general_id)
        [post] = self.posts_requests()
        self.assertEqual(post["path"], "channels/%s/messages" % self.standin.general_id)
        self.assertEqual(post["headers"].get("authorization"), TOKEN)
        self.assertEqual(post["headers"].get("content-type"), "application/json")
        self.assertRegex(post["headers"].get("user-agent", ""), r"^DiscordBot \(\S+.*\)$")
        members = json.loads(post["body"], object_pairs_hook=lambda pairs: pairs)
        self.assertEqual([k for k, _ in members], ["content", "tts"])
        self.assertIs(dict(members)["tts"], False)

    def test_retried_answers_end_in_one_post(self):
        # (scripted answers, number of POSTs expected, whether the reply lands)
        cases = [
            ([{"status": 429, "retry_after": 300}], 2, True),
            ([{"status": 429, "retry_after": 100, "global": True}] * 2, 3, True),
            # Only the body names the wait: the bucket's headers would let the request go at once.
            ([{"status": 429, "retry_after": 500,
               "headers": {"X-RateLimit-Remaining": "1", "X-RateLimit-Reset-After": "0.000"}}], 2, True),
            ([{"status": 502}] * 2, 3, True),
            ([{"status": 502}] * 4, 4, False),
            ([{"status": 500}], 1, False),
            ([{"status": 403, "body": {"message": "Missing Access", "code": 50001}}], 1, False),
        ]
        self.start_bot()
        for channel, (answers, attempts, lands) in zip(self.standin.channel_ids, cases):
            with self.subTest(answers=answers):
                self.standin.script("channels/%s/messages" % channel, answers, method="POST")
                mark_req = self.standin.mark("requests")
                mark_msg = self.standin.mark("messages")
                err = self.bot.stderr()
                self.standin.message("t!about", channel)
                path = "channels/%s/messages" % channel
                self.standin.wait("requests", {"method": "POST", "path": path}, since=mark_req,
                                  count=attempts, timeout=10)
                if lands:
                    self.standin.wait_post(channel, since=mark_msg)
                # The answer after the last scripted one (or the give-up) ends the attempts;
                # a following command shows that the bot is still there and done with it.
                self.standin.message("t!about", self.standin.group_dm_id)
                self.standin.wait_post(self.standin.group_dm_id, since=mark_msg)
                posts = [r for r in self.posts_requests(mark_req) if r["path"] == path]
                self.assertEqual(len(posts), attempts)
                self.assertEqual(len(self.standin.posts(channel, since=mark_msg)), int(lands))
                if answers[0]["status"] == 429:
                    # Waited what was asked, in the version's unit (a wait read in the wrong
                    # one is a thousand times too short or too long).
                    gap = posts[1]["time"] - posts[0]["time"]
                    self.assertGreaterEqual(gap, answers[0]["retry_after"] / 1000 * 0.9)
                    self.assertLess(gap, answers[0]["retry_after"] / 1000 + 2)
                # Refused replies leave no trace on the console.
                self.assertEqual(self.bot.stderr(), err)
                self.assertTrue(self.bot.running())

    def test_rate_limit_answer_that_does_not_decode_is_logged(self):
        self.start_bot()
        self.standin.script(MESSAGES, [{"status": 429, "body": "<html>slow down</html>"}],
                            method="POST")
        self.standin.message("t!about")
        self.bot.wait_output(harness.LOG_PREFIX + r"\[\w+0\] \S+:\d+:\S+\(\) "
                             r"rate limit unmarshal error, .+$")
        mark = self.standin.mark("messages")
        self.standin.message("t!about", self.standin.group_dm_id)
        self.standin.wait_post(self.standin.group_dm_id, since=mark)

    def test_rate_limit_of_a_channel_is_respected(self):
        # Five requests per second per channel: the sixth reply must wait for the reset.
        self.start_bot()
        for _ in range(7):
            self.standin.message("t!about")
        self.assertEqual(len(self.standin.wait_post(self.standin.general_id, count=7,
                                                    timeout=15)), 7)
        statuses = [r["status"] for r in self.posts_requests()]
        self.assertEqual(statuses, [200] * 7)

    def test_a_post_carried_out_and_then_dropped_unanswered_is_not_sent_again(self):
        # As a proxy that forwarded the post and then lost the connection. A first reply leaves
        # a kept-alive connection, which the dropped post then goes over.
        self.start_bot()
        channel = self.standin.channel_ids[1]
        path = "channels/%s/messages" % channel
        self.standin.message("t!about", channel)
        self.standin.wait_post(channel)
        time.sleep(0.2)  # the first answer handed its connection back
        opened = self.standin.get("sockets")["kinds"]["rest"]["opened"]
        self.standin.script(path, [{"drop_after": True}], method="POST")
        mark_req = self.standin.mark("requests")
        mark_msg = self.standin.mark("messages")
        err = self.bot.stderr()
        self.standin.message("t!about", channel)
        self.standin.wait_post(channel, since=mark_msg)
        time.sleep(0.5)
        self.assertEqual([r["path"] for r in self.posts_requests(mark_req) if r["path"] == path], [path])
        self.assertEqual(len(self.standin.posts(channel, since=mark_msg)), 1)
        # It went over the kept connection, and nothing opened another to send it again.
        self.assertEqual(self.standin.get("sockets")["kinds"]["rest"]["opened"], opened)
        # A later command in another channel shows the bot done with the dropped one.
        self.standin.message("t!about", self.standin.group_dm_id)
        self.standin.wait_post(self.standin.group_dm_id, since=mark_msg)
        # The send's result is discarded: the lost answer leaves no trace on the console.
        self.assertEqual(self.bot.stderr(), err)
        self.assertTrue(self.bot.running())


    def test_sends_into_one_channel_wait_for_the_previous_answer(self):
        # The first answer is held back 1 s; the second request must not go out before it.
        self.start_bot()
        general = "channels/%s/messages" % self.standin.general_id
        self.standin.script(general, [{"delay": 1.0, "pass": True}], method="POST")
        self.standin.message("t!about")
        self.standin.wait("requests", {"method": "POST", "path": general})
        self.standin.message("t!about")
        self.standin.wait_post(self.standin.general_id, count=2)
        first, second = [r["time"] for r in self.posts_requests() if r["path"] == general]
        self.assertGreaterEqual(second - first, 0.9)


if __name__ == "__main__":
    unittest.main()
