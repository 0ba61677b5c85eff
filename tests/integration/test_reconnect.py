"""Keeping the connection: resumes after losses, new identify when asked, bad frames survived."""

import re
import unittest

import harness
from harness import LOG_PREFIX, TOKEN

CLIENT_LINE = r"\[\w+0\] \S+:\d+:\S+\(\) "  # the client's level-0 tag, file, line, function


@harness.over_api_versions
class Reconnect(harness.BotTestCase):
    STANDIN_ARGS = ("--heartbeat-ms", "500", "--channels", "3")

    def last_seq(self, conn):
        sent = [f["frame"]["s"] for f in self.standin.find("frames", {"dir": "sent", "conn": conn})
                if f.get("frame", {}).get("op") == 0]
        return max(sent)

    def assertAnswersAbout(self):
        mark = self.standin.mark("messages")
        self.standin.message("t!about")
        self.assertEqual(len(self.standin.wait_post(since=mark)), 1)

    def assertResumedOn(self, conn, old_conn):
        session_id = self.standin.get("info")["session_id"]
        resume = self.standin.wait_frame({"dir": "recv", "conn": conn, "op": 6}, timeout=10)[0]
        self.assertEqual(resume["frame"]["d"], {"token": TOKEN, "session_id": session_id,
                                                "seq": self.last_seq(old_conn)})
        self.standin.wait_frame({"dir": "sent", "conn": conn, "t": "RESUMED"})
        self.assertEqual(self.standin.find("frames", {"dir": "recv", "conn": conn, "op": 2}), [])

    def test_losses_of_the_connection_end_in_a_resume(self):
        # Each way the gateway can go away; the bot resumes and still answers.
        ways = {
            "drop": lambda: self.standin.drop(),
            "op 7": lambda: self.standin.op(7),
            "close 4000": lambda: self.standin.close(4000, "Unknown error"),
        }
        self.start_bot()
        for name, go in ways.items():
            with self.subTest(way=name):
                old = len(self.standin.log("connections")) - 1
                self.standin.wait_frame({"dir": "recv", "conn": old, "op": 1})
                go()
                self.standin.wait("connections", {"conn": old + 1}, timeout=10)
                self.assertResumedOn(old + 1, old)
                self.assertAnswersAbout()
        # The status was set once, at start-up, and not again after the reconnections.
        self.assertEqual(len(self.standin.find("frames", {"dir": "recv", "op": 3})), 1)
        self.assertEqual(self.bot.stderr().count("\n"), 1, self.bot.stderr())

    def test_message_written_while_disconnected_is_answered_once(self):
        self.start_bot()
        mark = self.standin.mark("messages")
        self.standin.drop()
        self.standin.message("t!about")  # queued for the resume if the bot is not back yet
        self.standin.wait_frame({"dir": "sent", "t": "RESUMED"}, timeout=10)
        self.assertEqual(len(self.standin.wait_post(since=mark)), 1)
        self.standin.message("t!he")
        self.assertEqual(len(self.standin.wait_post(since=mark, count=2)), 2)
        self.assertEqual(len(self.standin.posts(since=mark)), 2)

    def test_failed_reconnections_back_off_and_fetch_the_address_again(self):
        self.start_bot()
        mark = self.standin.mark("requests")
        self.standin.config(refuse_gateway=2)
        self.standin.drop()
        self.standin.wait("connections", {"conn": 1}, timeout=15)
        self.assertResumedOn(1, 0)
        line = LOG_PREFIX + CLIENT_LINE + "error reconnecting to gateway, .+"
        self.assertEqual(len(re.findall("^" + line + "$", self.bot.stderr(), re.M)), 2,
                         self.bot.stderr())
        refused = [r["time"] for r in self.standin.log("requests", mark) if r.get("gateway_refused")]
        accepted = self.standin.log("connections")[1]["time"]
        # Waits of 1 s after the first failure, then 2 s.
        self.assertGreaterEqual(refused[1] - refused[0], 0.9)
        self.assertGreaterEqual(accepted - refused[1], 1.8)
        # A connection that could not be made makes the client ask for the address again.
        gets = [r for r in self.standin.api_requests(mark)
                if r["path"] == self.per_version(v6="gateway", v10="gateway/bot")]
        self.assertGreaterEqual(len(gets), 1)
        self.assertAnswersAbout()

    def test_event_that_does_not_decode_is_logged(self):
        self.start_bot()
        bad = {"id": "1", "channel_id": self.standin.general_id, "content": "t!hx",
               "author": {"id": "200000000000000002", "username": "alice"}, "mentions": "oops"}
        self.standin.post("dispatch", {"t": "MESSAGE_CREATE", "d": bad})
        self.bot.wait_output(LOG_PREFIX + CLIENT_LINE + "error unmarshalling MESSAGE_CREATE event, .+$")
        self.assertAnswersAbout()

    def test_invalid_session_gets_a_new_identify(self):
        self.start_bot()
        first_session = self.standin.get("info")["session_id"]
        self.standin.op(9, False)
        identify = self.standin.wait_frame({"dir": "recv", "op": 2}, count=2, timeout=10)[1]
        self.assertEqual(identify["frame"]["d"]["token"], TOKEN)
        # v6 identifies on the same connection; v10 on a new one, after a pause (test_sessions.py).
        self.assertEqual(identify["conn"], self.per_version(v6=0, v10=1))
        self.assertNotEqual(self.standin.get("info")["session_id"], first_session)
        self.assertAnswersAbout()
        # The new session is told the status again, the same as the first.
        status = [f["frame"] for f in self.standin.find("frames", {"dir": "recv", "op": 3})]
        self.assertEqual(len(status), 2)
        self.assertEqual(status[0], status[1])

    def test_missing_acknowledgements_trigger_a_reconnection(self):
        self.start_bot()
        self.standin.config(ack=False)
        mark = self.standin.mark("frames")
        self.standin.wait("connections", {"conn": 1}, timeout=15)
        self.standin.config(ack=True)
        self.assertResumedOn(1, 0)
        self.bot.wait_output(LOG_PREFIX + CLIENT_LINE +
                             r"haven't gotten a heartbeat ACK in [0-9.hms]+, triggering a reconnection$")
        # The bot waited about five unanswered periods (of 500 ms), not just one.
        unanswered = self.standin.find("frames", {"dir": "recv", "conn": 0, "op": 1}, since=mark)
        self.assertGreaterEqual(len(unanswered), 4)
        self.assertAnswersAbout()


class BadFrames(harness.BotTestCase):
    def test_bad_frames_are_logged_and_the_connection_goes_on(self):
        cases = [
            ("text that is no JSON", {"text": "{this is not json"},
             "error decoding websocket message, .+"),
            # zstd checks no block: its stream may take them in, and give text that is no JSON.
            ("binary that is no zlib", {"hex": "00010203deadbeef"},
             "error (uncompressing|decoding) websocket message, .+"
             if harness.GATEWAY_COMPRESSION == "zstd-stream" else "error uncompressing websocket message, .+"),
        ]
        self.start_bot()
        for name, raw, line in cases:
            with self.subTest(frame=name):
                self.standin.raw(**raw)
                self.bot.wait_output(LOG_PREFIX + CLIENT_LINE + line + "$")
                self.assertAnswersAbout()
        # Bad bytes in a stream spoil all that follows them: that connection is replaced.
        stream = harness.GATEWAY_COMPRESSION is not None
        self.assertEqual(len(self.standin.log("connections")), 2 if stream else 1)

    assertAnswersAbout = Reconnect.assertAnswersAbout


if __name__ == "__main__":
    unittest.main()
