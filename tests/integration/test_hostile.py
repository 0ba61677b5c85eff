"""Hostile input: oversized answers and frames are refused with a line that says so, the bot's
memory stays bounded, and it answers the next command. Memory is read from /proc: the peak
resident size (VmHWM) over the bot's whole life, with generous headroom over what was measured;
without the bounds these inputs took from 0.3 GB up to all the memory there was."""

import os
import re
import time
import unittest

import harness
from harness import LOG_PREFIX

CLIENT_LINE = r"\[\w+0\] \S+:\d+:\S+\(\) "  # the client's level-0 tag, file, line, function
MIB = 1 << 20
# The bounds below are for the plain build; the sanitizers' shadow memory and quarantine take
# more (measured: up to 3.7 times as much under ASan, 4.7 times under TSan, on smaller bases).
SCALE = {"": 1, "address": 3, "thread": 4}[harness.sanitizer()]


class Bounded(harness.BotTestCase):
    def assertPeakBelow(self, mib, what):
        rss, peak = harness.memory_kb(self.bot.pid)
        self.assertLess(peak, mib * SCALE * 1024,
                        "%s: peak %d MiB, now %d MiB" % (what, peak // 1024, rss // 1024))

    def assertAnswersAbout(self):
        mark = self.standin.mark("messages")
        self.standin.message("t!about")
        self.assertEqual(len(self.standin.wait_post(since=mark, timeout=20)), 1)


class FeedBody(Bounded):
    PEAK_MIB = 150  # measured peaks: 31 MiB plain, 114 MiB ASan, 118 MiB TSan

    def test_a_feed_body_past_16_mib_is_refused(self):
        cases = [
            ("endless", {"endless": True}),
            ("gzip inflating to 250 MB", {"gzip_bytes": 250 * 1000 * 1000}),
            ("honest 50 MB feed", {"feed_bytes": 50 * 1000 * 1000}),
        ]
        for name, answer in cases:
            with self.subTest(feed=name):
                self.standin.feed([answer])
                self.start_bot()
                self.bot.wait_output(
                    r"^Error in reading RSS feed, see: x/mux/commits\nGet \"[^\"]+\": response body too large "
                    r"\(over 16777216 bytes\)\n\n", stream="stdout", timeout=60)
                self.assertPeakBelow(self.PEAK_MIB, name)
                self.assertAnswersAbout()
                self.bot.kill()


class RestBody(Bounded):
    PEAK_MIB = 150  # measured peaks: 47 MiB plain, 227 MiB ASan, 121 MiB TSan
    TOO_LARGE = "response body too large \\(over 16777216 bytes\\)"

    def test_a_rest_body_past_16_mib_fails_its_request(self):
        big = {"status": 200, "body_bytes": 100 * 1000 * 1000}
        # The user fetch at start-up is logged and start-up goes on.
        self.standin.script("users/@me", [big], method="GET")
        self.start_bot()
        self.bot.wait_output(LOG_PREFIX + "error fetching user information, " + self.TOO_LARGE + "$")
        # A channel the bot must fetch: the router logs the failure.
        self.standin.script("channels/%s" % self.standin.stray_id, [big], method="GET")
        self.standin.message("t!about", channel_id=self.standin.stray_id)
        self.bot.wait_output(LOG_PREFIX + "unable to fetch Channel for Message, " + self.TOO_LARGE + "$")
        # A reply's answer: thrown away by design, but read only up to the limit.
        self.standin.script("channels/*/messages", [big], method="POST")
        mark = self.standin.mark("requests")
        self.standin.message("t!about")
        self.standin.wait("requests", {"method": "POST", "status": 200}, since=mark, timeout=30)
        self.assertPeakBelow(self.PEAK_MIB, "REST bodies")
        self.assertAnswersAbout()


class RestTree(Bounded):
    PEAK_MIB = 200
    TOO_LARGE = "json unmarshal, answer too large to decode: its tree passes 67108864 bytes"

    def test_an_answer_small_on_the_wire_but_huge_as_a_tree_fails_its_decode(self):
        # 16 MiB of [0,0,...] (within the body's bound): some 260 MB parsed, without the bound.
        self.start_bot()
        channel = self.standin.stray_id  # a channel the bot must fetch
        self.standin.script("channels/%s" % channel, [{"status": 200, "body_numbers": 16 * MIB}],
                            method="GET")
        self.standin.message("t!about", channel_id=channel)
        line = self.bot.wait_output(LOG_PREFIX + "unable to fetch Channel for Message, json unmarshal.*$", timeout=30)
        self.assertPeakBelow(self.PEAK_MIB, "16 MiB of [0,0,...]")
        self.assertTrue(line.group(0).endswith(", " + self.TOO_LARGE), line.group(0))
        # The next message there fetches the channel again, and is answered.
        mark = self.standin.mark("messages")
        self.standin.message("t!about", channel_id=channel)
        self.assertEqual(len(self.standin.wait_post(channel, since=mark, timeout=20)), 1)


class GatewayFrames(Bounded):
    PEAK_MIB = 400   # measured peaks: 112 MiB plain, 420 MiB ASan, 524 MiB TSan
    AFTER_MIB = 100  # resident once the frame is gone, plain build; measured: 16 MiB

    def test_a_frame_past_64_mib_is_refused_and_its_memory_given_back(self):
        parsed_over = "frame too large when parsed \\(over 67108864 bytes\\)"
        cases = [
            # (what, kind, bytes, the line after "error ...", whether the connection is replaced)
            ("one 500 MiB string in 0.5 MB of zlib", "string", 500 * MIB,
             "decoding websocket message, frame text too large \\(over 67108864 bytes\\)", False),
            ("256 MiB of numbers in 0.3 MB of zlib", "numbers", 256 * MIB,
             "decoding websocket message, " + parsed_over, False),
            ("a 65 MiB text frame", "text", 65 * MIB,
             "reading websocket message, message too big \\(over 67108864 bytes\\)", True),
        ]
        self.start_bot()
        for name, kind, size, line, replaced in cases:
            with self.subTest(frame=name):
                conns = self.standin.mark("connections")
                logged = len(self.bot.stderr())
                self.standin.flood(kind, size)
                self.bot.wait_output(LOG_PREFIX + CLIENT_LINE + "error " + line + "$", timeout=30, since=logged)
                if replaced:
                    self.standin.wait("connections", {"conn": conns}, timeout=15)
                    self.standin.wait_frame({"dir": "sent", "conn": conns, "t": "RESUMED"}, timeout=15)
                self.assertAnswersAbout()
                self.assertPeakBelow(self.PEAK_MIB, name)
                # Sanitizers hold freed memory back on purpose: only the plain build shows what
                # goes back to the system.
                rss, _ = harness.memory_kb(self.bot.pid)
                if not harness.sanitizer():
                    self.assertLess(rss, self.AFTER_MIB * 1024, "%s: %d MiB kept" % (name, rss // 1024))
        self.assertEqual(len(self.standin.log("connections")), 2)


class HelloPeriods(Bounded):
    STANDIN_ARGS = ("--heartbeat-ms", "1000", "--channels", "3")
    PEAK_MIB = 100  # measured peaks: 16 MiB plain, 80 MiB ASan, 44 MiB TSan

    def test_a_hello_period_past_an_hour_is_refused_and_retried_with_back_off(self):
        bad = [10 ** 13, 2 ** 63 - 1, 1e300]
        self.start_bot()
        self.standin.config(hello_intervals=bad)
        self.standin.op(7)
        # Each bad hello fails an attempt; the one after them resumes the session.
        self.standin.wait("connections", {"conn": 1 + len(bad)}, timeout=30)
        self.standin.wait_frame({"dir": "sent", "conn": 1 + len(bad), "t": "RESUMED"}, timeout=15)
        found = re.findall("^" + LOG_PREFIX + CLIENT_LINE +
                           re.escape('error reconnecting to gateway, hello with a bad "heartbeat_interval"') + "$",
                           self.bot.stderr(), re.M)
        self.assertEqual(len(found), len(bad), self.bot.stderr())
        self.assertNotIn("heartbeat ACK", self.bot.stderr())
        self.assertAnswersAbout()
        self.assertPeakBelow(self.PEAK_MIB, "hellos")

    def test_connections_lost_right_after_opening_are_resumed_at_once(self):
        self.start_bot()
        self.standin.config(drop_after_opening=3)
        self.standin.drop()
        self.standin.wait("connections", {"conn": 4}, timeout=30)
        self.standin.wait_frame({"dir": "sent", "conn": 4, "t": "RESUMED"}, timeout=15)
        starts = [c["time"] for c in self.standin.log("connections")]
        gaps = [b - a for a, b in zip(starts[1:], starts[2:])]
        # Each of them had been resumed before it was lost, so each loss is an ordinary one: no
        # back-off (openings that never get that far back off; see test_reconnect_storms).
        self.assertEqual(len(gaps), 3, gaps)
        for gap in gaps:
            self.assertLess(gap, 0.2 + 1.0, gaps)
        time.sleep(1.5)  # the connection now stays
        self.assertEqual(len(self.standin.log("connections")), 5)
        self.assertAnswersAbout()


if __name__ == "__main__":
    unittest.main()
