"""Hostile answers of the stand-in, for tests of how the bot bounds what it reads.

REST script answers (POST /_control/script) may carry {"body_bytes": N}: a JSON-looking body
of N bytes with that answer's status, or {"body_numbers": N}: a JSON array of N bytes,
`[0,0,...,0]`, small on the wire and huge as a parsed tree. The commit feed's hostile answers are in feed.py, which
streams them with the helpers here.
  POST /_control/flood {kind, bytes}   one large frame on the current gateway connection:
       "string": zlib of {"op":0,...,"d":"AAA..."} whose string is `bytes` long
       "numbers": zlib of {"op":0,...,"d":[0,0,...]} of `bytes` bytes of numbers
       "text": a plain text frame of that string form, `bytes` long
Settings (settings.py) for the gateway's hellos and openings: hello_intervals, drop_after_opening,
spoil_openings and spoil_mode.
Big bodies are streamed in chunks, and compressed ones built once per stand-in and kept.
"""

import asyncio
import zlib

from aiohttp import web

CHUNK = 1 << 20

_built = {}  # (what, size) -> bytes, built once


async def built_once(key, build):
    if key not in _built:
        _built[key] = await asyncio.to_thread(build)
    return _built[key]


def compress(pieces, wbits):
    z = zlib.compressobj(9, zlib.DEFLATED, wbits)
    out = [z.compress(piece) for piece in pieces]
    out.append(z.flush())
    return b"".join(out)


def repeat(data, size):
    """`size` bytes of `data` repeated, in pieces of about CHUNK bytes."""
    unit = data * max(1, CHUNK // len(data))
    while size > 0:
        piece = unit[:size]
        size -= len(piece)
        yield piece


async def stream(request, status, headers, pieces):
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


# --- REST -------------------------------------------------------------------------------

def is_big_body(answer):
    return "body_bytes" in answer or "body_numbers" in answer


async def big_body_response(request, answer):
    if "body_numbers" in answer:
        size = int(answer["body_numbers"])
        n = size - 3  # "[", then n bytes of "0,0,...", then "0]"; an odd n ends in "0, 0]"
        pieces = [b"[", *repeat(b"0,", n), b"0]"] if n % 2 == 0 else [b"[", *repeat(b"0,", n - 1), b" 0]"]
    else:
        size = int(answer["body_bytes"])
        head = b'{"message":"'
        pieces = [head, *repeat(b"z", size - len(head) - 2), b'"}']
    headers = {"Content-Type": "application/json", "Content-Length": str(size)}
    return await stream(request, int(answer.get("status", 200)), headers, pieces)


# --- the gateway ----------------------------------------------------------------------

FRAME_HEAD = b'{"op":0,"s":null,"t":"FLOOD","d":'


def _frame_pieces(kind, size):
    if kind == "numbers":
        return [FRAME_HEAD, b"[", *repeat(b"0,", size), b"0]}"]
    return [FRAME_HEAD, b'"', *repeat(b"A", size), b'"}']


def flood_handler(gateway, journal):
    """POST /_control/flood {kind, bytes}: one large frame on the current connection."""
    async def flood(request):
        b = await request.json()
        kind, size = b["kind"], int(b["bytes"])
        conn = gateway.current()
        if conn is None:
            return web.json_response({"error": "no open gateway connection"}, status=409)
        async with conn.send_lock:
            if kind == "text":
                data = b"".join(_frame_pieces("string", size)).decode()
            elif conn.stream is not None:
                # The connection's own stream, in its order: built anew for each flood.
                data = await asyncio.to_thread(conn.stream.pieces, list(_frame_pieces(kind, size)))
            else:
                data = await built_once((kind, size), lambda: compress(_frame_pieces(kind, size), 15))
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


async def spoil_opening(gateway, conn):
    """Called on an identify or resume: while spoil_openings counts down, answers it with a
    drop or an op 7 instead of READY or RESUMED, and gives back True."""
    settings = gateway.settings
    if settings.spoil_openings <= 0:
        return False
    settings.spoil_openings -= 1
    if settings.spoil_mode == "op7":
        await gateway.send(conn, {"op": 7, "s": None, "t": None, "d": None})
    else:
        gateway.drop(conn)
    return True


def after_opening(gateway, conn):
    """Called once a connection's session is (re)established: drops it soon after, while
    drop_after_opening counts down."""
    if gateway.settings.drop_after_opening <= 0:
        return
    gateway.settings.drop_after_opening -= 1
    asyncio.get_running_loop().call_later(0.2, lambda: conn.open and gateway.drop(conn))
