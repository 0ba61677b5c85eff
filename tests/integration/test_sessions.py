"""Gateway sessions as Discord runs them: the status told to every new session, and version 10's
rules for where a session is resumed, when a new one starts, and the daily identify budget."""

import os
import signal
import socket
import time
import unittest

import harness
from harness import LOG_PREFIX, TOKEN

CLIENT_LINE = r"\[\w+0\] \S+:\d+:\S+\(\) "
WAITING = r"Waiting (\d+) s for Discord's daily identify limit"


@harness.over_api_versions
class StatusOnEverySession(harness.BotTestCase):
    STANDIN_ARGS = ("--heartbeat-ms", "500", "--channels", "3")

    def statuses(self):
        return [f["text"] for f in self.standin.find("frames", {"dir": "recv", "op": 3})]

    def test_each_new_session_gets_the_same_status_and_a_resumed_one_none(self):
        # Ways to a new session: Discord invalidates it, or ends it so that its resume is refused
        # (v6 resumes and gets op 9, v10 identifies at once).
        ways = {
            "op 9": lambda: self.standin.op(9, False),
            "close 4009": lambda: self.standin.close(4009, "Session timed out"),
        }
        self.start_bot()
        first = self.statuses()
        self.assertEqual(len(first), 1)
        for n, (name, end) in enumerate(ways.items(), start=2):
            with self.subTest(way=name):
                identifies = len(self.standin.find("frames", {"dir": "recv", "op": 2}))
                end()
                ready = self.standin.wait_frame({"dir": "sent", "t": "READY"}, count=identifies + 1,
                                                timeout=15)[-1]
                status = self.standin.wait_frame({"dir": "recv", "op": 3}, count=n, timeout=10)[-1]
                self.assertEqual(status["conn"], ready["conn"])  # on the new session's connection
                self.assertEqual(self.statuses(), first * n)
        # A resumed session keeps its status: nothing is sent again.
        connections = len(self.standin.log("connections"))
        self.standin.drop()
        self.standin.wait_frame({"dir": "sent", "t": "RESUMED"}, timeout=10)
        self.assertEqual(len(self.standin.log("connections")), connections + 1)
        mark = self.standin.mark("messages")
        self.standin.message("t!about")
        self.standin.wait_post(since=mark)
        self.assertEqual(self.statuses(), first * (len(ways) + 1))


def stream_query():
    """What the gateway address adds for the stream the run tests under, if any."""
    return "" if harness.GATEWAY_COMPRESSION is None else "&compress=" + harness.GATEWAY_COMPRESSION


class VersionTenSessions(harness.BotTestCase):
    API_VERSION = "10"
    STANDIN_ARGS = ("--heartbeat-ms", "500", "--channels", "3")

    def connection(self, index):
        return self.standin.wait("connections", {"conn": index}, timeout=15)[0]

    def test_resumes_go_to_readys_resume_address(self):
        self.start_bot()
        self.assertEqual(self.connection(0)["listener"], "first")
        for n in (1, 2):
            self.standin.drop()
            resumed = self.connection(n)
            self.assertEqual(resumed["listener"], "resume")
            self.assertEqual(resumed["query_string"], "v=10&encoding=json" + stream_query())
            self.standin.wait_frame({"dir": "recv", "conn": n, "op": 6})
            self.standin.wait_frame({"dir": "sent", "conn": n, "t": "RESUMED"})
        self.assertEqual(len(self.standin.find("frames", {"dir": "recv", "op": 2})), 1)

    def test_a_stream_resumes_compressed_as_it_began(self):
        # The resume address asks for the connection's stream again: a resume without it would
        # get its frames uncompressed, and read them, so only the address shows the fault.
        for mode in ("zlib-stream", "zstd-stream"):
            with self.subTest(mode=mode):
                first = len(self.standin.log("connections"))
                bot = self.start_bot(env=self.env(DG_GATEWAY_COMPRESSION=mode))
                self.assertEqual(self.connection(first)["query_string"], "v=10&encoding=json&compress=" + mode)
                self.standin.drop()
                resumed = self.connection(first + 1)
                self.assertEqual(resumed["listener"], "resume")
                self.assertEqual(resumed["query_string"], "v=10&encoding=json&compress=" + mode)
                self.standin.wait_frame({"dir": "sent", "conn": first + 1, "t": "RESUMED"})
                mark = self.standin.mark("messages")
                self.standin.message("t!about")
                self.standin.wait_post(since=mark)
                bot.kill()

    def test_a_resume_without_readys_address_goes_to_the_first(self):
        self.standin.config(resume_gateway_url=False)
        self.start_bot()
        self.standin.drop()
        resumed = self.connection(1)
        self.assertEqual(resumed["listener"], "first")
        self.standin.wait_frame({"dir": "recv", "conn": 1, "op": 6})

    def test_an_ended_session_is_followed_by_a_new_one_after_1_to_5_s(self):
        ways = {
            "close 4007": lambda: self.standin.close(4007, "Invalid seq"),
            "close 4009": lambda: self.standin.close(4009, "Session timed out"),
            "op 9 false": lambda: self.standin.op(9, False),
        }
        self.start_bot()
        for name, end in ways.items():
            with self.subTest(way=name):
                old = len(self.standin.log("connections")) - 1
                session = self.standin.get("info")["session_id"]
                # Past the identify's own pace (one per 5 s), so that the pause seen is the one
                # after the session's end alone.
                last = self.standin.find("frames", {"dir": "recv", "op": 2})[-1]["time"]
                time.sleep(max(0.0, last + 5.2 - time.time()))
                mark = self.standin.mark("frames")
                end()
                # When the bot's old connection ended (after op 9: when op 9 went out).
                if name.startswith("op 9"):
                    cut = self.standin.wait_frame({"dir": "sent", "conn": old, "op": 9}, since=mark)[0]
                else:
                    cut = self.standin.wait_frame({"dir": "end", "conn": old}, since=mark)[0]
                new = self.connection(old + 1)
                self.assertEqual(new["listener"], "first")
                self.standin.wait_frame({"dir": "recv", "conn": old + 1, "op": 2}, timeout=15)
                greeting = [f for f in self.standin.find("frames", {"dir": "recv", "conn": old + 1})
                            if f.get("op") in (2, 6)][0]
                self.assertEqual(greeting["op"], 2, greeting)
                gap = greeting["time"] - cut["time"]
                self.assertGreaterEqual(gap, 1.0)
                self.assertLessEqual(gap, 5.5)
                self.standin.wait_frame({"dir": "sent", "conn": old + 1, "t": "READY"})
                self.assertNotEqual(self.standin.get("info")["session_id"], session)
                # Never closed with 1000 or 1001 by the bot, which would end a session at Discord.
                self.assertNotIn(self.standin.log("connections")[old].get("close_code"), (1000, 1001))
        mark = self.standin.mark("messages")
        self.standin.message("t!about")
        self.standin.wait_post(since=mark)

    def test_an_invalid_session_that_can_be_resumed_is_resumed(self):
        self.start_bot()
        session = self.standin.get("info")["session_id"]
        self.standin.op(9, True)
        new = self.connection(1)
        self.assertEqual(new["listener"], "resume")
        resume = self.standin.wait_frame({"dir": "recv", "conn": 1, "op": 6})[0]
        self.assertEqual(resume["frame"]["d"]["session_id"], session)
        self.assertEqual(resume["frame"]["d"]["token"], TOKEN)
        self.standin.wait_frame({"dir": "sent", "conn": 1, "t": "RESUMED"})
        self.assertEqual(len(self.standin.find("frames", {"dir": "recv", "op": 2})), 1)
        self.standin.wait("connections", {"conn": 0, "ended": True})
        self.assertNotIn(self.standin.log("connections")[0].get("close_code"), (1000, 1001))


class IdentifyBudget(harness.BotTestCase):
    API_VERSION = "10"
    STANDIN_ARGS = ("--heartbeat-ms", "500", "--channels", "3")

    def notify_socket(self):
        path = os.path.join(self.tmp, "notify")
        manager = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        manager.bind(path)
        self.addCleanup(manager.close)
        return path, manager

    @staticmethod
    def statuses(manager):
        lines = []
        manager.setblocking(False)
        while True:
            try:
                lines.append(manager.recv(4096).decode())
            except BlockingIOError:
                return lines

    def test_a_spent_budget_is_waited_out_before_identifying(self):
        # Strict: an identify past the budget would reset the token and end the bot.
        self.standin.config(session_start_remaining=0, session_start_reset_after=2000,
                            session_start_strict=True)
        spent_at = time.time()
        path, manager = self.notify_socket()
        self.start_bot(wait=False, env=self.env(NOTIFY_SOCKET=path))
        self.wait_running(timeout=20)
        identify = self.standin.find("frames", {"dir": "recv", "op": 2})[0]
        self.assertGreaterEqual(identify["time"] - spent_at, 1.95)
        self.assertEqual(self.standin.find("frames", {"dir": "over_budget"}), [])
        asked = [r for r in self.standin.api_requests() if r["path"] == "gateway/bot"]
        self.assertLess(asked[0]["time"], spent_at + 1.0)  # it asked, then waited
        m = self.bot.wait_output(LOG_PREFIX + CLIENT_LINE + WAITING + "$")
        self.assertIn(m.group(1), ("1", "2"))
        self.assertIn("STATUS=Waiting %s s for Discord's daily identify limit" % m.group(1),
                      self.statuses(manager))

    def test_a_closing_ends_the_wait_at_once(self):
        self.start_bot()
        self.standin.config(session_start_remaining=0, session_start_reset_after=60000)
        self.standin.op(9, False)
        self.bot.wait_output(LOG_PREFIX + CLIENT_LINE + WAITING + "$",
                             timeout=10)
        stopped = time.monotonic()
        self.bot.signal(signal.SIGTERM)
        self.assertEqual(self.bot.wait_exit(10), 0)
        self.assertLess(time.monotonic() - stopped, 5)
        self.assertEqual(len(self.standin.find("frames", {"dir": "recv", "op": 2})), 1)


if __name__ == "__main__":
    unittest.main()
