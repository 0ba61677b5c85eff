"""A chat prompt on the terminal: a person writes as the user "alice", the bot's posts show up.

Lines are sent into the current channel; the arrow keys edit the line and go through the
lines written before (readline). Commands:
  /dm                 talk in the direct-message channel
  /guild [N]          talk in the guild's channel N (default 0: #general)
  /mention TEXT       send the bot's mention followed by TEXT (counted in the mentions list);
                      "@NAME" of the bot in a line is sent as its mention too
  //NAME [WORD]        run the slash command /NAME, as picked from Discord's list (with
                      DG_API_VERSION=10): //about, //help, //dump, //fortune quaz sets
                      fortune's "file" to quaz; its answer shows up as the bot's
  /where              show the current channel
  /help               this listing
  /quit               leave: the bot stops first, then the stand-in (also Ctrl-D)

The bot answers t!help, t!about, t!fortune and t!dump (also when mentioned, or anything in /dm),
and with DG_API_VERSION=10 the slash commands (//help and so on).
Under scripts/try its `fortune` is a demo with a few sample fortunes for each file
(tests/stand-in/demo-fortune): try t!fortune, or t!fortune quaz (troll, vdk, bullshit, moxle,
zib); dump writes into the session's temporary folder.
"""

import os
import signal
import sys
import threading

try:
    import readline  # noqa: F401  (input() edits lines and keeps a history once it is loaded)
except ImportError:
    readline = None

PROMPT_NAMES = {1: "dm", 3: "group"}
# How long /quit waits for the bot to close its gateway connection after SIGTERM.
BOT_STOP_SECONDS = 5.0
# What the bot prints is shown behind this, its tabs expanded as the terminal would have.
BOT_PREFIX = "  | "


def with_mentions(line, bot):
    """`line` as Discord's own client sends it: "@NAME" of the bot (not inside a longer word)
    becomes its mention "<@ID>", and the bot is then in the mentions list."""
    name = "@" + bot["username"]
    out, mentioned, i = [], False, 0
    while True:
        j = line.find(name, i)
        if j < 0:
            break
        end = j + len(name)
        inside = (j > 0 and (line[j - 1].isalnum() or line[j - 1] == "_")) or \
            (end < len(line) and (line[end].isalnum() or line[end] == "_"))
        out.append(line[i:j])
        out.append(line[j:end] if inside else "<@%s>" % bot["id"])
        mentioned = mentioned or not inside
        i = end
    out.append(line[i:])
    return "".join(out), [bot] if mentioned else []


class Chat:
    def __init__(self, parts, port, stop, bot_log=None, bot_pid_file=None):
        self.world = parts.world
        self.settings = parts.settings
        self.journal = parts.journal
        self.gateway = parts.gateway
        self.rest = parts.rest
        self.control = parts.control
        self.port = port
        self.stop_event = stop
        self.loop = None
        self.channel_id = self.world.general_id
        self.out = sys.stdout
        self.bot_log = bot_log
        self.bot_pid_file = bot_pid_file
        self.ended = threading.Event()
        self.connection_ended = threading.Event()
        # Output comes from the event loop and from the input thread; while input() waits, a
        # line from elsewhere is written above the prompt, which is then written again.
        self.lock = threading.Lock()
        self.reading = False

    def start(self):
        import asyncio
        self.loop = asyncio.get_running_loop()
        self.journal.listen(self._on_log)
        self.say("stand-in Discord on 127.0.0.1:%d; you are %s. /help lists commands."
                 % (self.port, self.world.human["username"]))
        self.say("waiting for the bot to connect...")
        threading.Thread(target=self._read, name="chat-input", daemon=True).start()
        if self.bot_log:
            threading.Thread(target=self._tail, name="chat-bot-log", daemon=True).start()

    def stop(self):
        self.ended.set()

    def _tail(self):
        """Shows what the bot prints, line by line, as it appears in its log file."""
        with open(self.bot_log, "rb") as f:
            pending = b""
            while not self.ended.wait(0.2):
                pending += f.read()
                *lines, pending = pending.split(b"\n")
                for line in lines:
                    text = line.decode("utf-8", "replace").expandtabs(8)
                    self.loop.call_soon_threadsafe(self.say, BOT_PREFIX + text)

    def prompt(self):
        c = self.world.channels[self.channel_id]
        name = PROMPT_NAMES.get(c["type"], "#" + c.get("name", c["id"]))
        return "[%s] %s> " % (name, self.world.human["username"])

    def say(self, text):
        """Writes `text` as lines of its own; the prompt and the line being written stay below."""
        with self.lock:
            if self.reading:
                typed = readline.get_line_buffer() if readline else ""
                self.out.write("\r\033[K" + text + "\n" + self.prompt() + typed)
            else:
                self.out.write(text + "\n")
            self.out.flush()

    def _on_log(self, log, item):
        if log == "interactions":
            self._on_answer(item)
        elif log == "messages":
            where = self.world.channels[item["channel_id"]]
            tag = PROMPT_NAMES.get(where["type"], "#" + where.get("name", ""))
            body = item["content"].rstrip("\n").replace("\n", "\n    ")
            self.say("%s [%s]:\n    %s" % (self.world.bot["username"], tag, body))
        elif log == "frames" and item.get("dir") == "sent" and item.get("t") == "READY":
            self.say("* the bot identified and is online")
        elif log == "frames" and item.get("dir") == "sent" and item.get("t") == "RESUMED":
            self.say("* the bot resumed its session")
        elif log == "frames" and item.get("dir") == "end":
            self.say("* a gateway connection ended (close code %s)" % item.get("close_code"))
            self.connection_ended.set()

    def _on_answer(self, item):
        """An interaction's answer, shown as the bot's reply (only you see an ephemeral one)."""
        where = self.world.channels.get(self.rest.interactions.by_id[item["interaction_id"]].payload["channel_id"], {})
        tag = PROMPT_NAMES.get(where.get("type"), "#" + where.get("name", ""))
        head = "%s [%s] /%s" % (self.world.bot["username"], tag, item["name"])
        if item["kind"] == "refused":
            self.say("* %s: the answer was refused (HTTP %s%s)" % (head, item["status"],
                                                                  ", too late" if item.get("late") else ""))
        elif item["kind"] == "callback" and item.get("type") == 5:
            self.say("%s: is thinking..." % head)
        elif item.get("content") is not None:
            only_you = " (only you can see this)" if item.get("flags", 0) & 64 else ""
            body = item["content"].rstrip("\n").replace("\n", "\n    ")
            self.say("%s%s:\n    %s" % (head, only_you, body))

    def _read(self):
        while True:
            with self.lock:
                self.reading = True
            try:
                line = input(self.prompt())
            except (EOFError, KeyboardInterrupt):
                self.out.write("\n")
                line = "/quit"
            finally:
                with self.lock:
                    self.reading = False
            if not self._command(line.strip(), line):
                self._stop_bot()
                self.loop.call_soon_threadsafe(self.stop_event.set)
                return

    def _stop_bot(self):
        """SIGTERM to the bot, so that it closes its connection (1000) while the stand-in is
        still there to see it; then the stand-in may go."""
        try:
            with open(self.bot_pid_file) as f:
                pid = int(f.read())
        except (TypeError, OSError, ValueError):
            return
        online = self.gateway.current() is not None
        self.connection_ended.clear()
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        self.say("* stopping the bot (SIGTERM to PID %d)" % pid)
        if online:
            self.connection_ended.wait(BOT_STOP_SECONDS)

    def _command(self, stripped, line):
        words = stripped.split(None, 1)
        head = words[0] if words else ""
        rest = words[1] if len(words) > 1 else ""
        channels = self.world.guild_channels
        if head == "/quit":
            return False
        if head == "/help":
            self.say(__doc__.split("Commands:\n", 1)[1].rstrip())
        elif head == "/dm":
            self.channel_id = self.world.dm_channel["id"]
        elif head == "/guild":
            if rest and not rest.isdigit():
                self.say("/guild takes a channel number, 0 to %d; %r is none" % (len(channels) - 1, rest))
            elif rest and int(rest) >= len(channels):
                self.say("the guild has no channel %s: its channels are 0 to %d" % (rest, len(channels) - 1))
            else:
                self.channel_id = channels[int(rest or 0)]["id"]
        elif head == "/where":
            c = self.world.channels[self.channel_id]
            if c["type"] == 1:
                self.say("the direct-message channel with %s (ID %s)" % (self.world.bot["username"], c["id"]))
            else:
                n = next(i for i, g in enumerate(channels) if g["id"] == c["id"])
                self.say("#%s, channel %d of the guild (ID %s)" % (c.get("name", ""), n, c["id"]))
        elif head.startswith("//") and len(head) > 2:
            self._slash(head[2:], rest)
        elif head == "/mention":
            self._post("<@%s> %s" % (self.world.bot["id"], rest), [self.world.bot])
        elif head.startswith("/"):
            self.say("unknown command %s, not sent; /help lists the commands" % head)
        elif stripped:
            self._post(*with_mentions(line, self.world.bot))
        return True

    def _slash(self, name, word):
        async def go():
            session = self.gateway.current_session
            if session is None:
                self.say("* the bot is not connected yet")
                return
            if session.version == "6":
                self.say("* slash commands need version 10: run scripts/try with DG_API_VERSION=10")
                return
            options = {"file": word} if name == "fortune" and word else None
            interaction = self.rest.interactions.create(name, options, self.channel_id)
            await self.gateway.dispatch("INTERACTION_CREATE", interaction.payload)
        import asyncio
        asyncio.run_coroutine_threadsafe(go(), self.loop)

    def _post(self, content, mentions):
        async def go():
            if self.gateway.current_session is None:
                self.say("* the bot is not connected yet")
                return
            msg = self.world.message(self.channel_id, content, self.world.human, mentions)
            await self.gateway.dispatch("MESSAGE_CREATE", msg)
        import asyncio
        asyncio.run_coroutine_threadsafe(go(), self.loop)
