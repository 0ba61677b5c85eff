"""The chat prompt of scripts/try (tests/stand-in/chat.py) without a terminal: its commands, its
refusals, and that a line shown while the user types is followed by one prompt, never two."""

import io
import os
import sys
import time
import unittest
from types import SimpleNamespace

import harness

sys.path.insert(0, os.path.dirname(harness.STANDIN))
import chat  # noqa: E402
from world import World  # noqa: E402


def make_chat(channels=4):
    world = World(channels=channels)
    parts = SimpleNamespace(world=world, settings=None, journal=None, gateway=None, rest=None,
                            control=None)
    c = chat.Chat(parts, port=1, stop=None)
    c.out = io.StringIO()
    c.posted = []
    c._post = lambda content, mentions: c.posted.append((c.channel_id, content, len(mentions)))
    return c


class Commands(unittest.TestCase):
    def test_each_line(self):
        # (line, channel after it: None for unchanged, what it shows, what it posts)
        general, dm = "400000000000000001", World().dm_channel["id"]
        cases = [
            ("/dm", dm, "", []),
            ("/guild", general, "", []),
            ("/guild 3", "400000000000000004", "", []),
            ("/guild 4", None, "the guild has no channel 4: its channels are 0 to 3\n", []),
            ("/guild 99", None, "the guild has no channel 99: its channels are 0 to 3\n", []),
            ("/guild abc", None, "/guild takes a channel number, 0 to 3; 'abc' is none\n", []),
            ("/guild -1", None, "/guild takes a channel number, 0 to 3; '-1' is none\n", []),
            ("/group", None, "unknown command /group, not sent; /help lists the commands\n", []),
            ("/foo bar", None, "unknown command /foo, not sent; /help lists the commands\n", []),
            ("/where", None, "#general, channel 0 of the guild (ID %s)\n" % general, []),
            ("t!help", None, "", [(general, "t!help", 0)]),
            ("   ", None, "", []),
            ("/mention fortune", None, "", [(general, "<@%s> fortune" % World().bot["id"], 1)]),
            ("@tovrin about", None, "", [(general, "<@%s> about" % World().bot["id"], 1)]),
            ("hi @tovrin, about", None, "", [(general, "hi <@%s>, about" % World().bot["id"], 1)]),
            ("@tovrins about", None, "", [(general, "@tovrins about", 0)]),
            ("mail@tovrin about", None, "", [(general, "mail@tovrin about", 0)]),
        ]
        for line, channel, shown, posted in cases:
            with self.subTest(line=line):
                c = make_chat()
                before = c.channel_id
                self.assertTrue(c._command(line.strip(), line))
                self.assertEqual(c.channel_id, channel or before)
                self.assertEqual(c.out.getvalue(), shown)
                self.assertEqual(c.posted, posted)

    def test_quit_ends_the_prompt(self):
        self.assertFalse(make_chat()._command("/quit", "/quit"))

    def test_where_in_the_direct_messages(self):
        c = make_chat()
        c._command("/dm", "/dm")
        c._command("/where", "/where")
        self.assertEqual(c.out.getvalue(), "the direct-message channel with tovrin (ID %s)\n"
                         % c.world.dm_channel["id"])

    def test_help_lists_no_group_dm(self):
        c = make_chat()
        c._command("/help", "/help")
        listing = c.out.getvalue()
        for command in ("/dm", "/guild", "/mention", "/where", "/help", "/quit"):
            self.assertIn("  " + command, listing)
        self.assertNotIn("/group", listing)


class Output(unittest.TestCase):
    def test_one_prompt_below_a_line_shown_while_reading(self):
        c = make_chat()
        c.reading = True
        c.say("* the bot identified and is online")
        text = c.out.getvalue()
        self.assertEqual(text.count(c.prompt()), 1, repr(text))
        self.assertTrue(text.endswith("online\n" + c.prompt() + (chat.readline.get_line_buffer()
                                                                 if chat.readline else "")))

    def test_no_prompt_when_not_reading(self):
        # A command's answer, or anything after /quit: the prompt comes from input() alone.
        c = make_chat()
        c.say("channel 1")
        self.assertEqual(c.out.getvalue(), "channel 1\n")

    def test_bot_lines_keep_their_columns(self):
        # The banner's tab-indented lines stay where a terminal shows them beside its
        # blank-indented ones: every column moves right by the prefix alone.
        import tempfile
        import threading
        ears, face = "              /\\   /\\", "\t    |  o   o  |"
        with tempfile.NamedTemporaryFile("w", suffix=".log") as log:
            log.write(ears + "\n" + face + "\n")
            log.flush()
            c = make_chat()
            c.bot_log = log.name
            c.loop = SimpleNamespace(call_soon_threadsafe=lambda f, *args: f(*args))
            tail = threading.Thread(target=c._tail)
            tail.start()
            deadline = time.monotonic() + 5
            while c.out.getvalue().count("\n") < 2 and time.monotonic() < deadline:
                time.sleep(0.05)
            c.stop()
            tail.join(5)
        lines = c.out.getvalue().splitlines()
        self.assertEqual(lines, [chat.BOT_PREFIX + ears, chat.BOT_PREFIX + " " * 12 + "|  o   o  |"])
        self.assertEqual(lines[0].index("/", len(chat.BOT_PREFIX)), len(chat.BOT_PREFIX) + 14)
        self.assertEqual(lines[1].index("|", len(chat.BOT_PREFIX)), len(chat.BOT_PREFIX) + 12)

if __name__ == "__main__":
    unittest.main()


class SlashCommands(unittest.TestCase):
    """//NAME [WORD] runs a slash command; its answer shows as the bot's reply."""

    def make(self, version="10"):
        import asyncio
        import threading
        from interactions import Interactions
        from settings import Settings
        c = make_chat()
        dispatched = []

        class Gateway:
            current_session = SimpleNamespace(version=version)

            async def dispatch(self, name, payload):
                dispatched.append((name, payload))

        c.gateway = Gateway()
        c.rest = SimpleNamespace(interactions=Interactions(c.world, Settings(), None, c.gateway))
        c.loop = asyncio.new_event_loop()
        thread = threading.Thread(target=c.loop.run_forever, daemon=True)
        thread.start()

        def stop():
            c.loop.call_soon_threadsafe(c.loop.stop)
            thread.join(5)
            c.loop.close()
        self.addCleanup(stop)
        return c, dispatched

    def settle(self, c):
        import asyncio
        asyncio.run_coroutine_threadsafe(asyncio.sleep(0), c.loop).result(5)

    def test_the_command_and_its_word_go_out_as_an_interaction(self):
        cases = [("//fortune quaz", "fortune", [{"name": "file", "type": 3, "value": "quaz"}]),
                 ("//fortune", "fortune", None), ("//about", "about", None), ("//help me", "help", None)]
        for line, name, options in cases:
            with self.subTest(line=line):
                c, dispatched = self.make()
                self.assertTrue(c._command(line, line))
                self.settle(c)
                self.assertEqual(len(dispatched), 1)
                event, payload = dispatched[0]
                self.assertEqual((event, payload["data"]["name"], payload["data"].get("options")),
                                 ("INTERACTION_CREATE", name, options))
                self.assertEqual(c.posted, [])

    def test_the_prompts_own_commands_stay_its_own(self):
        c, dispatched = self.make()
        self.assertTrue(c._command("/help", "/help"))
        self.assertFalse(c._command("/quit", "/quit"))
        self.settle(c)
        self.assertEqual(dispatched, [])

    def test_version_6_says_what_to_do(self):
        c, dispatched = self.make(version="6")
        c._command("//about", "//about")
        self.settle(c)
        self.assertEqual(dispatched, [])
        self.assertEqual(c.out.getvalue(), "* slash commands need version 10: run scripts/try with DG_API_VERSION=10\n")

    def test_answers_show_as_the_bots(self):
        c, _ = self.make()
        interaction = c.rest.interactions.create("fortune")
        base = {"interaction_id": interaction.id, "name": "fortune"}
        c._on_answer(dict(base, kind="callback", type=5, content=None))
        c._on_answer(dict(base, kind="edit", content="```\nA fortune.\n```\n"))
        c._on_answer(dict(base, kind="callback", type=4, content="no such command", flags=64))
        c._on_answer(dict(base, kind="refused", status=404, late=True))
        self.assertEqual(c.out.getvalue().splitlines(), [
            "tovrin [#general] /fortune: is thinking...",
            "tovrin [#general] /fortune:", "    ```", "    A fortune.", "    ```",
            "tovrin [#general] /fortune (only you can see this):", "    no such command",
            "* tovrin [#general] /fortune: the answer was refused (HTTP 404, too late)",
        ])
