"""The live connection: what the bot sends to log in, its status, heartbeats, and shutdown."""

import os
import signal
import time
import unittest

import harness
from harness import LOG_PREFIX, TOKEN

STATUS = {"since": None, "game": {"name": "with #pel-q", "type": 0, "timestamps": {}, "assets": {}},
          "afk": False, "status": "online"}
STATUS_V10 = {"since": None, "activities": [{"name": "with #pel-q", "type": 0}], "status": "online",
              "afk": False}
# Guilds, guild messages, direct messages, message content.
INTENTS_V10 = 1 + 512 + 4096 + 32768


@harness.over_api_versions
class Login(harness.BotTestCase):
    def test_requests_and_frames_of_a_login(self):
        bot = self.start_bot()
        # REST: the user fetch, then the gateway address (in v10 with the identify budget), each
        # with the bot's three headers.
        api = self.standin.api_requests()
        self.assertEqual([(r["method"], r["path"]) for r in api[:2]],
                         [("GET", "users/@me"), ("GET", self.per_version(v6="gateway", v10="gateway/bot"))])
        for r in api:
            self.assertEqual(r["version"], self.API_VERSION)
            self.assertEqual(r["headers"].get("authorization"), TOKEN)
            self.assertEqual(r["headers"].get("content-type"), "application/json")
            self.assertRegex(r["headers"].get("user-agent", ""), r"^DiscordBot \(\S+.*\)$")
        # The WebSocket request.
        conn = self.standin.log("connections")[0]
        self.assertEqual(conn["path"], "/gateway/")
        stream = "" if harness.GATEWAY_COMPRESSION is None else "&compress=" + harness.GATEWAY_COMPRESSION
        self.assertEqual(conn["query_string"], "v=%s&encoding=json%s" % (self.API_VERSION, stream))
        self.assertEqual(conn["headers"].get("accept-encoding"), "zlib")
        # The identify, exactly.
        identify = self.standin.find("frames", {"dir": "recv", "op": 2})
        self.assertEqual(len(identify), 1)
        d = identify[0]["frame"]["d"]
        props = d.get("properties", {})
        browser = props.get(self.per_version(v6="$browser", v10="browser"))
        self.assertTrue(isinstance(browser, str) and browser)
        # A connection compressed as one stream asks for no compression of its frames.
        self.assertEqual(d.pop("compress", None), True if harness.GATEWAY_COMPRESSION is None else None)
        self.assertEqual(d, self.per_version(
            v6={"token": TOKEN, "large_threshold": 250,
                "properties": {"$os": "linux", "$browser": browser, "$device": "", "$referer": "",
                               "$referring_domain": ""}},
            v10={"token": TOKEN, "large_threshold": 250, "intents": INTENTS_V10,
                 "properties": {"os": "linux", "browser": browser, "device": browser}}))
        # The status, once, exactly; the gateway took it (it closes on a form it refuses).
        status = self.standin.find("frames", {"dir": "recv", "op": 3})
        self.assertEqual([f["frame"]["d"] for f in status], [self.per_version(v6=STATUS, v10=STATUS_V10)])
        time.sleep(0.2)
        self.assertIsNone(self.standin.log("connections")[0].get("server_close_code"))
        # The log line names the bot's own PID.
        m = bot.wait_output(LOG_PREFIX + r"Now running on PID (\d+)\. Press CTRL-C to exit\.$")
        self.assertEqual(int(m.group(1)), bot.pid)
        self.assertEqual(bot.stderr().count("\n"), 1, bot.stderr())

    def test_frames_are_understood_in_every_encoding(self):
        # auto: zlib binary frames after the identify; text: JSON text only; zlib: all binary.
        for encoding in ("text", "zlib", "auto"):
            with self.subTest(encoding=encoding):
                self.standin.config(encoding=encoding)
                mark = self.standin.mark("messages")
                bot = self.start_bot()
                self.standin.message("t!about")
                self.assertEqual(len(self.standin.wait_post(since=mark)), 1)
                bot.kill()


class Heartbeats(harness.BotTestCase):
    STANDIN_ARGS = ("--heartbeat-ms", "300", "--channels", "3")

    def test_heartbeats_carry_the_last_sequence_number(self):
        self.start_bot()
        first = self.standin.wait_frame({"dir": "recv", "op": 1})[0]
        self.assertIn(first["frame"]["d"], (1, 2))  # READY is 1, GUILD_CREATE 2
        self.standin.message("t!helpme")  # matches nothing: no reply, only a new sequence number
        sent = self.standin.find("frames", {"dir": "sent", "t": "MESSAGE_CREATE"})[-1]["frame"]["s"]
        self.standin.wait_frame({"dir": "recv", "op": 1, "frame.d": sent}, timeout=5)

    def test_heartbeat_requested_by_discord_is_sent_at_once(self):
        self.standin.config(heartbeat_interval=60000)
        self.start_bot()
        self.standin.wait_frame({"dir": "recv", "op": 1})
        mark = self.standin.mark("frames")
        self.standin.op(1)
        beat = self.standin.wait_frame({"dir": "recv", "op": 1}, since=mark, timeout=5)[0]
        self.assertEqual(beat["frame"]["d"], 2)


class Shutdown(harness.BotTestCase):
    def test_stop_signal_closes_with_1000_and_a_pause(self):
        # (first signal, second signal during the closing pause or None)
        for first, second in ((signal.SIGTERM, None), (signal.SIGINT, None),
                              (signal.SIGTERM, signal.SIGINT)):
            with self.subTest(first=first, second=second):
                conns = self.standin.mark("connections")
                bot = self.start_bot()
                out, err = bot.stdout(), bot.stderr()
                t0 = time.monotonic()
                bot.signal(first)
                frame = self.standin.wait_frame({"dir": "recv", "close": 1000, "conn": conns})
                if second is not None:
                    time.sleep(0.2)
                    bot.signal(second)
                self.assertEqual(bot.wait_exit(10), 0)
                # The close frame comes first, the process ends after the pause (~1 s).
                self.assertGreaterEqual(time.monotonic() - t0, 0.9)
                self.assertTrue(frame)
                self.assertEqual((bot.stdout(), bot.stderr()), (out, err))
                self.assertEqual(self.standin.log("connections")[conns]["close_code"], 1000)


    def test_stop_does_not_wait_for_a_running_command(self):
        started = os.path.join(self.tmp, "fortune-started")
        self.fake_program("fortune", 'touch "%s"\nsleep 30\n' % started)
        bot = self.start_bot()
        self.standin.message("t!fortune")
        deadline = time.monotonic() + 10
        while not os.path.exists(started) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(started))
        bot.signal(signal.SIGTERM)
        self.assertEqual(bot.wait_exit(5), 0)
        self.assertEqual(self.standin.posts(), [])


if __name__ == "__main__":
    unittest.main()
