"""Version 10's application commands and the bot without the message content intent: what it
registers, how each slash command is answered, and what DG_APP_COMMANDS and DG_MESSAGE_CONTENT do."""

import re
import signal
import time

import harness
from harness import LOG_PREFIX

APPLICATION_ID = "900000000000000009"
COMMANDS_PATH = "applications/%s/commands" % APPLICATION_ID
BONUS = ["quaz", "troll", "vdk", "bullshit", "moxle", "zib"]
COMMAND_SET = [
    {"type": 1, "name": "help", "description": "Display this message."},
    {"type": 1, "name": "fortune",
     "description": "Display fortunes. Bonus files are (quaz troll vdk bullshit moxle zib).",
     "options": [{"type": 3, "name": "file",
                  "description": "A bonus file to draw from; without it, the main fortune file.",
                  "choices": [{"name": w, "value": w} for w in BONUS]}]},
    {"type": 1, "name": "dump", "description": "Dump config to file."},
    {"type": 1, "name": "about", "description": "General information about the bot."},
]
SLASH_HELP = (
    "\n*Type / and pick a command from the list; the text commands work too.*\n```autoit\n"
    "/about          # General information about the bot.\n"
    "/help           # Display this message.\n"
    "/dump           # Dump config to file.\n"
    "/fortune [file] # Display fortunes. Bonus files are (quaz troll vdk bullshit moxle zib).\n"
    "```\n")
# The deadline Discord gives a callback.
DEADLINE = 3.0
INTENTS = 37377
INTENTS_WITHOUT_CONTENT = 4609


class SlashTestCase(harness.BotTestCase):
    API_VERSION = "10"

    def command_requests(self, since=0):
        return [(r["method"], r["path"]) for r in self.standin.api_requests(since)
                if r["path"].startswith("applications/")]

    def ask(self, content, channel_id=None, mentions=()):
        channel_id = channel_id or self.standin.general_id
        mark = self.standin.mark("messages")
        self.standin.message(content, channel_id, mentions=mentions)
        return self.standin.wait_post(channel_id, since=mark)[0]

    def slash(self, name, options=None, channel_id=None, user="human"):
        """Runs `name` and gives back (the callback, the edit or None, the interaction)."""
        mark = self.standin.mark("interactions")
        interaction = self.standin.interaction(name, options, channel_id, user)
        answer = self.standin.wait_answer(interaction, since=mark)
        edit = None
        if answer["type"] == 5:
            edit = self.standin.wait_answer(interaction, "edit", since=mark)
        return answer, edit, interaction


class Registration(SlashTestCase):
    def test_first_start_writes_the_set_and_a_restart_only_reads_it(self):
        self.start_bot()
        self.assertEqual(self.command_requests(), [("GET", COMMANDS_PATH), ("PUT", COMMANDS_PATH)])
        put = [r for r in self.standin.api_requests() if r["method"] == "PUT"][0]
        self.assertEqual(put["json"], COMMAND_SET)
        self.assertEqual(put["status"], 200)
        self.bot.signal(signal.SIGTERM)
        self.assertEqual(self.bot.wait_exit(), 0)

        mark = self.standin.mark("requests")
        self.start_bot()
        self.assertOnlySentinelRequest(mark, before=[("GET", "users/@me"), ("GET", "gateway/bot"),
                                                     ("GET", COMMANDS_PATH)])

    def test_a_changed_set_is_written_again(self):
        stale = [dict(c) for c in COMMAND_SET]
        stale[3]["description"] = "Who I am."
        self.standin.post("commands", {"commands": stale})
        self.start_bot()
        self.assertEqual(self.command_requests(), [("GET", COMMANDS_PATH), ("PUT", COMMANDS_PATH)])
        self.assertEqual([c["description"] for c in self.standin.get("commands")][::-1],
                         [c["description"] for c in COMMAND_SET])

    def test_a_failed_registration_is_logged_and_text_commands_go_on(self):
        self.standin.script(COMMANDS_PATH, [{"status": 500}], method="PUT")
        self.start_bot()
        self.bot.wait_output(LOG_PREFIX + re.escape("error registering application commands, HTTP 500 ") + ".*$")
        self.assertIn("I'm tovrin", self.ask("t!about"))

    def test_off_sends_no_command_request(self):
        self.start_bot(env=self.env(DG_APP_COMMANDS="off"))
        self.assertOnlySentinelRequest(0, before=[("GET", "users/@me"), ("GET", "gateway/bot")])
        # Commands registered before are still answered.
        answer, _, _ = self.slash("about")
        self.assertEqual(answer["status"], 204)


class Answers(SlashTestCase):
    def setUp(self):
        super().setUp()
        self.fake_program("fortune", 'printf "%s\\n" "$*"\n')

    def test_each_command_answered_in_time_as_its_text_form(self):
        self.start_bot()
        about = self.ask("t!about")
        fortune = self.ask("t!fortune")
        fortune_quaz = self.ask("t!fortune quaz")
        posted = self.standin.mark("messages")
        cases = [
            # name, options, callback type, the reply
            ("about", None, 4, about),
            ("help", None, 4, SLASH_HELP),
            ("fortune", None, 5, fortune),
            ("fortune", {"file": "quaz"}, 5, fortune_quaz),
            ("fortune", {"file": "zib"}, 5, fortune_quaz.replace("quaz", "zib")),
            ("dump", None, 5, "Ok.\n"),
        ]
        for name, options, kind, reply in cases:
            with self.subTest(name=name, options=options):
                answer, edit, _ = self.slash(name, options)
                self.assertEqual((answer["status"], answer["type"]), (204, kind))
                self.assertLess(answer["elapsed"], DEADLINE)
                got = answer["content"] if kind == 4 else edit["content"]
                self.assertEqual(got, reply)
                self.assertEqual(answer["flags"], 0)
        # Never a channel message in place of an answer, nor beside one.
        time.sleep(0.3)
        self.assertEqual(self.standin.posts(since=posted), [])
        self.assertEqual(self.standin.find("interactions", {"kind": "refused"}), [])

    def test_in_a_direct_message(self):
        self.start_bot()
        answer, _, interaction = self.slash("about", channel_id=self.standin.dm_id)
        self.assertNotIn("member", interaction)
        self.assertEqual(answer["type"], 4)
        self.assertIn("I'm tovrin", answer["content"])
        answer, edit, _ = self.slash("fortune", {"file": "vdk"}, channel_id=self.standin.dm_id)
        self.assertEqual((answer["type"], edit["content"]), (5, "```\n" + "/usr/share/mirror/plan9front/lib/vdk\n```\n"))

    def test_another_command_gets_a_line_only_its_user_sees(self):
        self.start_bot()
        answer, _, _ = self.slash("weather")
        self.assertEqual((answer["status"], answer["type"], answer["flags"]), (204, 4, 64))
        self.assertEqual(answer["content"], "I know no such command; /help lists mine.")

    def test_a_late_answer_is_refused_and_nothing_is_posted_instead(self):
        self.start_bot()
        self.standin.config(interaction_deadline=0)
        posted = self.standin.mark("messages")
        interaction = self.standin.interaction("about")
        refused = self.standin.wait_answer(interaction, "refused")
        self.assertEqual((refused["status"], refused["late"]), (404, True))
        self.bot.wait_output(LOG_PREFIX + re.escape("error answering interaction, HTTP 404 Not Found, ")
                             + ".*Unknown interaction.*$")
        # A deferred one is not edited either: there is no reply to edit.
        interaction = self.standin.interaction("dump")
        self.standin.wait_answer(interaction, "refused")
        time.sleep(1.8)
        self.assertEqual([r for r in self.standin.api_requests() if r["path"].startswith("webhooks/")], [])
        self.assertEqual(self.standin.posts(since=posted), [])


class WithoutMessageContent(SlashTestCase):
    def setUp(self):
        super().setUp()
        self.standin.config(enforce_message_content=True)

    def identify(self):
        return self.standin.find("frames", {"dir": "recv", "op": 2})[0]["frame"]["d"]

    def test_mentions_direct_messages_and_slash_commands_answered(self):
        self.start_bot(env=self.env(DG_MESSAGE_CONTENT="off"))
        self.assertEqual(self.identify()["intents"], INTENTS_WITHOUT_CONTENT)
        lines = re.findall(LOG_PREFIX + r"(.*Message Content intent.*)$", self.bot.stderr(), re.M)
        self.assertEqual(lines, [
            "The t! prefix in servers needs the Message Content intent, which DG_MESSAGE_CONTENT=off leaves "
            "out: there only mentions and slash commands are answered, and direct messages as always. This "
            "application has the intent: DG_MESSAGE_CONTENT=on brings the prefix back."])
        posted = self.standin.mark("messages")
        self.standin.message("t!about")
        self.assertIn("I'm tovrin", self.ask("<@%s> about" % self.standin.bot_id, mentions=["bot"]))
        self.assertIn("I'm tovrin", self.ask("about", self.standin.dm_id))
        answer, _, _ = self.slash("about")
        self.assertEqual(answer["type"], 4)
        time.sleep(0.3)
        # The t!about got no answer: two posts, the mention's and the direct message's.
        self.assertEqual(len(self.standin.posts(since=posted)), 2)

    def test_the_line_says_when_the_application_lacks_the_intent(self):
        self.standin.config(application_flags=0)
        self.start_bot(env=self.env(DG_MESSAGE_CONTENT="off"))
        self.bot.wait_output(LOG_PREFIX + "The t! prefix .* " + re.escape(
            "This application lacks it: switch Message Content Intent on in the developer portal first.") + "$")

    def test_on_asks_for_the_intent_and_the_prefix_works(self):
        for value in (None, "", "on"):
            with self.subTest(value=value):
                frames = self.standin.mark("frames")
                self.start_bot(env=self.env(DG_MESSAGE_CONTENT=value))
                identify = self.standin.find("frames", {"dir": "recv", "op": 2}, frames)[0]["frame"]["d"]
                self.assertEqual(identify["intents"], INTENTS)
                self.assertIn("I'm tovrin", self.ask("t!about"))
                self.assertNotIn("Message Content intent", self.bot.stderr())
                self.bot.kill()

    def test_refused_intent_names_the_setting(self):
        self.standin.config(granted_intents=0)
        bot = self.start_bot(wait=False)
        self.assertEqual(bot.wait_exit(15), 1)
        self.assertRegex(bot.stderr(), "^" + LOG_PREFIX + re.escape(
            "error opening connection to Discord, closed by Discord with 4014 Disallowed intent(s). Switch "
            "Message Content Intent on in the developer portal, or set DG_MESSAGE_CONTENT=off to run "
            "without it.") + "\n$")
        # Without the intent the same portal lets it log in.
        self.start_bot(env=self.env(DG_MESSAGE_CONTENT="off"))


class Settings(harness.BotTestCase):
    def test_bad_values_end_start_up_before_anything_is_contacted(self):
        for version in ("6", "10"):
            for name in ("DG_APP_COMMANDS", "DG_MESSAGE_CONTENT"):
                for value in ("x", "ON", "Off", "off ", " on", "0", "1", "yes", "no"):
                    with self.subTest(version=version, name=name, value=value):
                        env = self.env(**{name: value})
                        if version == "10":
                            env["DG_API_VERSION"] = "10"
                        bot = self.start_bot(wait=False, env=env)
                        self.assertEqual(bot.wait_exit(10), 2)
                        self.assertRegex(bot.stderr(), "^" + LOG_PREFIX + re.escape(
                            'error reading %s, want on or off, got "%s"' % (name, value)) + "\n$")
        self.assertEqual(self.standin.log("requests"), [])
        self.assertEqual(self.standin.log("connections"), [])

    def test_version_6_has_none_of_it(self):
        self.standin.config(enforce_message_content=True)
        for extra in ({}, {"DG_APP_COMMANDS": "on", "DG_MESSAGE_CONTENT": "off"}):
            with self.subTest(extra=extra):
                requests = self.standin.mark("requests")
                frames = self.standin.mark("frames")
                self.start_bot(env=self.env(**extra))
                identify = self.standin.find("frames", {"dir": "recv", "op": 2}, frames)[0]["frame"]["d"]
                self.assertNotIn("intents", identify)
                self.assertOnlySentinelRequest(requests, before=[("GET", "users/@me"), ("GET", "gateway")])
                self.assertNotIn("Message Content", self.bot.stderr())
                self.bot.kill()
