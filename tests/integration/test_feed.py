"""The commit feed through the proxy of the environment: the harness points http_proxy at the
stand-in, which answers the fixed address of the plan9front commit log itself, so the bot's
fetch at start-up never leaves the machine."""

import unittest

import harness

FEED_URL = "http://code.9front.org/hg/plan9front/rss-log"


class FeedThroughProxy(harness.BotTestCase):
    def test_the_first_fetch_goes_through_the_proxy_in_absolute_form(self):
        self.start_bot()
        request = self.standin.wait("requests", {"path": FEED_URL}, timeout=20)[0]
        self.assertTrue(request["proxied"], request)
        headers = request["headers"]
        self.assertEqual(headers["host"], "code.9front.org")
        self.assertEqual(headers["user-agent"], "tovrin-feed/" + harness.version().lstrip("v").split("-")[0])
        self.assertEqual(headers["accept-encoding"], "gzip, deflate")
        # A valid feed: nothing to report.
        self.assertAnswersAbout()
        self.assertNotIn("RSS feed", self.bot.stdout())

    def test_a_failing_answer_is_reported_and_the_bot_goes_on(self):
        page = "<html><body>Bad Gateway</body></html>"
        self.standin.feed([{"status": 502, "body": page, "content_type": "text/html"}])
        self.start_bot()
        self.bot.wait_output(
            r"^Error in reading RSS feed, see: x/mux/commits\nno feeds found in \"%s\"\n\n" % page,
            stream="stdout", timeout=20)
        self.assertAnswersAbout()

    def assertAnswersAbout(self):
        mark = self.standin.mark("messages")
        self.standin.message("t!about")
        self.assertEqual(len(self.standin.wait_post(since=mark, timeout=20)), 1)


if __name__ == "__main__":
    unittest.main()
