"""Discord's HTTP API v6 and v10 as far as a bot uses it: gateway, users, channels, create message.

Each request is answered in the version its path names (/api/v6/ or /api/v10/): a 429's
"retry_after" counts milliseconds (an integer) in v6 and seconds (a float) in v10, a created
message carries v10's further members. Retry-After counts seconds in both.

Every request is logged, held to the global limit when one is set (settings.global_rate_limit),
checked for its authorization (except GET gateway, which Discord serves without one), counted
against its rate-limit bucket, and may be answered by a script that a test installed beforehand
or refused for a span of time (refuse()). The answers Discord holds against a bot (401, 403,
429 but those of a shared limit) are counted as Discord counts them for its ban.
"""

import asyncio
import collections
import fnmatch
import hashlib
import json
import math
import re
import time
from typing import NamedTuple, Optional

from aiohttp import web

import hostile
from interactions import Interactions

API_VERSIONS = ("6", "10")

# Routes: (method, regex on the path below API, handler name).
ROUTES = [
    ("GET", r"gateway", "get_gateway"),
    ("GET", r"gateway/bot", "get_gateway_bot"),
    ("GET", r"users/(?P<user_id>@me|\d+)", "get_user"),
    ("GET", r"channels/(?P<channel_id>\d+)", "get_channel"),
    ("POST", r"channels/(?P<channel_id>\d+)/messages", "create_message"),
    ("GET", r"applications/(?P<application_id>\d+)/commands", "get_commands"),
    ("PUT", r"applications/(?P<application_id>\d+)/commands", "put_commands"),
    ("POST", r"interactions/(?P<interaction_id>\d+)/(?P<token>[^/]+)/callback", "interaction_callback"),
    ("PATCH", r"webhooks/(?P<application_id>\d+)/(?P<token>[^/]+)/messages/@original", "edit_original"),
]
# Discord keeps interaction callbacks out of the global limit (their routes' buckets still apply).
OUTSIDE_GLOBAL_LIMIT = ("interaction_callback",)


def retry_after(ms, version):
    """A 429 body's "retry_after" for a wait of `ms` milliseconds, in `version`'s unit."""
    return int(ms) if version == "6" else round(ms / 1000, 3)


def error(status, message, code, headers=None):
    return web.json_response({"message": message, "code": code}, status=status, headers=headers)


class Admission(NamedTuple):
    """What the rate limiter says of one request."""
    headers: dict                  # the X-RateLimit-* headers of its answer
    retry_after_ms: Optional[int]  # None when it may go ahead


class Bucket:
    def __init__(self, name):
        self.name = name
        self.remaining = None
        self.reset_at = 0.0


class Rest:
    def __init__(self, world, settings, journal, gateway):
        self.world = world
        self.settings = settings
        self.journal = journal
        self.gateway = gateway
        self.scripts = []  # [{"method", "path" (glob), "responses": [...]}], first match wins
        self.buckets = {}
        self.statuses = collections.Counter()  # "POST create_message 200" -> n, for load runs
        self.global_sent = collections.deque()  # arrival times of the requests let through
        self.counts = collections.Counter()  # "invalid", "global_429", "refused_429"
        self.refusals = []  # [{"method", "path" (glob), "until", "retry_after"}]
        self.interactions = gateway.interactions = Interactions(world, settings, journal, gateway)

    def routes(self):
        return [web.route("*", "/api/v{version:(6|10)}/{tail:.*}", self.handle)]

    # --- scripted answers -------------------------------------------------------------

    def script(self, method, path, responses):
        self.scripts.append({"method": method.upper(), "path": path, "responses": list(responses)})

    def _scripted(self, method, path):
        for s in self.scripts:
            if s["responses"] and s["method"] in (method, "*") and fnmatch.fnmatchcase(path, s["path"]):
                return s["responses"].pop(0)
        return None

    def _scripted_response(self, answer, bucket_name, version):
        status = int(answer.get("status", 500))
        headers = {k: str(v) for k, v in answer.get("headers", {}).items()}
        if status == 429:
            retry_ms = int(answer.get("retry_after", 100))
            base = {
                "Retry-After": str(max(1, math.ceil(retry_ms / 1000))),
                "X-RateLimit-Limit": str(self.settings.rate_limit),
                "X-RateLimit-Remaining": "0",
                "X-RateLimit-Reset": "%.3f" % (time.time() + retry_ms / 1000),
                "X-RateLimit-Reset-After": "%.3f" % (retry_ms / 1000),
                "X-RateLimit-Bucket": self._bucket_hash(bucket_name),
            }
            if answer.get("global"):
                base["X-RateLimit-Global"] = "true"
            base.update(headers)
            body = answer.get("body", {"message": "You are being rate limited.",
                                     "retry_after": retry_after(retry_ms, version),
                                     "global": bool(answer.get("global"))})
            return web.json_response(body, status=429, headers=base)
        body = answer.get("body")
        if body is None:
            text = {502: "<html><body>502 Bad Gateway</body></html>",
                    500: '{"message": "500: Internal Server Error", "code": 0}'}.get(status, "")
            return web.Response(status=status, text=text, headers=headers,
                                content_type="text/html" if status == 502 else "application/json")
        if isinstance(body, str):
            return web.Response(status=status, text=body, headers=headers)
        return web.json_response(body, status=status, headers=headers)

    # --- refusals for a span of time -------------------------------------------------

    def refuse(self, method, path, seconds, retry_after):
        """Answers every request matching `method` and `path` (a glob) with a 429 naming
        `retry_after` milliseconds (0 or negative: a wait that is none) for `seconds` from now."""
        self.refusals.append({"method": method.upper(), "path": path, "retry_after": retry_after,
                              "until": time.monotonic() + float(seconds)})

    def _refused(self, method, path, version):
        now = time.monotonic()
        self.refusals = [r for r in self.refusals if r["until"] > now]
        for r in self.refusals:
            if r["method"] in (method, "*") and fnmatch.fnmatchcase(path, r["path"]):
                ms = r["retry_after"]
                self.counts["refused_429"] += 1
                return web.json_response(
                    {"message": "You are being rate limited.", "retry_after": retry_after(ms, version),
                     "global": False},
                    status=429, headers={"Retry-After": "0", "X-RateLimit-Remaining": "0",
                                         "X-RateLimit-Reset-After": "0.000", "X-RateLimit-Scope": "user"})
        return None

    # --- rate limits ------------------------------------------------------------------

    def _global(self, version):
        """Counts one request against the global limit; a global 429 when it is past it."""
        limit = self.settings.global_rate_limit
        if limit <= 0:
            return None
        now = time.monotonic()
        while self.global_sent and self.global_sent[0] <= now - 1.0:
            self.global_sent.popleft()
        if len(self.global_sent) < limit:
            self.global_sent.append(now)
            return None
        wait_ms = max(1, int((self.global_sent[0] + 1.0 - now) * 1000))
        self.counts["global_429"] += 1
        return web.json_response(
            {"message": "You are being rate limited.", "retry_after": retry_after(wait_ms, version),
             "global": True},
            status=429, headers={"Retry-After": str(max(1, math.ceil(wait_ms / 1000))),
                                 "X-RateLimit-Global": "true", "X-RateLimit-Scope": "global"})

    @staticmethod
    def _bucket_hash(name):
        return hashlib.sha1(name.encode()).hexdigest()[:16]

    def _take(self, bucket_name):
        """Counts one request; gives its rate limit headers, and how long to wait when refused."""
        b = self.buckets.setdefault(bucket_name, Bucket(bucket_name))
        now = time.time()
        if b.remaining is None or now >= b.reset_at:
            b.remaining = self.settings.rate_limit
            b.reset_at = now + self.settings.rate_window
        retry = None
        if b.remaining <= 0:
            retry = max(1, int((b.reset_at - now) * 1000))
        else:
            b.remaining -= 1
        headers = {
            "X-RateLimit-Limit": str(self.settings.rate_limit),
            "X-RateLimit-Remaining": str(b.remaining),
            "X-RateLimit-Reset": "%.3f" % b.reset_at,
            "X-RateLimit-Reset-After": "%.3f" % max(0.0, b.reset_at - now),
            "X-RateLimit-Bucket": self._bucket_hash(bucket_name),
        }
        return Admission(headers=headers, retry_after_ms=retry)

    # --- dispatch ---------------------------------------------------------------------

    async def handle(self, request):
        path = request.match_info["tail"]
        raw = await request.read()
        body = raw.decode("utf-8", "replace")
        try:
            parsed = json.loads(body) if body else None
        except ValueError:
            parsed = None
        entry = self.journal.add("requests", {
            "version": request.match_info["version"],
            "method": request.method,
            "path": path,
            "query": request.query_string,
            "headers": {k.lower(): v for k, v in request.headers.items()},
            "body": body,
            "json": parsed,
        })
        response = await self._answer(request, path, parsed, body)
        entry["status"] = response.status
        if response.status in (401, 403, 429) and response.headers.get("X-RateLimit-Scope") != "shared":
            self.counts["invalid"] += 1
        self.statuses["%s %s %d" % (request.method, request.get("route", "unknown"),
                                    response.status)] += 1
        return response

    async def _answer(self, request, path, parsed, body):
        for method, pattern, name in ROUTES:
            m = re.fullmatch(pattern, path)
            if m and (request.method == method or not any(
                    r[0] == request.method and re.fullmatch(r[1], path) for r in ROUTES)):
                break
        else:
            m = None
        if m is None or name not in OUTSIDE_GLOBAL_LIMIT:
            refused = self._global(request.match_info["version"])
            if refused is not None:
                return refused
        if m is None:
            return error(404, "404: Not Found", 0)
        request["route"] = name
        if request.method != method:
            return error(405, "405: Method Not Allowed", 0)
        # Buckets as Discord keys them: the route, and the channel (or the interaction, or the
        # webhook) as its major parameter.
        groups = m.groupdict()
        major = groups.get("channel_id") or groups.get("interaction_id") or groups.get("token") or ""
        bucket_name = method + " " + name + " " + major
        # Interaction callbacks and their webhook carry their token in the path, not a bot's.
        if name not in ("get_gateway", "interaction_callback", "edit_original") and \
                request.headers.get("Authorization") != self.settings.token:
            return error(401, "401: Unauthorized", 0)
        refused = self._refused(request.method, path, request.match_info["version"])
        if refused is not None:
            return refused
        scripted = self._scripted(request.method, path)
        drop_after = False
        if scripted is not None:
            # {"delay": s} holds the answer back; {"pass": true} then answers as usual;
            # {"drop_after": true} carries the request out, then drops the connection unanswered.
            if scripted.get("delay"):
                await asyncio.sleep(float(scripted["delay"]))
            if hostile.is_big_body(scripted):
                return await hostile.big_body_response(request, scripted)
            drop_after = bool(scripted.get("drop_after"))
            if not scripted.get("pass") and not drop_after:
                return self._scripted_response(scripted, bucket_name, request.match_info["version"])
        admission = self._take(bucket_name)
        headers = admission.headers
        retry = admission.retry_after_ms
        if retry is not None:
            headers["Retry-After"] = str(max(1, math.ceil(retry / 1000)))
            return web.json_response({"message": "You are being rate limited.",
                                      "retry_after": retry_after(retry, request.match_info["version"]),
                                      "global": False},
                                     status=429, headers=headers)
        response = await getattr(self, name)(request, parsed, body, **m.groupdict())
        if drop_after:
            request.transport.abort()
            raise web.HTTPBadGateway()  # never reaches the client: the socket is gone
        for k, v in headers.items():
            response.headers[k] = v
        return response

    async def get_commands(self, request, parsed, body, application_id):
        return await self.interactions.get_commands(request, parsed, body, application_id)

    async def put_commands(self, request, parsed, body, application_id):
        return await self.interactions.put_commands(request, parsed, body, application_id)

    async def interaction_callback(self, request, parsed, body, interaction_id, token):
        return await self.interactions.callback(request, parsed, body, interaction_id, token)

    async def edit_original(self, request, parsed, body, application_id, token):
        return await self.interactions.edit_original(request, parsed, body, application_id, token)

    async def get_gateway(self, request, parsed, body):
        return web.json_response({"url": self.gateway.url(request)})

    async def get_gateway_bot(self, request, parsed, body):
        return web.json_response({"url": self.gateway.url(request), "shards": 1,
                                  "session_start_limit": self.gateway.session_start.report()})

    async def get_user(self, request, parsed, body, user_id):
        if user_id == "@me":
            return web.json_response(dict(self.world.bot, verified=True, mfa_enabled=False,
                                          email=None, flags=0))
        u = self.world.users.get(user_id)
        if u is None:
            return error(404, "Unknown User", 10013)
        return web.json_response(u)

    async def get_channel(self, request, parsed, body, channel_id):
        c = self.world.channels.get(channel_id)
        if c is None:
            return error(404, "Unknown Channel", 10003)
        return web.json_response(c)

    async def create_message(self, request, parsed, body, channel_id):
        if channel_id not in self.world.channels:
            return error(404, "Unknown Channel", 10003)
        if not isinstance(parsed, dict):
            return error(400, "400: Bad Request", 50109 if body else 50006)
        content = parsed.get("content", "")
        if not isinstance(content, str) or (content == "" and not parsed.get("embed")):
            return error(400, "Cannot send an empty message", 50006)
        if len(content) > 2000:
            return web.json_response({"code": 50035, "message": "Invalid Form Body",
                                      "errors": {"content": {"_errors": [{
                                          "code": "BASE_TYPE_MAX_LENGTH",
                                          "message": "Must be 2000 or fewer in length."}]}}},
                                     status=400)
        msg = self.world.message(channel_id, content, self.world.bot)
        msg["tts"] = bool(parsed.get("tts", False))
        if "nonce" in parsed:
            msg["nonce"] = parsed["nonce"]
        self.world.posted.append(msg)
        self.journal.add("messages", {"message": msg, "channel_id": channel_id,
                                      "content": content, "request": parsed})
        if self.settings.echo_own:
            await self.gateway.dispatch("MESSAGE_CREATE", msg)
        return web.json_response(msg if request.match_info["version"] == "6" else self.world.v10(msg))
