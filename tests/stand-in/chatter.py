"""Chatter for benchmarks: many messages on the gateway, built before they go out and then
written as fast as the socket takes them, so that the bot, not the stand-in, sets the pace.

  POST /_control/chatter {content, count, channels?, author?}
      builds `count` MESSAGE_CREATEs of `content` (round-robin over the first `channels` guild
      channels, by `author`, default "human") for the current session, each compressed as its
      connection compresses frames, framed by aiohttp's own WebSocket writer into one buffer;
      answers once they are built ({"ok", "bytes", "built_s"}) and writes them meanwhile.
  GET /_control/chatter   {"sent": whether the whole buffer was written, "count", "bytes"}
The messages take sequence numbers as any dispatch does, but are not kept for a resume to
replay: a benchmark's connection is not resumed.
"""

import asyncio
import json
import time
import zlib

from aiohttp import web
from aiohttp.http_websocket import WebSocketWriter

CHUNK = 1 << 20


class _Collected:
    """A transport that keeps what is written to it."""

    def __init__(self):
        self.parts = []

    def write(self, data):
        self.parts.append(bytes(data))

    def is_closing(self):
        return False


class Chatter:
    def __init__(self, world, gateway):
        self.world = world
        self.gateway = gateway
        self.state = {"sent": False, "count": 0, "bytes": 0}

    def routes(self, prefix):
        return [web.post(prefix + "chatter", self.start), web.get(prefix + "chatter", self.status)]

    async def status(self, request):
        return web.json_response(self.state)

    async def start(self, request):
        b = await request.json()
        session = self.gateway.current_session
        conn = session.conn if session is not None else None
        if conn is None or not conn.open:
            return web.json_response({"error": "no gateway session with an open connection"}, status=409)
        count, content = int(b["count"]), b["content"]
        ids = [c["id"] for c in self.world.guild_channels[:int(b.get("channels", 1))]]
        author = self.world.resolve_user(b.get("author", "human"))
        started = time.monotonic()
        await conn.send_lock.acquire()  # nothing else goes out in between, the stream stays whole
        try:
            collected = _Collected()
            writer = WebSocketWriter(conn.ws._writer.protocol, collected, limit=1 << 62)
            binary = conn.stream is not None or self.gateway._binary(conn)
            for i in range(count):
                session.seq += 1
                msg = self.world.message(ids[i % len(ids)], content, author)
                if session.version != "6":
                    msg = self.world.v10(msg)
                data = json.dumps({"op": 0, "s": session.seq, "t": "MESSAGE_CREATE", "d": msg},
                                  separators=(",", ":"))
                if conn.stream is not None:
                    await writer.send(conn.stream.message(data.encode()), binary=True)
                elif binary:
                    await writer.send(zlib.compress(data.encode()), binary=True)
                else:
                    await writer.send(data)
            blob = b"".join(collected.parts)
        except BaseException:
            conn.send_lock.release()
            raise
        self.state = {"sent": False, "count": count, "bytes": len(blob)}
        asyncio.get_running_loop().create_task(self._write(conn, blob))
        return web.json_response({"ok": True, "bytes": len(blob),
                                  "built_s": round(time.monotonic() - started, 3)})

    async def _write(self, conn, blob):
        try:
            out = conn.ws._writer
            for i in range(0, len(blob), CHUNK):
                if not conn.open or out.transport is None or out.transport.is_closing():
                    return
                out.transport.write(blob[i:i + CHUNK])
                await out.protocol._drain_helper()
            self.state["sent"] = True
        finally:
            conn.send_lock.release()
