"""Hostile answers of the stand-in, for tests of how the bot bounds what it reads.

Feed answers (POST /_control/feed, see standin.py) may carry one of:
  {"endless": true}      an RSS body that never ends (until the bot hangs up)
  {"gzip_bytes": N}      an RSS start and N bytes of blanks, gzip-compressed on the wire
  {"feed_bytes": N}      a well-formed RSS feed of about N bytes, plain
REST script answers (POST /_control/script) may carry {"body_bytes": N}: a JSON-looking body
of N bytes with that answer's status.
  POST /_control/flood {kind, bytes}   one large frame on the current gateway connection:
       "string": zlib of {"op":0,...,"d":"AAA..."} whose string is `bytes` long
       "numbers": zlib of {"op":0,...,"d":[0,0,...]} of `bytes` bytes of numbers
       "text": a plain text frame of that string form, `bytes` long
Settings (settings.py) for the gateway's hellos and openings: hello_intervals, drop_after_opening.
Big bodies are streamed in chunks, and compressed ones built once per stand-in and kept.
"""

import asyncio
import zlib

from aiohttp import web

CHUNK = 1 << 20
RSS_START = b'<?xml version="1.0" encoding="UTF-8"?>\n<rss version="2.0"><channel><title>t</title>'
RSS_ITEM = (b"<item><title>commit</title><link>http://127.0.0.1/hg/plan9front/rev/%d</link>"
            b"<guid>http://127.0.0.1/hg/plan9front/rev/%d</guid><description>%s</description></item>\n")

_built = {}  # (what, size) -> bytes, built once


async def _built_once(key, build):
    if key not in _built:
        _built[key] = await asyncio.to_thread(build)
    return _built[key]


def _compress(pieces, wbits):
    z = zlib.compressobj(9, zlib.DEFLATED, wbits)
    out = [z.compress(piece) for piece in pieces]
    out.append(z.flush())
    return b"".join(out)


def _repeat(data, size):
    """`size` bytes of `data` repeated, in pieces of about CHUNK bytes."""
    unit = data * max(1, CHUNK // len(data))
    while size > 0:
        piece = unit[:size]
        size -= len(piece)
        yield piece


async def _stream(request, status, headers, pieces):
    """Writes `pieces` as the body; stops quietly when the bot hangs up."""
    response = web.StreamResponse(status=status, headers=headers)
    await response.prepare(request)
    try:
        for piece in pieces:
            await response.write(piece)
        await response.write_eof()
    except (ConnectionError, RuntimeError):
        pass
    return response


# --- the commit feed ------------------------------------------------------------------

def is_hostile_feed(answer):
    return any(k in answer for k in ("endless", "gzip_bytes", "feed_bytes"))


def _endless():
    yield RSS_START
    n = 0
    while True:
        n += 1
        yield b"".join(RSS_ITEM % (i, i, b"x" * 200) for i in range(n * 1000, n * 1000 + 1000))


def _feed(size):
    yield RSS_START
    i = 0
    while size > 0:
        items = b"".join(RSS_ITEM % (j, j, b"y" * 200) for j in range(i, i + 1000))
        i += 1000
        size -= len(items)
        yield items
    yield b"</channel></rss>\n"


async def feed_response(request, answer):
    status = int(answer.get("status", 200))
    headers = {"Content-Type": "application/rss+xml"}
    if answer.get("endless"):
        return await _stream(request, status, headers, _endless())
    if "feed_bytes" in answer:
        return await _stream(request, status, headers, _feed(int(answer["feed_bytes"])))
    size = int(answer["gzip_bytes"])
    body = await _built_once(("gzip", size), lambda: _compress(
        [RSS_START, *_repeat(b" ", size)], 31))
    headers["Content-Encoding"] = "gzip"
    return web.Response(status=status, body=body, headers=headers)


# --- REST -------------------------------------------------------------------------------

def is_big_body(answer):
    return "body_bytes" in answer


async def big_body_response(request, answer):
    size = int(answer["body_bytes"])
    headers = {"Content-Type": "application/json", "Content-Length": str(size)}
    head = b'{"message":"'
    pieces = [head, *_repeat(b"z", size - len(head) - 2), b'"}']
    return await _stream(request, int(answer.get("status", 200)), headers, pieces)


# --- the gateway ----------------------------------------------------------------------

FRAME_HEAD = b'{"op":0,"s":null,"t":"FLOOD","d":'


def _frame_pieces(kind, size):
    if kind == "numbers":
        return [FRAME_HEAD, b"[", *_repeat(b"0,", size), b"0]}"]
    return [FRAME_HEAD, b'"', *_repeat(b"A", size), b'"}']


def flood_handler(gateway, journal):
    """POST /_control/flood {kind, bytes}: one large frame on the current connection."""
    async def flood(request):
        b = await request.json()
        kind, size = b["kind"], int(b["bytes"])
        conn = gateway.current()
        if conn is None:
            return web.json_response({"error": "no open gateway connection"}, status=409)
        if kind == "text":
            data = b"".join(_frame_pieces("string", size)).decode()
        else:
            data = await _built_once((kind, size), lambda: _compress(_frame_pieces(kind, size), 15))
        async with conn.send_lock:
            try:
                if kind == "text":
                    await conn.ws.send_str(data)
                else:
                    await conn.ws.send_bytes(data)
            except (ConnectionError, RuntimeError):
                pass
        journal.add("frames", {"dir": "sent", "conn": conn.index, "flood": kind, "bytes": size,
                               "wire_bytes": len(data)})
        return web.json_response({"ok": True, "conn": conn.index, "wire_bytes": len(data)})
    return flood


def hello_interval(settings):
    """The heartbeat period of the next hello: the first of hello_intervals, else the usual."""
    if settings.hello_intervals:
        return settings.hello_intervals.pop(0)
    return settings.heartbeat_interval


def after_opening(gateway, conn):
    """Called once a connection's session is (re)established: drops it soon after, while
    drop_after_opening counts down."""
    if gateway.settings.drop_after_opening <= 0:
        return
    gateway.settings.drop_after_opening -= 1
    asyncio.get_running_loop().call_later(0.2, lambda: conn.open and gateway.drop(conn))
