"""Load runs: many user messages injected at once, and a tally of what the bot did about them.

A run (POST /_control/inject) sends `count` MESSAGE_CREATE events with one text, written by one
user, round-robin over the first `channels` guild channels, one after another on the current
gateway connection as fast as the stand-in can, from a task of its own (one control call for
the whole batch). From its start on, the tally counts the bot's posts per channel and text, the
REST answers by route and status, and the TCP connections opened and ended, until the next run
starts. A run is complete once as many posts came in as messages went out; connections that
the peer ended before that are counted apart, as ended while answers were still due.
Times are seconds on the stand-in's monotonic clock.
"""

import asyncio
import collections
import time


class Run:
    def __init__(self, content, count, channel_ids, author):
        self.content = content
        self.count = count
        self.channel_ids = channel_ids
        self.author = author
        self.task = None
        self.injected = 0
        self.undelivered = 0  # dispatched while no connection was attached (kept for a resume)
        self.started = None
        self.injected_at = None
        self.answers = 0
        self.first_answer = None
        self.last_answer = None
        self.complete_at = None
        self.posts = collections.defaultdict(collections.Counter)  # channel -> text -> n
        self.ended_before_complete = collections.defaultdict(collections.Counter)
        self.statuses_before = None
        self.sockets_before = None
        self.sockets_at_complete = None


class Load:
    def __init__(self, world, gateway, journal, rest, sockets):
        self.world = world
        self.gateway = gateway
        self.rest = rest
        self.sockets = sockets
        self.run = None
        journal.listen(self._on_log)
        sockets.listen(self._on_close)

    def start(self, content, count, channels, author):
        """Starts a run; gives an error text when it cannot."""
        session = self.gateway.current_session
        if session is None or session.conn is None:
            return "no gateway session with an open connection"
        if count < 1 or not 1 <= channels <= len(self.world.guild_channels):
            return "count must be >= 1, channels 1..%d" % len(self.world.guild_channels)
        ids = [c["id"] for c in self.world.guild_channels[:channels]]
        run = Run(content, count, ids, self.world.resolve_user(author))
        run.statuses_before = collections.Counter(self.rest.statuses)
        run.sockets_before = self.sockets.snapshot()
        self.run = run
        run.task = asyncio.get_running_loop().create_task(self._inject(run, session))
        return None

    async def _inject(self, run, session):
        run.started = time.monotonic()
        ids, n = run.channel_ids, len(run.channel_ids)
        for i in range(run.count):
            if self.run is not run:
                return  # a newer run took over
            if session.conn is None or not session.conn.open:
                run.undelivered += 1
            msg = self.world.message(ids[i % n], run.content, run.author)
            await self.gateway.dispatch("MESSAGE_CREATE", msg, session)
            run.injected += 1
        run.injected_at = time.monotonic()

    def _on_log(self, log, item):
        run = self.run
        if log != "messages" or run is None or run.started is None:
            return
        now = time.monotonic()
        run.posts[item["channel_id"]][item["content"]] += 1
        run.answers += 1
        if run.first_answer is None:
            run.first_answer = now
        run.last_answer = now
        if run.answers == run.count:
            run.complete_at = now
            run.sockets_at_complete = self.sockets.snapshot()

    def _on_close(self, kind, by_peer, now):
        run = self.run
        if run is not None and run.started is not None and run.complete_at is None:
            run.ended_before_complete[kind]["by_peer" if by_peer else "by_server"] += 1

    def tally(self):
        run = self.run
        if run is None:
            return {"run": False}

        def since(before, after):
            return {k: {f: after[k][f] - before[k][f] for f in after[k] if f != "open"}
                    for k in after}

        statuses = collections.Counter(self.rest.statuses)
        statuses.subtract(run.statuses_before)
        return {
            "run": True,
            "now": time.monotonic(),
            "content": run.content, "count": run.count, "channel_ids": run.channel_ids,
            "injected": run.injected, "undelivered": run.undelivered,
            "started": run.started, "injected_at": run.injected_at,
            "answers": run.answers, "first_answer": run.first_answer,
            "last_answer": run.last_answer, "complete_at": run.complete_at,
            "posts": {cid: dict(texts) for cid, texts in run.posts.items()},
            "statuses": {k: v for k, v in statuses.items() if v},
            # Connections since the run started; up to its completion and up to now.
            "sockets": since(run.sockets_before, self.sockets.snapshot()),
            "sockets_to_complete": None if run.sockets_at_complete is None else
            since(run.sockets_before, run.sockets_at_complete),
            "open_now": {k: v["open"] for k, v in self.sockets.counts.items()},
            "ended_before_complete": {k: dict(v) for k, v in run.ended_before_complete.items()},
        }
