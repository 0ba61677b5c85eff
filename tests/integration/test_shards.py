"""Shards as processes: DG_SHARD=ID/COUNT names the bot's shard in its identify."""

import os
import re
import unittest

import harness
from harness import LOG_PREFIX, TOKEN

RUNNING = LOG_PREFIX + r"Now running on PID \d+\. Press CTRL-C to exit\.$"


class Shards(harness.BotTestCase):
    def identifies(self, count=1, since=0):
        frames = self.standin.wait_frame({"dir": "recv", "op": 2}, since=since, count=count)
        return [f["frame"]["d"] for f in frames]

    def test_each_process_identifies_as_its_shard(self):
        # Two processes of one bot, each in a working directory of its own, as two service
        # instances would run.
        bots = []
        for shard in ("0/2", "1/2"):
            cwd = os.path.join(self.tmp, "shard-" + shard[0])
            os.makedirs(os.path.join(cwd, "cfg"))
            bots.append(self.start_bot(wait=False, cwd=cwd, env=self.env(DG_SHARD=shard)))
        for bot in bots:
            bot.wait_output(RUNNING, timeout=15)
            self.assertTrue(bot.running())
        identifies = self.identifies(count=2)
        self.assertEqual(sorted(d.get("shard") for d in identifies), [[0, 2], [1, 2]])
        # Apart from the shard, each is the identify of an unsharded bot.
        for d in identifies:
            self.assertEqual(d["token"], TOKEN)
            self.assertEqual((d["large_threshold"], d["compress"]), (250, True))
            self.assertEqual(list(d), ["token", "properties", "large_threshold", "compress", "shard"])
        # Both sessions are live: each got its READY, and neither connection was closed.
        conns = self.standin.log("connections")
        self.assertEqual(len(conns), 2)
        for conn in conns:
            self.assertIsNone(conn.get("server_close_code"), conn)

    def test_one_shard_or_none_sends_no_shard(self):
        # (DG_SHARD): unset and empty are the same; "0/1" is the default said out loud.
        for shard in (None, "", "0/1"):
            with self.subTest(shard=shard):
                mark = self.standin.mark("frames")
                bot = self.start_bot(env=self.env(DG_SHARD=shard) if shard is not None else self.env())
                d = self.identifies(since=mark)[0]
                self.assertNotIn("shard", d)
                self.assertEqual(list(d), ["token", "properties", "large_threshold", "compress"])
                bot.kill()

    def test_malformed_shard_ends_start_up_before_any_request(self):
        # (DG_SHARD, the reason after "error reading DG_SHARD, ")
        form = "want ID/COUNT, two decimal numbers, got "
        cases = [
            ("1", form + '"1"'),
            ("a/2", form + '"a/2"'),
            ("1/2/3", form + '"1/2/3"'),
            ("-1/2", form + '"-1/2"'),
            (" 0/2", form + '" 0/2"'),
            ("2/2", "the shard ID 2 is not below the shard count 2"),
            ("0/0", "the shard count is 0"),
            ("0/99999999999", '"99999999999" is too large'),
        ]
        for shard, reason in cases:
            with self.subTest(shard=shard):
                bot = self.start_bot(wait=False, env=self.env(DG_SHARD=shard))
                self.assertEqual(bot.wait_exit(10), 2)
                self.assertIn(harness.version(), bot.stdout())  # the banner came first
                self.assertRegex(bot.stderr(), "^" + LOG_PREFIX + re.escape(
                    "error reading DG_SHARD, " + reason) + "\n$")
        # Also without a token: the setting is checked before the token is looked for.
        bot = self.start_bot(wait=False, env=self.env(token=None, DG_SHARD="x"))
        self.assertEqual(bot.wait_exit(10), 2)
        self.assertEqual(self.standin.log("requests"), [])
        self.assertEqual(self.standin.log("connections"), [])


if __name__ == "__main__":
    unittest.main()
