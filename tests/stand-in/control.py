"""The tests' handle on the stand-in: JSON endpoints under /_control/.

  GET  /_control/info                    IDs of the world, the port, the settings
  POST /_control/config   {...}          change settings (see settings.py)
  POST /_control/message  {channel_id, content, author?, mentions?}   a user writes a message
  POST /_control/dispatch {t, d}         any event in the current gateway session
  POST /_control/send     {frame}        any frame on the current connection
  POST /_control/raw      {text} | {hex} bytes that need not be a frame (text or binary)
  POST /_control/op       {op, d?}       op 1, 7 or 9 on the current connection (9 with d false
                                         ends the session, as close 4007 and 4009 do)
  POST /_control/close    {code, reason?} close the current connection with a close frame
  POST /_control/drop                    end the current connection without a close frame
  POST /_control/script   {method, path, responses: [{status, retry_after?, headers?, body?,
                                                     delay?, pass?, drop_after?}]}
  POST /_control/refuse   {path, method?, seconds, retry_after}   429s naming `retry_after` ms
                                         (0 or negative) for every matching request, for a span
  POST /_control/interaction {name, options?, channel_id?, user?}   a user runs the application
                                         command `name` ({option: value}), as INTERACTION_CREATE
  GET  /_control/commands                the application's commands, as GET .../commands answers
  POST /_control/commands {commands}     store commands, as a bulk overwrite would
  GET  /_control/counts                  invalid answers given (401, 403, 429 but a shared
                                         limit's), global 429s, refused 429s
  GET  /_control/log/NAME?since=N        a log: requests, frames, connections, messages
  POST /_control/wait     {log, match?, since?, count?, timeout?}   long poll; 408 on time-out
  GET  /_control/messages?channel_id=ID  messages created over REST
  POST /_control/feed     {answers?, default?}   answers of the commit feed (standin.py)
  POST /_control/inject   {content, count, channels?, author?}   a load run (load.py): `count`
                                         messages round-robin over the first `channels`
                                         guild channels (default all), sent at once
  GET  /_control/tally                   what the current load run saw so far (load.py)
  GET  /_control/sockets                 TCP connections by kind (sockets.py)
  POST /_control/flood    {kind, bytes}  one large frame on the current connection (hostile.py)
  GET  /_control/storm                   the last start-up storm's times (storm.py; set it up
                                         with config storm_guilds, storm_channels, ...)
  POST /_control/chatter  {content, count, channels?, author?}  prebuilt messages written as
                          fast as the socket takes them, for benchmarks (chatter.py)
"""

import json

from aiohttp import web

from journal import LOGS


def bad(text, status=400):
    return web.json_response({"error": text}, status=status)


class Control:
    def __init__(self, world, settings, journal, gateway, rest, load=None, sockets=None):
        self.world = world
        self.settings = settings
        self.journal = journal
        self.gateway = gateway
        self.rest = rest
        self.load = load
        self.sockets = sockets

    def routes(self):
        p = "/_control/"
        return [
            web.get(p + "info", self.info),
            web.post(p + "config", self.config),
            web.post(p + "message", self.message),
            web.post(p + "dispatch", self.dispatch),
            web.post(p + "send", self.send),
            web.post(p + "raw", self.raw),
            web.post(p + "op", self.op),
            web.post(p + "close", self.close),
            web.post(p + "drop", self.drop),
            web.post(p + "script", self.script),
            web.post(p + "refuse", self.refuse),
            web.get(p + "counts", self.counts),
            web.post(p + "interaction", self.interaction),
            web.get(p + "commands", self.commands),
            web.post(p + "commands", self.store_commands),
            web.get(p + "log/{name}", self.log),
            web.post(p + "wait", self.wait),
            web.get(p + "messages", self.messages),
            web.post(p + "inject", self.inject),
            web.get(p + "tally", self.tally),
            web.get(p + "sockets", self.socket_counts),
            web.get(p + "storm", self.storm),
        ]

    @staticmethod
    async def body(request):
        raw = await request.read()
        return json.loads(raw) if raw else {}

    def _conn(self):
        conn = self.gateway.current()
        if conn is None:
            raise web.HTTPConflict(text='{"error": "no open gateway connection"}',
                                   content_type="application/json")
        return conn

    async def info(self, request):
        w = self.world
        return web.json_response({
            "bot": w.bot, "human": w.human, "friend": w.friend, "guild_id": w.guild_id,
            "general_id": w.general_id, "dm_id": w.dm_channel["id"],
            "group_dm_id": w.group_dm_channel["id"], "stray_id": w.stray_channel["id"],
            "channel_ids": [c["id"] for c in w.guild_channels],
            "settings": self.settings.as_dict(),
            "connections": len(self.gateway.connections),
            "open": self.gateway.current() is not None,
            "session_id": self.gateway.current_session.id if self.gateway.current_session else None,
            "resume_port": self.gateway.resume_port,
        })

    async def config(self, request):
        changes = await self.body(request)
        unknown = self.settings.update(changes)
        if unknown:
            return bad("unknown settings: " + ", ".join(unknown))
        if {"session_start_remaining", "session_start_reset_after"} & changes.keys():
            self.gateway.session_start.configure()
        if any(k.startswith("storm_") for k in changes):
            self.gateway.storm.prepare()
        return web.json_response(self.settings.as_dict())

    async def message(self, request):
        """A message from a user (default: the human) with its mentions, as MESSAGE_CREATE."""
        b = await self.body(request)
        channel_id = b.get("channel_id", self.world.general_id)
        author = self.world.resolve_user(b.get("author", "human"))
        mentions = [self.world.resolve_user(u) for u in b.get("mentions", [])]
        msg = self.world.message(channel_id, b.get("content", ""), author, mentions)
        frame = await self.gateway.dispatch("MESSAGE_CREATE", msg)
        if frame is None:
            return bad("no gateway session yet", 409)
        return web.json_response({"message": msg, "seq": frame["s"],
                                  "delivered": self.gateway.current_session.conn is not None})

    async def dispatch(self, request):
        b = await self.body(request)
        frame = await self.gateway.dispatch(b["t"], b.get("d"))
        if frame is None:
            return bad("no gateway session yet", 409)
        return web.json_response(frame)

    async def send(self, request):
        b = await self.body(request)
        await self.gateway.send(self._conn(), b["frame"])
        return web.json_response({"ok": True})

    async def raw(self, request):
        b = await self.body(request)
        conn = self._conn()
        if "hex" in b:
            await self.gateway.send_raw(conn, data=bytes.fromhex(b["hex"]))
        else:
            await self.gateway.send_raw(conn, text=b["text"])
        return web.json_response({"ok": True})

    async def op(self, request):
        b = await self.body(request)
        conn = self._conn()
        op = int(b["op"])
        if op == 9:
            await self.gateway.invalidate(conn, bool(b.get("d", False)))
        elif op in (1, 7):
            await self.gateway.send(conn, {"op": op, "s": None, "t": None, "d": b.get("d")})
        else:
            return bad("op must be 1, 7 or 9")
        return web.json_response({"ok": True, "conn": conn.index})

    async def close(self, request):
        b = await self.body(request)
        conn = self._conn()
        await self.gateway.close(conn, int(b.get("code", 1000)), b.get("reason", ""))
        return web.json_response({"ok": True, "conn": conn.index})

    async def drop(self, request):
        conn = self._conn()
        self.gateway.drop(conn)
        return web.json_response({"ok": True, "conn": conn.index})

    async def script(self, request):
        b = await self.body(request)
        self.rest.script(b.get("method", "*"), b["path"], b["responses"])
        return web.json_response({"ok": True})

    async def refuse(self, request):
        b = await self.body(request)
        self.rest.refuse(b.get("method", "*"), b["path"], float(b["seconds"]), int(b.get("retry_after", 0)))
        return web.json_response({"ok": True})

    async def interaction(self, request):
        b = await self.body(request)
        interaction = self.rest.interactions.create(b["name"], b.get("options"), b.get("channel_id"),
                                                    b.get("user", "human"))
        frame = await self.gateway.dispatch("INTERACTION_CREATE", interaction.payload)
        if frame is None:
            return bad("no gateway session yet", 409)
        return web.json_response({"interaction": interaction.payload, "seq": frame["s"]})

    async def commands(self, request):
        return web.json_response(self.rest.interactions.answer_commands())

    async def store_commands(self, request):
        b = await self.body(request)
        self.rest.interactions.commands = [self.rest.interactions.stored(c) for c in b["commands"]]
        return web.json_response(self.rest.interactions.answer_commands())

    async def counts(self, request):
        return web.json_response({"invalid": self.rest.counts["invalid"],
                                  "global_429": self.rest.counts["global_429"],
                                  "refused_429": self.rest.counts["refused_429"]})

    async def log(self, request):
        name = request.match_info["name"]
        if name not in LOGS:
            return bad("unknown log " + name, 404)
        since = int(request.query.get("since", 0))
        return web.json_response(self.journal.logs[name][since:])

    async def wait(self, request):
        b = await self.body(request)
        if b.get("log") not in LOGS:
            return bad("unknown log %r" % b.get("log"), 404)
        found = await self.journal.wait(b["log"], b.get("match", {}), int(b.get("since", 0)),
                                        int(b.get("count", 1)), float(b.get("timeout", 10)))
        if found is None:
            return web.json_response({"ok": False, "items": self.journal.select(
                b["log"], b.get("match", {}), int(b.get("since", 0)))}, status=408)
        return web.json_response({"ok": True, "items": found})

    async def messages(self, request):
        cid = request.query.get("channel_id")
        return web.json_response([m for m in self.world.posted
                                  if cid is None or m["channel_id"] == cid])

    async def inject(self, request):
        b = await self.body(request)
        if not isinstance(b.get("content"), str) or not isinstance(b.get("count"), int):
            return bad("content (a text) and count (a number) are needed")
        channels = int(b.get("channels", len(self.world.guild_channels)))
        problem = self.load.start(b["content"], b["count"], channels, b.get("author", "human"))
        if problem:
            return bad(problem, 409 if "session" in problem else 400)
        return web.json_response({"ok": True, "count": b["count"],
                                  "channel_ids": self.load.run.channel_ids})

    async def tally(self, request):
        return web.json_response(self.load.tally())

    async def socket_counts(self, request):
        return web.json_response({"accepted": self.sockets.accepted,
                                  "kinds": self.sockets.snapshot()})

    async def storm(self, request):
        return web.json_response(self.gateway.storm.report())
