"""The commit feed the stand-in serves to a bot that fetches it through the stand-in as its
HTTP proxy: GET .../hg/plan9front/rss-log.

  POST /_control/feed {"answers": [answer, ...], "default": answer}
       the next answers of the commit feed, one a fetch, then the default for every later one.
An answer is an object of these members, each optional:
  status, body, content_type   the answer as given (200, a one-commit feed, application/rss+xml)
  {"endless": true}            an RSS body that never ends (until the bot hangs up)
  {"gzip_bytes": N}            an RSS start and N bytes of blanks, gzip-compressed on the wire
  {"feed_bytes": N}            a well-formed RSS feed of about N bytes, plain
The last three are the hostile answers, for tests of how the bot bounds what it reads.
"""

from dataclasses import dataclass
from typing import Any

from aiohttp import web

from hostile import built_once, compress, repeat, stream

PATH_END = "/hg/plan9front/rss-log"

FEED = """<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0"><channel><title>plan9front: rss-log</title>
<link>http://127.0.0.1/hg/plan9front</link><description>commits</description>
<item><title>stand-in commit</title><link>http://127.0.0.1/hg/plan9front/rev/1</link>
<guid>http://127.0.0.1/hg/plan9front/rev/1</guid><description>nothing</description></item>
</channel></rss>
"""

RSS_START = b'<?xml version="1.0" encoding="UTF-8"?>\n<rss version="2.0"><channel><title>t</title>'
RSS_ITEM = (b"<item><title>commit</title><link>http://127.0.0.1/hg/plan9front/rev/%d</link>"
            b"<guid>http://127.0.0.1/hg/plan9front/rev/%d</guid><description>%s</description></item>\n")


class _Absent:
    """A member the posted answer does not carry (a JSON null it carries is None)."""

    def __bool__(self):
        return False

    def __repr__(self):
        return "ABSENT"


ABSENT = _Absent()


@dataclass
class Answer:
    """One answer of the feed, read from its JSON object as it was posted."""
    status: Any = 200
    body: Any = FEED
    content_type: Any = "application/rss+xml"
    endless: Any = ABSENT
    gzip_bytes: Any = ABSENT
    feed_bytes: Any = ABSENT

    @classmethod
    def from_json(cls, obj):
        return cls(**{k: v for k, v in obj.items() if k in cls.__dataclass_fields__})

    @property
    def hostile(self):
        return any(v is not ABSENT for v in (self.endless, self.gzip_bytes, self.feed_bytes))


def _endless():
    yield RSS_START
    n = 0
    while True:
        n += 1
        yield b"".join(RSS_ITEM % (i, i, b"x" * 200) for i in range(n * 1000, n * 1000 + 1000))


def _sized(size):
    yield RSS_START
    i = 0
    while size > 0:
        items = b"".join(RSS_ITEM % (j, j, b"y" * 200) for j in range(i, i + 1000))
        i += 1000
        size -= len(items)
        yield items
    yield b"</channel></rss>\n"


async def _hostile_response(request, answer):
    status = int(answer.status)
    headers = {"Content-Type": "application/rss+xml"}
    if answer.endless:
        return await stream(request, status, headers, _endless())
    if answer.feed_bytes is not ABSENT:
        return await stream(request, status, headers, _sized(int(answer.feed_bytes)))
    size = int(answer.gzip_bytes)
    body = await built_once(("gzip", size), lambda: compress(
        [RSS_START, *repeat(b" ", size)], 31))
    headers["Content-Encoding"] = "gzip"
    return web.Response(status=status, body=body, headers=headers)


class Feed:
    def __init__(self):
        self.answers = []  # the JSON objects as posted, read when their fetch comes
        self.default = {}

    def serves(self, request):
        return request.path.endswith(PATH_END)

    async def respond(self, request):
        answer = Answer.from_json(self.answers.pop(0) if self.answers else self.default)
        if answer.hostile:
            return await _hostile_response(request, answer)
        return web.Response(status=int(answer.status), body=answer.body.encode("utf-8"),
                            content_type=answer.content_type)

    async def set_answers(self, request):
        b = await request.json()
        self.answers = list(b.get("answers", []))
        if "default" in b:
            self.default = b["default"]
        return web.json_response({"ok": True})

    def routes(self):
        return [web.post("/_control/feed", self.set_answers)]
