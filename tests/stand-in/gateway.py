"""Discord's real-time gateway v6 and v10 (JSON encoding, optional per-message zlib), one guild.

A v10 connection whose query asks for compress=zlib-stream or compress=zstd-stream gets every
frame through one compressor of its own (compression.py), whatever its identify asks; any other
compress= value, or one in v6, is closed with 4002 (the stand-in knows no other).

A connection gets the hello, then must identify (op 2) or resume (op 6). Identify opens a new
gateway session (READY, then GUILD_CREATE); resume reattaches a known session and replays the
events that the bot missed. Every dispatch of a session is kept so that it can be replayed.
A session that its client closed with 1000 or 1001 is gone: its resume gets op 9, as at
Discord. Close codes follow Discord: 4001 unknown opcode, 4002 decode error, 4003 not authenticated,
4004 authentication failed, 4005 already authenticated, 4010 invalid shard, 4012 invalid API
version, 4013 invalid intents, 4014 disallowed intents.

A connection speaks the version of its ?v= (6 when absent). In v10 an identify must carry
"intents" (else 4013), privileged ones only as far as settings.granted_intents allows (else
4014); a status update must name its game in "activities" (else 4002, as v6's "game" is refused
there); READY lists no private channels, and messages carry v10's further members.

The gateway listens on two ports: the first, which GET gateway and gateway/bot name, and a second
that v10's READY names as "resume_gateway_url" (settings.resume_gateway_url); each connection's
log entry says which one it came in on ("listener": "first" or "resume"). Each identify spends one
of the daily budget (session_start.py); one past it is logged as a frame {"dir": "over_budget"}.
Op 9 with d false and close 4007 or 4009 end the session: it can no longer be resumed.
"""

import asyncio
import json
import time
import uuid
import zlib

from aiohttp import WSMsgType, web

import compression
import hostile
from session_start import SessionStartLimit

API_VERSIONS = ("6", "10")
KNOWN_INTENTS = (1 << 26) - 1
PRIVILEGED_INTENTS = (1 << 1) | (1 << 8) | (1 << 15)


def valid_shard(shard):
    """Whether an identify's "shard" member is one Discord takes: absent, or [ID, COUNT] with
    0 <= ID < COUNT. (Each shard is its own session here; the guild is not split between them.)"""
    if shard is None:
        return True
    if not isinstance(shard, list) or len(shard) != 2 or any(type(n) is not int for n in shard):
        return False
    shard_id, count = shard
    return 0 <= shard_id < count


class GatewaySession:
    def __init__(self, token, version):
        self.id = uuid.uuid4().hex
        self.token = token
        self.version = version  # of the connection that identified
        self.seq = 0
        self.events = []  # every dispatch frame, in sequence order
        self.conn = None
        self.compressed = False  # its identify asked for compression; a resume keeps that
        self.intents = None  # a version 10 identify's; None in version 6


class Connection:
    def __init__(self, index, request, ws, record):
        self.index = index
        self.request = request
        self.ws = ws
        self.record = record  # its entry in the "connections" log
        self.version = request.query.get("v", "6")
        self.session = None
        self.compressed = False  # frames go out zlib-compressed (in the "auto" encoding)
        self.compress = request.query.get("compress")  # a transport compression's name, or None
        self.stream = None  # its compressor, once the connection is served
        self.invalidated = False  # op 9 was sent: a new identify is welcome
        self.open = True
        self.send_lock = asyncio.Lock()


class Gateway:
    def __init__(self, world, settings, journal):
        self.world = world
        self.settings = settings
        self.journal = journal
        self.connections = []
        self.sessions = {}
        self.current_session = None
        self.session_start = SessionStartLimit(settings)
        self.resume_port = None  # the second listener's, once it listens (standin.py)
        self.interactions = None  # interactions.py's, once the REST side made it
        self.storm = None  # storm.py's, set by standin.py

    def routes(self):
        return [web.get("/gateway", self.handle), web.get("/gateway/", self.handle)]

    def url(self, request):
        host, port = request.transport.get_extra_info("sockname")[:2]
        return "%s://%s:%d/gateway" % ("wss" if request.secure else "ws", host, port)

    def resume_url(self, request):
        scheme = "wss" if request.secure else "ws"
        return "%s://127.0.0.1:%d/gateway" % (scheme, self.resume_port)

    def listener(self, request):
        port = request.transport.get_extra_info("sockname")[1]
        return "resume" if port == self.resume_port else "first"

    def end_session(self, session):
        """The session can no longer be resumed (a resume of it gets op 9)."""
        if session is not None:
            self.sessions.pop(session.id, None)

    def current(self):
        """The newest connection that is still open, or None."""
        for conn in reversed(self.connections):
            if conn.open:
                return conn
        return None

    # --- sending ----------------------------------------------------------------------

    def _binary(self, conn):
        mode = self.settings.encoding
        return mode == "zlib" or (mode == "auto" and conn.compressed)

    async def send(self, conn, frame):
        data = json.dumps(frame, separators=(",", ":"))
        binary = conn.stream is not None or self._binary(conn)
        async with conn.send_lock:
            if not conn.open or conn.ws.closed:
                return False
            try:
                if conn.stream is not None:
                    wire = conn.stream.message(data.encode())
                    for piece in compression.split(wire, self.settings.stream_split):
                        await conn.ws.send_bytes(piece)
                elif binary:
                    await conn.ws.send_bytes(zlib.compress(data.encode()))
                else:
                    await conn.ws.send_str(data)
            except (ConnectionError, RuntimeError):
                return False
        self.journal.add("frames", {"dir": "sent", "conn": conn.index, "binary": binary,
                                    "op": frame.get("op"), "t": frame.get("t"), "frame": frame})
        return True

    async def send_raw(self, conn, text=None, data=None):
        """Sends bytes that need not be a valid frame (text or binary as given)."""
        async with conn.send_lock:
            if data is not None:
                await conn.ws.send_bytes(data)
            else:
                await conn.ws.send_str(text)
        self.journal.add("frames", {"dir": "sent", "conn": conn.index, "raw": True,
                                    "binary": data is not None,
                                    "text": text if data is None else data.hex()})

    async def dispatch(self, name, payload, session=None):
        """An op 0 event in `session` (default: the newest); sent now when it is attached."""
        session = session or self.current_session
        if session is None:
            return None
        session.seq += 1
        if name == "MESSAGE_CREATE" and session.version != "6" and isinstance(payload, dict):
            payload = self.world.v10(payload)
        if name == "MESSAGE_CREATE" and self.interactions is not None:
            payload = self.interactions.visible(session, payload)
        frame = {"op": 0, "s": session.seq, "t": name, "d": payload}
        session.events.append(frame)
        if session.conn is not None and session.conn.open:
            await self.send(session.conn, frame)
        return frame

    # --- control actions --------------------------------------------------------------

    async def close(self, conn, code, reason=""):
        if code in (4007, 4009):
            self.end_session(conn.session)
        if conn.open:
            conn.record["closed_by"] = "server"
            conn.record["server_close_code"] = code
            if conn.ws._waiting is not None:
                # The connection's own task is waiting in receive(): aiohttp's close() would end
                # that wait, and its handler's end would close with 1000 before this code went
                # out. Write the close frame alone; the bot's answer ends the connection as usual.
                await conn.ws._writer.close(code, reason.encode())
            else:
                await conn.ws.close(code=code, message=reason.encode())

    def drop(self, conn):
        """Ends the TCP connection at once, without a close frame."""
        conn.record["closed_by"] = "drop"
        transport = conn.request.transport
        if transport is not None:
            transport.abort()

    # --- the connection ---------------------------------------------------------------

    async def handle(self, request):
        if self.settings.refuse_gateway > 0:
            self.settings.refuse_gateway -= 1
            # Logged with the REST requests: the "connections" log holds only real connections.
            self.journal.add("requests", {"method": "GET", "path": request.path,
                                          "query": request.query_string,
                                          "gateway_refused": self.settings.refuse_mode,
                                          "headers": {k.lower(): v for k, v in request.headers.items()}})
            if self.settings.refuse_mode == "503":
                return web.Response(status=503, text="Service Unavailable",
                                    headers={"Connection": "close"})
            request.transport.abort()
            raise web.HTTPServiceUnavailable()  # never reaches the bot: the socket is gone
        ws = web.WebSocketResponse(autoping=True, heartbeat=None, compress=False,
                                   max_msg_size=1 << 22)
        record = self.journal.add("connections", {
            "path": request.path,
            "headers": {k.lower(): v for k, v in request.headers.items()},
            "query": dict(request.query),
            "query_string": request.query_string,
            "listener": self.listener(request),
            "accept_encoding_ok": request.headers.get("Accept-Encoding") == self.settings.accept_encoding,
        })
        await ws.prepare(request)
        conn = Connection(len(self.connections), request, ws, record)
        record["conn"] = conn.index
        self.connections.append(conn)
        try:
            await self._serve(conn)
        finally:
            conn.open = False
            if conn.session is not None and conn.session.conn is conn:
                conn.session.conn = None
            record["close_code"] = ws.close_code
            record.setdefault("closed_by", "client")
            record["ended"] = True
            self.journal.add("frames", {"dir": "end", "conn": conn.index,
                                        "close_code": ws.close_code})
        return ws

    async def _serve(self, conn):
        q = conn.request.query
        if conn.version not in API_VERSIONS:
            return await self.close(conn, 4012, "Invalid API version")
        if q.get("encoding", "json") != "json":
            return await self.close(conn, 4002, "Error while decoding payload.")
        if conn.compress is not None:
            if conn.compress not in compression.STREAMS or conn.version == "6":
                return await self.close(conn, 4002, "Error while decoding payload.")
            conn.stream = compression.Stream(conn.compress)
        hello = self.settings.first_frame or {
            "op": 10, "s": None, "t": None,
            "d": {"heartbeat_interval": hostile.hello_interval(self.settings),
                  "_trace": ["standin-gateway"]}}
        if self.settings.withhold_hello > 0:
            self.settings.withhold_hello -= 1
        else:
            await self.send(conn, hello)
        async for msg in conn.ws:
            if msg.type == WSMsgType.TEXT:
                text = msg.data
            elif msg.type == WSMsgType.BINARY:
                text = msg.data.decode("utf-8", "replace")
            else:
                break
            try:
                frame = json.loads(text)
                if not isinstance(frame, dict):
                    raise ValueError("not an object")
            except ValueError:
                self.journal.add("frames", {"dir": "recv", "conn": conn.index, "bad": text})
                return await self.close(conn, 4002, "Error while decoding payload.")
            entry = {"dir": "recv", "conn": conn.index, "binary": msg.type == WSMsgType.BINARY,
                     "op": frame.get("op"), "frame": frame}
            if frame.get("op") == 3:
                entry["text"] = text  # a status update's exact bytes, for tests that compare them
            self.journal.add("frames", entry)
            await self._receive(conn, frame)
        if conn.ws.close_code is not None:
            self.journal.add("frames", {"dir": "recv", "conn": conn.index,
                                        "close": conn.ws.close_code})
            # As Discord: a client that closes with 1000 or 1001 ends its session at once, which
            # can no longer be resumed; any other code (or none) keeps it.
            if conn.session is not None and conn.ws.close_code in (1000, 1001):
                self.sessions.pop(conn.session.id, None)

    async def _receive(self, conn, frame):
        op = frame.get("op")
        d = frame.get("d")
        if op == 1:
            if self.settings.ack:
                await self.send(conn, {"op": 11, "s": None, "t": None, "d": None})
        elif op == 2:
            await self._identify(conn, d)
        elif op == 6:
            await self._resume(conn, d)
        elif conn.session is None:
            await self.close(conn, 4003, "Not authenticated.")
        elif op == 3 and conn.version != "6" and not (
                isinstance(d, dict) and isinstance(d.get("activities"), list) and "game" not in d):
            await self.close(conn, 4002, "Error while decoding payload.")
        elif op in (3, 4, 8):
            pass  # status, voice state, member request: recorded in the frames log
        else:
            await self.close(conn, 4001, "Unknown opcode.")

    async def _identify(self, conn, d):
        if not isinstance(d, dict) or not isinstance(d.get("properties"), dict):
            return await self.close(conn, 4002, "Error while decoding payload.")
        if conn.session is not None and not conn.invalidated:
            return await self.close(conn, 4005, "Already authenticated.")
        if d.get("token") != self.settings.token:
            return await self.close(conn, 4004, "Authentication failed.")
        if not valid_shard(d.get("shard")):
            return await self.close(conn, 4010, "Invalid shard.")
        if conn.version != "6":
            intents = d.get("intents")
            if type(intents) is not int or intents < 0 or intents & ~KNOWN_INTENTS:
                return await self.close(conn, 4013, "Invalid intent(s).")
            if intents & PRIVILEGED_INTENTS & ~self.settings.granted_intents:
                return await self.close(conn, 4014, "Disallowed intent(s).")
        if not self.session_start.spend():
            self.journal.add("frames", {"dir": "over_budget", "conn": conn.index})
            if self.settings.session_start_strict:
                self.settings.token = "Bot reset-" + uuid.uuid4().hex  # the old one is void
                return await self.close(conn, 4004, "Authentication failed.")
        if await hostile.spoil_opening(self, conn):
            return
        conn.invalidated = False
        session = GatewaySession(d["token"], conn.version)
        session.compressed = conn.compressed = bool(d.get("compress"))
        if conn.version != "6":
            session.intents = d.get("intents")
        self.sessions[session.id] = session
        self.current_session = session
        session.conn = conn
        conn.session = session
        ready = self.world.ready(session.id, conn.version, self.settings.application_flags)
        if conn.version != "6" and self.settings.resume_gateway_url and self.resume_port:
            ready["resume_gateway_url"] = self.resume_url(conn.request)
        await self.dispatch("READY", ready, session)
        ready_at = time.monotonic()
        await self.dispatch("GUILD_CREATE", self.world.guild_create(), session)
        if self.storm is not None:
            await self.storm.after_ready(self, session, ready_at)
        hostile.after_opening(self, conn)

    async def _resume(self, conn, d):
        if not isinstance(d, dict):
            return await self.close(conn, 4002, "Error while decoding payload.")
        session = self.sessions.get(d.get("session_id"))
        if d.get("token") != self.settings.token:
            return await self.close(conn, 4004, "Authentication failed.")
        refused = self.settings.refuse_resumes > 0
        if refused:
            self.settings.refuse_resumes -= 1
        if refused or session is None or session.token != d.get("token") or not isinstance(d.get("seq"), int):
            conn.invalidated = True
            return await self.send(conn, {"op": 9, "s": None, "t": None, "d": False})
        if await hostile.spoil_opening(self, conn):
            return
        if session.conn is not None and session.conn is not conn:
            session.conn.session = None
        session.conn = conn
        conn.session = session
        conn.compressed = session.compressed
        for frame in session.events:
            if frame["s"] > d["seq"]:
                await self.send(conn, frame)
        await self.dispatch("RESUMED", {"_trace": ["standin-gateway"]}, session)
        hostile.after_opening(self, conn)

    async def invalidate(self, conn, resumable=False):
        conn.invalidated = True
        if not resumable:
            self.end_session(conn.session)
        await self.send(conn, {"op": 9, "s": None, "t": None, "d": resumable})
