"""What the stand-in saw and did, in named logs that tests read and wait on.

Logs: "requests" (every REST request), "frames" (every gateway frame, both ways, decoded),
"connections" (every gateway connection: its headers, query and how it ended), "messages"
(every message created over REST), "interactions" (every callback and edit of an interaction's
reply, and every one refused: interactions.py). All access happens on the server's one event loop.
"""

import asyncio
import time

LOGS = ("requests", "frames", "connections", "messages", "interactions")
MISSING = object()


def lookup(item, dotted):
    """item["a"]["b"] for "a.b"; a missing member gives the sentinel MISSING."""
    cur = item
    for part in dotted.split("."):
        if isinstance(cur, dict) and part in cur:
            cur = cur[part]
        elif isinstance(cur, list) and part.isdigit() and int(part) < len(cur):
            cur = cur[int(part)]
        else:
            return MISSING
    return cur


def matches(item, match):
    """Every key of `match` (dotted path) equals the item's value there. A key ending in
    "~" tests containment of a text instead, "!" tests absence (value ignored)."""
    for key, want in match.items():
        if key.endswith("!"):
            if lookup(item, key[:-1]) is not MISSING:
                return False
            continue
        if key.endswith("~"):
            got = lookup(item, key[:-1])
            if not isinstance(got, str) or want not in got:
                return False
            continue
        if lookup(item, key) != want:
            return False
    return True


class Journal:
    def __init__(self):
        self.logs = {name: [] for name in LOGS}
        self._changed = asyncio.Condition()
        self._listeners = []
        self._notify_due = False

    def add(self, log, item):
        item = dict(item, index=len(self.logs[log]), time=time.time())
        self.logs[log].append(item)
        for fn in self._listeners:
            fn(log, item)
        # One wake-up of the waiters for everything added before it runs, not one per item.
        if not self._notify_due:
            self._notify_due = True
            asyncio.get_running_loop().create_task(self._notify())
        return item

    def listen(self, fn):
        """fn(log, item) is called for every new item (the chat prompt prints posts this way)."""
        self._listeners.append(fn)

    async def _notify(self):
        self._notify_due = False
        async with self._changed:
            self._changed.notify_all()

    def select(self, log, match=None, since=0):
        return [i for i in self.logs[log][since:] if matches(i, match or {})]

    async def wait(self, log, match, since=0, count=1, timeout=10.0):
        """The first `count` matching items from index `since` on, or None after `timeout`."""
        deadline = asyncio.get_running_loop().time() + timeout
        async with self._changed:
            while True:
                found = self.select(log, match, since)
                if len(found) >= count:
                    return found[:count]
                left = deadline - asyncio.get_running_loop().time()
                if left <= 0:
                    return None
                try:
                    await asyncio.wait_for(self._changed.wait(), left)
                except asyncio.TimeoutError:
                    pass
