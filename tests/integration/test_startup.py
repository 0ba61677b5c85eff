"""Start-up: banner, token from DG_TOKEN or -t, command-line errors, refused logins."""

import re
import signal
import socket
import unittest

import harness
from harness import LOG_PREFIX, TOKEN

# After the feet: three blanks, the version left-justified in 16 characters, a backslash and a slash.
VERSION_TAIL = "   " + harness.version().ljust(16) + "\\/"
MISSING_TOKEN = "You must provide a Discord authentication token."


class BannerAndFlags(harness.BotTestCase):
    def run_bot(self, args, token):
        bot = self.start_bot(args, wait=False, env=self.env(token=token))
        status = bot.wait_exit(10)
        return status, bot.stdout(), bot.stderr()

    def assertBanner(self, stdout):
        lines = stdout.split("\n")
        self.assertGreaterEqual(len(lines), 17, stdout)
        self.assertEqual(lines[0], " ")
        for n in range(2, 7):
            self.assertRegex(lines[n - 1], r"^ +\S", "line %d" % n)
            self.assertNotIn("\t", lines[n - 1], "line %d" % n)
        for n in range(7, 17):
            self.assertRegex(lines[n - 1], r"^\t +", "line %d" % n)
        self.assertTrue(lines[15].endswith(VERSION_TAIL), repr(lines[15]))
        self.assertEqual(lines[16], "")

    def assertNothingReachedDiscord(self):
        self.assertEqual(self.standin.log("requests"), [])
        self.assertEqual(self.standin.log("connections"), [])

    def test_missing_token_ends_with_status_0(self):
        # (arguments, DG_TOKEN): every way of ending up without a token.
        cases = [
            ((), None),
            ((), ""),
            (("-t", ""), None),
            (("--t=",), None),
            (("word", "-t", TOKEN), None),
            (("--", "-t", TOKEN), None),
        ]
        for args, token in cases:
            with self.subTest(args=args, token=token):
                status, out, err = self.run_bot(args, token)
                self.assertEqual(status, 0)
                self.assertBanner(out)
                self.assertRegex(err, "^" + LOG_PREFIX + re.escape(MISSING_TOKEN) + "\n$")
        self.assertNothingReachedDiscord()

    def test_command_line_errors_end_with_status_2(self):
        exe = harness.binary()
        usage_t = "Usage of %s:\n  -t string\n    \tDiscord Authentication Token\n" % exe
        usage_none = "Usage of %s:\n" % exe
        cases = [
            # (arguments, DG_TOKEN, exact standard error)
            (("-t", "x"), TOKEN, "flag provided but not defined: -t\n" + usage_none),
            (("-h",), None, usage_t),
            (("--help",), None, usage_t),
            (("-h",), TOKEN, usage_none),
            (("-t",), None, "flag needs an argument: -t\n" + usage_t),
            (("-x",), None, "flag provided but not defined: -x\n" + usage_t),
            (("---t", "x"), None, "bad flag syntax: ---t\n" + usage_t),
        ]
        for args, token, want in cases:
            with self.subTest(args=args, token=token):
                status, out, err = self.run_bot(args, token)
                self.assertEqual(status, 2)
                self.assertBanner(out)
                self.assertEqual(err, want)
        self.assertNothingReachedDiscord()


class TokenSources(harness.BotTestCase):
    def test_flag_token_is_used_when_DG_TOKEN_is_empty(self):
        self.start_bot(("-t", TOKEN), env=self.env(token=""))
        me = self.standin.find("requests", {"path": "users/@me"})
        self.assertEqual([r["headers"]["authorization"] for r in me], [TOKEN])

    def test_DG_TOKEN_is_used_and_further_words_are_ignored(self):
        bot = self.start_bot(("hello", "-t", "other"))
        identify = self.standin.find("frames", {"dir": "recv", "op": 2})
        self.assertEqual(identify[0]["frame"]["d"]["token"], TOKEN)
        self.assertTrue(bot.running())


class EarlySignal(harness.BotTestCase):
    def test_signal_before_running_ends_the_process_at_once(self):
        # The user fetch is held back, so the signal arrives during start-up.
        self.standin.script("users/@me", [{"delay": 5, "pass": True}], method="GET")
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig):
                mark = self.standin.mark("requests")
                bot = self.start_bot(wait=False)
                self.standin.wait("requests", {"path": "users/@me"}, since=mark)
                out = bot.stdout()
                bot.signal(sig)
                self.assertEqual(bot.wait_exit(3), -sig)
                self.assertEqual(bot.stdout(), out)
                self.assertEqual(bot.stderr(), "")
                self.standin.script("users/@me", [{"delay": 5, "pass": True}], method="GET")
        self.assertEqual(self.standin.log("connections"), [])


class RefusedLogins(harness.BotTestCase):
    def test_refused_token_fails_user_fetch_then_opening(self):
        bot = self.start_bot(wait=False, env=self.env(token="Bot wrong-token"))
        self.assertEqual(bot.wait_exit(15), 1)
        err = bot.stderr().splitlines()
        body = '{"message": "401: Unauthorized", "code": 0}'
        self.assertEqual(len(err), 2, err)
        self.assertRegex(err[0], "^" + LOG_PREFIX + re.escape(
            "error fetching user information, HTTP 401 Unauthorized, " + body) + "$")
        self.assertRegex(err[1], "^" + LOG_PREFIX + "error opening connection to Discord, .+")
        # The identify carried the refused token and the gateway closed with 4004.
        identify = self.standin.find("frames", {"dir": "recv", "op": 2})
        self.assertEqual(identify[0]["frame"]["d"]["token"], "Bot wrong-token")
        conns = self.standin.log("connections")
        self.assertEqual(len(conns), 1)
        self.assertEqual(conns[0].get("server_close_code"), 4004)

    def test_gateway_that_starts_wrongly_fails_the_opening(self):
        # (stand-in settings, the error text after "error opening connection to Discord, ")
        cases = [
            ({"first_frame": {"op": 11, "s": None, "t": None, "d": None}},
             re.escape("expecting Op 10, got Op 11 instead")),
            ({"first_frame": {"op": 10, "s": None, "t": None, "d": "not a hello"}}, ".+"),
            ({"refuse_gateway": 1}, ".+"),
        ]
        for settings, error in cases:
            with self.subTest(settings=settings):
                self.standin.config(**settings)
                conns = self.standin.mark("connections")
                bot = self.start_bot(wait=False)
                self.assertEqual(bot.wait_exit(15), 1)
                err = bot.stderr().splitlines()
                self.assertEqual(len(err), 1, err)
                self.assertRegex(err[0], "^" + LOG_PREFIX + "error opening connection to Discord, "
                                 + error + "$")
                # A connection that was made is not left open.
                for conn in self.standin.log("connections")[conns:]:
                    self.standin.wait("connections", {"conn": conn["conn"], "ended": True})
                self.standin.config(first_frame=None, refuse_gateway=0)

    def test_unreachable_api_fails_with_status_1(self):
        with socket.socket() as s:  # a port that nothing listens on
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        env = self.env(DG_API_BASE="http://127.0.0.1:%d/api/v6/" % port)
        bot = self.start_bot(wait=False, env=env)
        self.assertEqual(bot.wait_exit(30), 1)
        err = bot.stderr().splitlines()
        self.assertEqual(len(err), 2, err)
        self.assertRegex(err[0], "^" + LOG_PREFIX + "error fetching user information, .+")
        self.assertRegex(err[1], "^" + LOG_PREFIX + "error opening connection to Discord, .+")


if __name__ == "__main__":
    unittest.main()
