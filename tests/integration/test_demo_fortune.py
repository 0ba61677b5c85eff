"""The demo fortune that scripts/try puts first on the bot's PATH: every fortune file the bot
can ask for has a sample, and its line comes back as the reply."""

import os
import unittest

import harness

DEMO = os.path.join(harness.SOURCE_DIR, "tests", "stand-in", "demo-fortune")


def sample(name):
    with open(os.path.join(DEMO, "samples", name)) as f:
        return f.read().splitlines()


class DemoFortune(harness.BotTestCase):
    def test_each_file_answers_with_one_of_its_samples(self):
        env = self.env()
        env["PATH"] = DEMO + ":" + env["PATH"]
        self.start_bot(env=env)
        # (message, the sample it must come from)
        cases = [("t!fortune", "fortunes")] + [
            ("t!fortune " + k, k) for k in ("quaz", "troll", "vdk", "bullshit", "moxle", "zib")]
        for content, name in cases:
            with self.subTest(content=content):
                mark = self.standin.mark("messages")
                self.standin.message(content)
                reply = self.standin.wait_post(self.standin.general_id, since=mark)[0]
                self.assertTrue(reply.startswith("```\n") and reply.endswith("\n```\n"), reply)
                self.assertIn(reply[4:-5], sample(name))
        self.assertNotIn("Error calling fortune", self.bot.stdout())


if __name__ == "__main__":
    unittest.main()
