"""Reconnecting after losses: a working connection's loss is resumed at once, however often it
happens; openings that never get their READY or RESUMED back off; Discord's final close codes end
the bot with a line that names the code."""

import re
import time
import unittest

import harness
from harness import LOG_PREFIX

CLIENT_LINE = r"\[\w+0\] \S+:\d+:\S+\(\) "  # the client's level-0 tag, file, line, function
RECONNECT_ERROR = LOG_PREFIX + CLIENT_LINE + "error reconnecting to gateway, "


class Storms(harness.BotTestCase):
    STANDIN_ARGS = ("--heartbeat-ms", "1000", "--channels", "3", "--rate-window", "1")

    def conn_started(self, conn):
        return self.standin.wait("connections", {"conn": conn}, timeout=10)[0]["time"]

    def conn_ended(self, conn):
        return self.standin.wait("frames", {"dir": "end", "conn": conn}, timeout=10)[0]["time"]

    def wait_ready(self, conn):
        self.standin.wait_frame({"dir": "sent", "conn": conn, "t": ["READY", "RESUMED"][conn > 0]},
                                timeout=10)

    def test_a_working_connection_lost_again_and_again_is_resumed_at_once(self):
        # Each loss comes right after the connection was resumed, with a command on its way.
        losses = {"drop": (20, lambda: self.standin.drop()), "op 7": (10, lambda: self.standin.op(7))}
        self.start_bot()
        conn = 0
        mark = self.standin.mark("messages")
        sent = 0
        for name, (times, lose) in losses.items():
            with self.subTest(loss=name):
                for _ in range(times):
                    self.wait_ready(conn)
                    self.standin.message("t!about")
                    sent += 1
                    lose()
                    gap = self.conn_started(conn + 1) - self.conn_ended(conn)
                    self.assertLess(gap, 1.0, "%s #%d: reconnected after %.2fs" % (name, conn, gap))
                    conn += 1
        self.wait_ready(conn)
        posts = self.standin.wait_post(since=mark, count=sent, timeout=20)
        time.sleep(0.5)
        self.assertEqual(len(self.standin.posts(since=mark)), sent)
        self.assertEqual(len(posts), sent)
        self.assertNotIn("error reconnecting", self.bot.stderr())

    def test_openings_that_never_get_ready_back_off(self):
        # A gateway that drops each connection before its RESUMED, or asks for a reconnection in
        # its place: the first loss of the working connection is retried at once, each spoiled
        # opening after it waits 1 s, then 2 s, then 4 s.
        for mode in ("drop", "op7"):
            with self.subTest(mode=mode):
                first = len(self.standin.log("connections"))
                if self.bot is None:
                    self.start_bot()
                self.wait_ready(first - 1 if first else 0)
                first = len(self.standin.log("connections"))
                self.standin.config(spoil_openings=3, spoil_mode=mode)
                self.standin.drop()
                self.standin.wait_frame({"dir": "sent", "conn": first + 3, "t": "RESUMED"}, timeout=20)
                starts = [self.conn_started(first + i) for i in range(4)]
                gaps = [b - a for a, b in zip(starts, starts[1:])]
                self.assertLess(starts[0] - self.conn_ended(first - 1), 1.0)
                for gap, wait in zip(gaps, (1.0, 2.0, 4.0)):
                    self.assertGreaterEqual(gap, wait - 0.1, gaps)
                    self.assertLess(gap, wait + 1.0, gaps)
                # Ready again: the next loss is ordinary.
                self.standin.drop()
                self.assertLess(self.conn_started(first + 4) - self.conn_ended(first + 3), 1.0)
                self.wait_ready(first + 4)

    def test_a_refused_attempt_continues_the_back_off(self):
        self.start_bot()
        mark = self.standin.mark("requests")
        self.standin.config(spoil_openings=2, spoil_mode="drop")
        self.standin.drop()
        self.conn_started(2)
        self.standin.config(refuse_gateway=1)  # the attempt 2 s after this spoiled opening
        self.standin.wait_frame({"dir": "sent", "conn": 3, "t": "RESUMED"}, timeout=20)
        refused = [r["time"] for r in self.standin.log("requests", mark) if r.get("gateway_refused")]
        self.assertEqual(len(refused), 1)
        starts = [self.conn_started(i) for i in (1, 2, 3)]
        self.assertGreaterEqual(starts[1] - starts[0], 0.9)   # after the first spoiled opening
        self.assertGreaterEqual(refused[0] - starts[1], 1.9)  # after the second
        self.assertGreaterEqual(starts[2] - refused[0], 3.9)  # after the refusal: the third failure
        self.assertLess(starts[2] - refused[0], 5.0)
        # Each failed opening said why.
        lines = re.findall("^" + RECONNECT_ERROR + ".+$", self.bot.stderr(), re.M)
        self.assertEqual(len(lines), 3, self.bot.stderr())


class FinalCloses(harness.BotTestCase):
    def test_a_final_close_while_running_ends_the_bot_with_status_1(self):
        # (how Discord ends it, the text after "error reconnecting to gateway, ")
        cases = [
            ("4004 on the running connection", lambda s: s.close(4004, "Authentication failed."),
             "closed by Discord with 4004 Authentication failed."),
            ("4010 without a reason", lambda s: s.close(4010),
             "closed by Discord with 4010 Invalid shard"),
            ("token reset, then a drop: the resume gets 4004",
             lambda s: (s.config(token="Bot another-token"), s.drop()),
             "closed by Discord with 4004 Authentication failed."),
        ]
        for name, end, text in cases:
            with self.subTest(case=name):
                self.standin.config(token=harness.TOKEN)
                conns = self.standin.mark("connections")
                bot = self.start_bot()
                end(self.standin)
                self.assertEqual(bot.wait_exit(10), 1)
                lines = bot.stderr().splitlines()
                self.assertRegex(lines[-1], "^" + RECONNECT_ERROR + re.escape(text) + "$")
                self.assertEqual(len([l for l in lines if "error reconnecting" in l]), 1, lines)
                # No attempt after the final one.
                self.assertLessEqual(len(self.standin.log("connections")) - conns, 2)

    def test_a_final_close_at_start_up_names_its_code(self):
        bot = self.start_bot(wait=False, env=self.env(token="test-token"))  # without "Bot "
        self.assertEqual(bot.wait_exit(15), 1)
        self.assertRegex(bot.stderr().splitlines()[-1], "^" + LOG_PREFIX + re.escape(
            "error opening connection to Discord, closed by Discord with 4004 Authentication failed.") + "$")
        self.assertEqual(len(self.standin.log("connections")), 1)

    def test_a_close_that_is_not_final_is_resumed(self):
        self.start_bot()
        self.standin.close(4000, "")
        self.standin.wait_frame({"dir": "sent", "conn": 1, "t": "RESUMED"}, timeout=10)
        self.assertTrue(self.bot.running())
        self.assertNotIn("error reconnecting", self.bot.stderr())


if __name__ == "__main__":
    unittest.main()
