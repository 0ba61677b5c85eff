"""A chat prompt on the terminal: a person writes as the user "alice", the bot's posts show up.

Lines are sent into the current channel. Commands:
  /dm                 talk in the direct-message channel
  /guild [N]          talk in the guild's channel N (default: #general)
  /group              talk in the group direct-message channel
  /mention TEXT       send the bot's mention followed by TEXT (counted in the mentions list)
  /where              show the current channel
  /help               this listing
  /quit               leave (also end of input, Ctrl-D)

The bot answers t!help, t!about, t!fortune and t!dump (also when mentioned, or anything in /dm).
Under scripts/try its `fortune` is a demo with a few sample fortunes for each file
(tests/stand-in/demo-fortune): try t!fortune, or t!fortune quaz (troll, vdk, bullshit, moxle,
zib); dump writes into the session's temporary folder.
"""

import sys
import threading

PROMPT_NAMES = {1: "dm", 3: "group"}


class Chat:
    def __init__(self, parts, port, stop, bot_log=None):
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
        self.ended = threading.Event()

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
                    text = line.decode("utf-8", "replace")
                    self.loop.call_soon_threadsafe(self.say, "  | " + text)

    def prompt(self):
        c = self.world.channels[self.channel_id]
        name = PROMPT_NAMES.get(c["type"], "#" + c.get("name", c["id"]))
        return "[%s] %s> " % (name, self.world.human["username"])

    def say(self, text):
        self.out.write("\r\033[K" + text + "\n" + self.prompt())
        self.out.flush()

    def _on_log(self, log, item):
        if log == "messages":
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

    def _read(self):
        while True:
            try:
                line = input(self.prompt())
            except (EOFError, KeyboardInterrupt):
                line = "/quit"
            if not self._command(line.strip(), line):
                self.loop.call_soon_threadsafe(self.stop_event.set)
                return

    def _command(self, stripped, line):
        words = stripped.split(None, 1)
        head = words[0] if words else ""
        rest = words[1] if len(words) > 1 else ""
        if head == "/quit":
            return False
        if head == "/help":
            self.say(__doc__.split("Commands:\n", 1)[1].rstrip())
        elif head == "/dm":
            self.channel_id = self.world.dm_channel["id"]
        elif head == "/group":
            self.channel_id = self.world.group_dm_channel["id"]
        elif head == "/guild":
            n = int(rest) if rest.isdigit() else 0
            self.channel_id = self.world.guild_channels[min(n, len(self.world.guild_channels) - 1)]["id"]
        elif head == "/where":
            self.say("channel " + self.channel_id)
        elif head == "/mention":
            self._post("<@%s> %s" % (self.world.bot["id"], rest), [self.world.bot])
        elif head.startswith("/") and head[1:].isalpha():
            self.say("unknown command %s; /help lists them" % head)
        elif stripped:
            self._post(line, [])
        return True

    def _post(self, content, mentions):
        async def go():
            if self.gateway.current_session is None:
                self.say("* the bot is not connected yet")
                return
            msg = self.world.message(self.channel_id, content, self.world.human, mentions)
            await self.gateway.dispatch("MESSAGE_CREATE", msg)
        import asyncio
        asyncio.run_coroutine_threadsafe(go(), self.loop)
