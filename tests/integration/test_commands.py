"""The four commands as a chat user sees them, byte for byte, and who gets an answer at all."""

import os
import re
import time
import unittest

import harness
from harness import LOG_PREFIX

ROUTES = [  # in listing order
    ("about", "General information about the bot."),
    ("help", "Display this message."),
    ("dump", "Dump config to file."),
    ("fortune", "Display fortunes. Bonus files are (quaz troll vdk bullshit moxle zib)."),
]
MIRROR = "/usr/share/mirror/plan9front/lib/"


def help_text(prefix):
    width = max(len(p) for p, _ in ROUTES)
    lines = "".join("%s%s # %s\n" % (prefix, p.ljust(width), d) for p, d in ROUTES)
    return ("\n*Commands can be abbreviated and mixed with other text.*\n```autoit\n"
            + lines + "```\n")


def fenced(text):
    return "```\n" + text + "```\n"


class CommandTestCase(harness.BotTestCase):
    def ask(self, content, channel_id=None, mentions=()):
        """Writes `content` and gives back the one reply posted into the same channel."""
        channel_id = channel_id or self.standin.general_id
        mark = self.standin.mark("messages")
        self.standin.message(content, channel_id, mentions=mentions)
        return self.standin.wait_post(channel_id, since=mark)[0]

    def mention(self, form="<@%s>"):
        return form % self.standin.bot_id


@harness.over_api_versions
class Help(CommandTestCase):
    def test_listing_shows_how_the_bot_was_addressed(self):
        self.start_bot()
        at = "@%s " % self.standin.bot_name
        cases = [
            ("help", self.standin.dm_id, (), ""),
            ("  help me  ", self.standin.dm_id, (), ""),
            ("t!help", None, (), "t!"),
            ("t! he", None, (), "t!"),
            (self.mention() + " help", None, ["bot"], at),
            (self.mention("<@!%s>") + " h", None, ["bot"], at),
            ("hey " + self.mention() + " he", None, ["bot"], at),
            ("t!help", self.standin.group_dm_id, (), "t!"),
            ("\u2003t!help\u3000", None, (), "t!"),
            ("t!he\u00a0x", None, (), "t!"),
            # In a direct-message channel a mention is neither looked for nor cut.
            (self.mention() + " help", self.standin.dm_id, ["bot"], ""),
        ]
        for content, channel, mentions, prefix in cases:
            with self.subTest(content=content, channel=channel):
                self.assertEqual(self.ask(content, channel, mentions), help_text(prefix))


@harness.over_api_versions
class About(CommandTestCase):
    def test_about_has_five_lines_whatever_the_address(self):
        self.start_bot()
        replies = [self.ask("about", self.standin.dm_id), self.ask("t!a d"),
                   self.ask(self.mention() + " hi " + self.mention() + " a", mentions=["bot"])]
        self.assertEqual(len(set(replies)), 1, replies)
        lines = replies[0].split("\n")
        self.assertEqual(len(lines), 6, lines)
        self.assertEqual(lines[5], "")
        self.assertTrue(lines[0].endswith("!"), lines[0])
        self.assertTrue(lines[1].endswith(")"), lines[1])
        self.assertEqual(lines[2], "\t")
        self.assertTrue(lines[3].endswith(")."), lines[3])
        self.assertEqual(lines[4], "\t")


class Crowd(CommandTestCase):
    # Buckets generous enough that no answer waits for a reset.
    STANDIN_ARGS = ("--heartbeat-ms", "1000", "--channels", "10", "--rate-limit", "100000")

    def test_many_commands_at_once_get_one_answer_each(self):
        self.start_bot()
        about = self.ask("t!about")
        channels = self.standin.inject("t!about", 300, channels=10)
        self.standin.tally(until_complete=True)
        time.sleep(0.5)  # a doubled answer would come in meanwhile
        tally = self.standin.tally()
        self.assertEqual(tally["posts"], {c: {about: 30} for c in channels})
        self.assertEqual(tally["statuses"], {"POST create_message 200": 300})
        self.assertTrue(self.bot.running())


@harness.over_api_versions
class Fortune(CommandTestCase):
    def test_keyword_picks_the_file(self):
        # Prints its one argument; more arguments would show in the reply.
        self.fake_program("fortune", 'printf "%s\\n" "$*"\necho "a complaint" >&2\n')
        self.start_bot()
        cases = [
            ("t!fortune", "../sys/games/lib/fortunes"),
            ("t!fortune quaz", "quaz"),
            ("t!fortune vdk troll", "troll"),
            ("t!fortune troll vdk", "troll"),
            ("t!fortune zib bullshit", "bullshit"),
            ("t!fortune quazzy", "quaz"),
            ("t!fortune QUAZ Troll", "../sys/games/lib/fortunes"),
            ("t!fort moxle", "moxle"),
            ("t!du fortune x zib", "zib"),
            (self.mention() + " fortune vdk", "vdk"),
        ]
        for content, name in cases:
            with self.subTest(content=content):
                mentions = ["bot"] if content.startswith("<@") else ()
                self.assertEqual(self.ask(content, mentions=mentions), fenced(MIRROR + name + "\n"))
        # The program's standard error shows nowhere.
        self.assertNotIn("complaint", self.bot.stderr() + self.bot.stdout())

    def test_output_goes_into_the_reply_unchanged(self):
        # (what the program prints or None when there is no program, its exit status)
        text = os.path.join(self.tmp, "fortune.txt")
        cases = [
            (None, 0),
            ("a fortune\n", 1),
            ("no newline", 0),
            ("```\nfenced\n```\n", 0),
            ("h\u00e9llo \u2713 <&> \"q\" \\ \t end\r\n", 0),
        ]
        # Only our directory on PATH, so no fortune of the host is found.
        bot = self.start_bot(env=self.env(PATH=self.bindir))
        for output, status in cases:
            with self.subTest(output=output, status=status):
                path = os.path.join(self.bindir, "fortune")
                if os.path.exists(path):
                    os.unlink(path)
                if output is not None:
                    with open(text, "w") as f:
                        f.write(output)
                    self.fake_program("fortune", '/bin/cat "%s"\nexit %d\n' % (text, status))
                out = bot.stdout()
                self.assertEqual(self.ask("t!fortune"), "```\n" + (output or "") + "```\n")
                if output is None or status:
                    # Printed on a thread of its own: it may land a moment after the reply.
                    bot.wait_output(r"^Error calling fortune\(1\), see: x/mux/fortunes\n.+\n",
                                    "stdout", since=len(out))
                new = bot.stdout()[len(out):]
                if output is None or status:
                    self.assertRegex(new, r"^Error calling fortune\(1\), see: x/mux/fortunes\n.+\n$")
                else:
                    self.assertEqual(new, "")

    def test_long_output_is_sent_whole(self):
        # Discord refuses more than 2000 characters; the bot neither cuts nor reports.
        long = "".join("line %04d of a long fortune\n" % i for i in range(200))
        text = os.path.join(self.tmp, "fortune.txt")
        with open(text, "w") as f:
            f.write(long)
        self.fake_program("fortune", 'cat "%s"\n' % text)
        bot = self.start_bot()
        err, out = bot.stderr(), bot.stdout()
        mark = self.standin.mark("requests")
        self.standin.message("t!fortune")
        [post] = self.standin.wait("requests", {"method": "POST"}, since=mark)
        self.assertEqual(post["json"]["content"], fenced(long))
        self.assertEqual(post["status"], 400)
        self.assertOnlySentinelRequest(self.standin.mark("requests"))
        self.assertEqual((bot.stderr(), bot.stdout()), (err, out))

    def test_slow_fortune_delays_no_other_command(self):
        self.fake_program("fortune", 'sleep 3\necho slow\n')
        self.start_bot()
        mark = self.standin.mark("messages")
        self.standin.message("t!fortune")
        self.standin.message("t!about", self.standin.group_dm_id)
        first = self.standin.wait("messages", {}, since=mark)[0]
        self.assertEqual(first["channel_id"], self.standin.group_dm_id)
        self.assertEqual(self.standin.wait_post(self.standin.general_id, since=mark),
                         [fenced("slow\n")])


@harness.over_api_versions
class Dump(CommandTestCase):
    CFG = b'{"LastChange":""}\n'

    def test_dump_writes_the_file_and_says_ok(self):
        cfg = os.path.join(self.cwd, "cfg", "tovrin.cfg")
        with open(cfg, "wb") as f:
            f.write(b'{"LastChange":"something much longer than the record"}\n')
        self.start_bot()
        self.assertEqual(self.ask("t!dump"), "Ok.\n")
        with open(cfg, "rb") as f:
            self.assertEqual(f.read(), self.CFG)
        os.unlink(cfg)
        self.assertEqual(self.ask("t!dump all of it now", self.standin.group_dm_id), "Ok.\n")
        with open(cfg, "rb") as f:
            self.assertEqual(f.read(), self.CFG)

    def test_two_dumps_get_their_own_verdicts(self):
        self.start_bot()
        mark = self.standin.mark("messages")
        self.standin.message("t!dump")
        self.standin.message("t!dump", self.standin.group_dm_id)
        self.assertEqual(self.standin.wait_post(self.standin.general_id, since=mark), ["Ok.\n"])
        self.assertEqual(self.standin.wait_post(self.standin.group_dm_id, since=mark), ["Ok.\n"])

    def test_dump_without_cfg_directory_fails(self):
        os.rmdir(os.path.join(self.cwd, "cfg"))
        bot = self.start_bot()
        out = bot.stdout()
        self.assertEqual(self.ask("t!dump"), "Dump Failed. Check Logs.\n")
        lines = bot.stdout()[len(out):].split("\n")
        self.assertEqual(len(lines), 5, lines)
        self.assertEqual(lines[0], "Error opening config, see: config")
        self.assertRegex(lines[1], r"cfg/tovrin\.cfg")
        self.assertEqual(lines[2:], ["Error writing config, see: config", "invalid argument", ""])
        self.assertEqual(os.listdir(self.cwd), [])


@harness.over_api_versions
class Addressing(CommandTestCase):
    def test_direct_message_channel_is_fetched_once(self):
        self.start_bot()
        mark = self.standin.mark("requests")
        self.assertEqual(self.ask("help", self.standin.dm_id), help_text(""))
        self.assertEqual(self.ask("about", self.standin.dm_id).count("\n"), 5)
        self.assertEqual(self.ask("t!help", self.standin.group_dm_id), help_text("t!"))
        self.assertEqual(self.ask("t!about", self.standin.group_dm_id).count("\n"), 5)
        gets = [r["path"] for r in self.standin.api_requests(mark) if r["method"] == "GET"]
        # Version 6's READY lists the group DM; version 10's lists no private channel at all.
        self.assertEqual(gets, ["channels/" + self.standin.dm_id] + self.per_version(
            v6=[], v10=["channels/" + self.standin.group_dm_id]))
        # There the prefix is no address: it only makes the word no command.
        mark = self.standin.mark("requests")
        self.standin.message("t!help", self.standin.dm_id)
        self.assertOnlySentinelRequest(mark)

    def test_messages_not_addressed_to_the_bot_cause_no_request(self):
        self.start_bot()
        mark = self.standin.mark("requests")
        quiet = [
            ("help", None, (), "human"),
            ("T!help", None, (), "human"),
            ("t!helpme", None, (), "human"),
            ("t!fortunes", None, (), "human"),
            ("t!", None, (), "human"),
            ("   ", None, (), "human"),
            ("t!help", None, (), "bot"),  # the bot's own message
            ("help", self.standin.dm_id, (), "bot"),
            (self.mention() + " help", None, (), "human"),  # the mention is not in mentions
            (self.mention(), None, ["bot"], "human"),
            (self.mention() + "t!help", None, ["bot"], "human"),
            ("help", self.standin.group_dm_id, (), "human"),
        ]
        for content, channel, mentions, author in quiet:
            self.standin.message(content, channel, author=author, mentions=mentions)
        # Only the group DM, which no version 10 READY lists, is looked up (to learn that it is
        # no one-to-one DM).
        self.assertOnlySentinelRequest(mark, before=self.per_version(
            v6=[], v10=[("GET", "channels/" + self.standin.group_dm_id)]))
        self.assertEqual(self.bot.stderr().count("\n"), 1, self.bot.stderr())

    def test_other_bots_are_answered(self):
        self.start_bot()
        other = {"id": "200000000000000009", "username": "otherbot", "discriminator": "0009",
                 "avatar": None, "bot": True}
        mark = self.standin.mark("messages")
        self.standin.message("t!about", author=other)
        self.assertEqual(self.standin.wait_post(since=mark)[0].count("\n"), 5)

    def test_mentioned_without_the_mention_in_the_text(self):
        self.start_bot()
        self.assertEqual(self.ask("please help", mentions=["bot"]),
                         help_text("@%s " % self.standin.bot_name))

    def test_channel_that_cannot_be_fetched(self):
        self.start_bot()
        mark = self.standin.mark("requests")
        self.standin.message("t!about", "999")
        post = self.standin.wait("requests", {"method": "POST", "path": "channels/999/messages"},
                                 since=mark)
        self.assertTrue(post)
        self.bot.wait_output(LOG_PREFIX + re.escape(
            'unable to fetch Channel for Message, HTTP 404 Not Found, '
            '{"message": "Unknown Channel", "code": 10003}') + "$")

    def test_channel_of_an_unknown_guild_is_fetched_every_time(self):
        self.start_bot()
        mark = self.standin.mark("requests")
        for _ in range(2):
            self.assertEqual(self.ask("t!about", self.standin.stray_id).count("\n"), 5)
        gets = [r["path"] for r in self.standin.api_requests(mark) if r["method"] == "GET"]
        self.assertEqual(gets, ["channels/" + self.standin.stray_id] * 2)
        err = self.bot.stderr()
        self.assertEqual(len(re.findall(
            "^" + LOG_PREFIX + re.escape("error updating State with Channel, state cache not found")
            + "$", err, re.M)), 2, err)


if __name__ == "__main__":
    unittest.main()
