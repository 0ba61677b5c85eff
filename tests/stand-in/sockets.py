"""The TCP connections that clients open to the stand-in, counted by kind and by who ended them.

A connection's kind is the side that its first request went to: "rest" (below /api/v6/ or /api/v10/),
"gateway" (/gateway), "control" (/_control/) or "other" (a proxied fetch, a stray path); one
that ended before any request is "none". A connection counts as ended by the peer when the
peer's end of the stream (or a reset) came first, by the server when the stand-in closed it.
Served over TLS, each connection's handshake counts as full or resumed (a session the client
offered again), under the connection's kind.
"""

import time

from aiohttp import web_protocol, web_server

KINDS = ("rest", "gateway", "control", "other", "none")


def kind_of(path):
    """The kind from a request target: a path with its query, or an absolute address."""
    path = path.partition("?")[0]
    if path.startswith(("/api/v6/", "/api/v10/")):
        return "rest"
    if path.rstrip("/") == "/gateway":
        return "gateway"
    if path.startswith("/_control/"):
        return "control"
    return "other"


class Sockets:
    def __init__(self):
        self.counts = {k: {"opened": 0, "closed_by_peer": 0, "closed_by_server": 0, "open": 0,
                           "tls_full": 0, "tls_resumed": 0}
                       for k in KINDS}
        self.accepted = 0
        self._listeners = []

    def listen(self, fn):
        """fn(kind, by_peer, monotonic_time) is called when a connection ends."""
        self._listeners.append(fn)

    def snapshot(self):
        return {k: dict(v) for k, v in self.counts.items()}

    def saw(self, handler, path):
        """A request on `handler`'s connection: the first one decides its kind."""
        if isinstance(handler, CountingHandler) and handler.kind == "none":
            handler.kind = kind_of(path)
            self.counts[handler.kind]["opened"] += 1
            self.counts[handler.kind]["open"] += 1
            if handler.tls_resumed is not None:
                self.counts[handler.kind]["tls_resumed" if handler.tls_resumed else "tls_full"] += 1

    def made(self, handler):
        self.accepted += 1

    def lost(self, handler, by_peer):
        kind = handler.kind
        c = self.counts[kind]
        if kind == "none":
            c["opened"] += 1
        else:
            c["open"] -= 1
        c["closed_by_peer" if by_peer else "closed_by_server"] += 1
        now = time.monotonic()
        for fn in self._listeners:
            fn(kind, by_peer, now)


class CountingHandler(web_protocol.RequestHandler):
    """aiohttp's HTTP protocol, reporting its connection's start and end to `Sockets`."""

    def __init__(self, manager, sockets, **kwargs):
        super().__init__(manager, **kwargs)
        self.sockets = sockets
        self.kind = "none"
        self.peer_ended = False
        self.tls_resumed = None  # over TLS: whether the handshake resumed a session

    def connection_made(self, transport):
        super().connection_made(transport)
        ssl_object = transport.get_extra_info("ssl_object")  # the handshake is done by now
        if ssl_object is not None:
            self.tls_resumed = bool(ssl_object.session_reused)
        self.sockets.made(self)

    def eof_received(self):
        self.peer_ended = True
        return super().eof_received()

    def connection_lost(self, exc):
        if self._manager is not None:  # aiohttp's own guard against a second call
            self.sockets.lost(self, by_peer=self.peer_ended or exc is not None)
        super().connection_lost(exc)


class CountingServer(web_server.Server):
    """Makes CountingHandlers. An AppRunner's server becomes one once it is set up (aiohttp
    builds the server itself and offers no factory hook for the protocol); its request factory
    is wrapped so that each request names its connection's kind, at the cost of one call."""

    sockets = None

    def __call__(self):
        return CountingHandler(self, self.sockets, loop=self._loop, **self._kwargs)

    @classmethod
    def adopt(cls, server, sockets):
        make_request = server.request_factory

        def classify(message, payload, protocol, *rest):
            sockets.saw(protocol, message.path)
            return make_request(message, payload, protocol, *rest)

        server.__class__ = cls
        server.sockets = sockets
        server.request_factory = classify
        return server
