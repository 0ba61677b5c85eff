"""DG_API_VERSION: what each value makes the bot send, what a bad one does, and version 10's
refusals that no reconnection mends."""

import asyncio
import json
import re
import time
import unittest
import urllib.error
import urllib.request

import aiohttp

import harness
from harness import LOG_PREFIX, TOKEN


class Setting(harness.BotTestCase):
    def login(self, env):
        """The bot's REST versions, gateway query, identify and status of one start-up."""
        marks = {log: self.standin.mark(log) for log in ("requests", "connections", "frames")}
        bot = self.start_bot(env=env)
        frames = marks["frames"]
        login = {
            "rest": sorted({r["version"] for r in self.standin.api_requests(marks["requests"])}),
            "query": self.standin.log("connections", marks["connections"])[0]["query_string"],
            "identify": self.standin.find("frames", {"dir": "recv", "op": 2}, frames)[0]["frame"],
            "status": self.standin.find("frames", {"dir": "recv", "op": 3}, frames)[0]["frame"],
        }
        bot.kill()
        return login

    def test_six_said_out_loud_or_empty_is_the_default(self):
        unset = self.login(self.env())
        self.assertEqual((unset["rest"], unset["query"]), (["6"], "v=6&encoding=json"))
        self.assertIn("game", unset["status"]["d"])
        self.assertNotIn("intents", unset["identify"]["d"])
        for value in ("", "6"):
            with self.subTest(value=value):
                self.assertEqual(self.login(self.env(DG_API_VERSION=value)), unset)

    def test_malformed_version_ends_start_up_before_any_request(self):
        for value in ("7", "8", "x", "10 ", " 10", "v10", "06"):
            with self.subTest(value=value):
                bot = self.start_bot(wait=False, env=self.env(DG_API_VERSION=value))
                self.assertEqual(bot.wait_exit(10), 2)
                self.assertIn(harness.version(), bot.stdout())  # the banner came first
                self.assertRegex(bot.stderr(), "^" + LOG_PREFIX + re.escape(
                    'error reading DG_API_VERSION, want 6 or 10, got "%s"' % value) + "\n$")
        # Also without a token: the setting is checked before the token is looked for.
        bot = self.start_bot(wait=False, env=self.env(token=None, DG_API_VERSION="7"))
        self.assertEqual(bot.wait_exit(10), 2)
        self.assertEqual(self.standin.log("requests"), [])
        self.assertEqual(self.standin.log("connections"), [])


class VersionTen(harness.BotTestCase):
    API_VERSION = "10"

    def test_message_content_not_granted_ends_the_bot(self):
        # The bot's page in the portal leaves Message Content off: Discord closes with 4014.
        self.standin.config(granted_intents=0)
        bot = self.start_bot(wait=False)
        self.assertEqual(bot.wait_exit(15), 1)
        err = bot.stderr()
        self.assertRegex(err, "^" + LOG_PREFIX + re.escape(
            "error opening connection to Discord, closed by Discord with 4014 Disallowed intent(s). Switch "
            "Message Content Intent on in the developer portal, or set DG_MESSAGE_CONTENT=off to run without it.")
            + "\n$")
        self.assertEqual(len(self.standin.log("connections")), 1)

    def test_message_content_withdrawn_while_running_ends_the_bot(self):
        bot = self.start_bot()
        self.standin.config(granted_intents=0)
        self.standin.close(4014, "Disallowed intent(s).")
        self.assertEqual(bot.wait_exit(15), 1)
        bot.wait_output(LOG_PREFIX + r"\[\w+0\] \S+:\d+:\S+\(\) " + re.escape(
            "error reconnecting to gateway, closed by Discord with 4014 Disallowed intent(s). Switch Message "
            "Content Intent on in the developer portal, or set DG_MESSAGE_CONTENT=off to run without it.") + "$")
        # No further attempt: Discord would refuse each alike.
        time.sleep(0.3)
        self.assertEqual(len(self.standin.log("connections")), 1)

    def test_records_with_members_version_6_did_not_have_are_read(self):
        self.start_bot()
        mark = self.standin.mark("messages")
        self.standin.message("<@%s> about" % self.standin.bot_id, mentions=["bot"])
        self.assertEqual(self.standin.wait_post(since=mark)[0].count("\n"), 5)
        sent = self.standin.find("frames", {"dir": "sent", "t": "MESSAGE_CREATE"})[-1]["frame"]["d"]
        self.assertIn("components", sent)  # the stand-in did send version 10's form
        self.assertEqual(self.bot.stderr().count("\n"), 1, self.bot.stderr())


class StandInSpeaksBoth(harness.BotTestCase):
    """The stand-in's own side of the versions, which the tests above rely on."""

    def identify_then(self, version, identify, then=None):
        """Connects to the stand-in's gateway in `version`, identifies with `identify` (then
        sends `then`, if any) and gives the close code it ends with (None: still open)."""
        async def run():
            url = "ws://127.0.0.1:%d/gateway/?v=%s&encoding=json" % (self.standin.port, version)
            async with aiohttp.ClientSession() as session:
                async with session.ws_connect(url) as ws:
                    await ws.receive()  # the hello
                    await ws.send_str(json.dumps({"op": 2, "d": identify}))
                    if then is not None:
                        await ws.receive()  # READY
                        await ws.send_str(json.dumps(then))
                    try:
                        while (await ws.receive(timeout=1)).type not in (
                                aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED):
                            pass
                    except asyncio.TimeoutError:
                        return None
                    return ws.close_code
        return asyncio.run(run())

    def test_refusals_per_version(self):
        v6 = {"token": TOKEN, "properties": {"$os": "linux"}}
        v10 = {"token": TOKEN, "properties": {"os": "linux"}, "intents": 37377}
        game = {"op": 3, "d": {"since": None, "game": {"name": "x", "type": 0}, "afk": False,
                               "status": "online"}}
        activities = {"op": 3, "d": {"since": None, "activities": [{"name": "x", "type": 0}],
                                     "status": "online", "afk": False}}
        cases = [  # (version, identify, then, close code)
            ("6", v6, game, None),
            ("10", v10, activities, None),
            ("10", v10, game, 4002),
            ("10", v6, None, 4013),
            ("10", dict(v10, intents="37377"), None, 4013),
            ("10", dict(v10, intents=1 << 30), None, 4013),
            ("10", dict(v10, intents=1 << 1), None, None),  # privileged, and granted
        ]
        for version, identify, then, code in cases:
            with self.subTest(version=version, identify=identify, then=then):
                self.assertEqual(self.identify_then(version, identify, then), code)
        self.standin.config(granted_intents=1 << 1)
        self.assertEqual(self.identify_then("10", v10, None), 4014)
        self.assertIsNone(self.identify_then("10", dict(v10, intents=1 | 2), None))

    def test_rate_limit_units_per_version(self):
        for version, retry_after in (("6", 1500), ("10", 1.5)):
            with self.subTest(version=version):
                self.standin.script("users/@me", [{"status": 429, "retry_after": 1500}])
                request = urllib.request.Request("%s/api/v%s/users/@me" % (self.standin.base, version),
                                                 headers={"Authorization": TOKEN})
                with self.assertRaises(urllib.error.HTTPError) as refused:
                    harness._opener.open(request, timeout=10)
                self.assertEqual(refused.exception.code, 429)
                self.assertEqual(refused.exception.headers["Retry-After"], "2")
                self.assertEqual(json.loads(refused.exception.read())["retry_after"], retry_after)


if __name__ == "__main__":
    unittest.main()
