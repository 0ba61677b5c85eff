#!/usr/bin/python3
"""A small stand-in for Discord on 127.0.0.1: HTTP API and gateway v6 and v10, and a control API.

  standin.py --port 0 --port-file F [--token T] [--heartbeat-ms N] [--channels N]
             [--encoding auto|text|zlib] [--rate-limit N --rate-window S] [--echo-own]
             [--interactive [--bot-log FILE] [--bot-pid-file FILE]] [--tls-cert PEM --tls-key PEM]

The chosen port is written to F once the server listens. With --interactive a chat prompt
runs on the terminal (see chat.py). Requests that arrive through it as an HTTP proxy (an
absolute address) are logged and answered with a small commit feed (see feed.py) or
404, so a bot under test that honours http_proxy never leaves the machine. Every TCP connection
is counted by kind and by who ended it (sockets.py); load runs inject whole batches of messages
and tally the answers (load.py). Oversized and endless answers for tests of the bot's bounds:
see hostile.py and feed.py. With --tls-cert and --tls-key everything (API, gateway, control)
is served over TLS instead (HTTPS, WSS), for clients that trust the certificate's issuer.
"""

import argparse
import asyncio
import os
import signal
import ssl
import sys
from typing import NamedTuple

sys.dont_write_bytecode = True  # leave the source tree as it is (tests write only to temp dirs)

from aiohttp import web  # noqa: E402

import hostile  # noqa: E402
from control import Control  # noqa: E402
from feed import Feed  # noqa: E402
from gateway import Gateway  # noqa: E402
from journal import Journal  # noqa: E402
from load import Load  # noqa: E402
from rest import Rest  # noqa: E402
from chatter import Chatter  # noqa: E402
from settings import Settings  # noqa: E402
from sockets import CountingServer, Sockets  # noqa: E402
from storm import Storm  # noqa: E402
from world import World  # noqa: E402


class Parts(NamedTuple):
    """The stand-in's pieces, for the chat prompt and the shutdown."""
    world: World
    settings: Settings
    journal: Journal
    gateway: Gateway
    rest: Rest
    control: Control


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file")
    p.add_argument("--token", default=Settings.token)
    p.add_argument("--heartbeat-ms", type=int, default=Settings.heartbeat_interval)
    p.add_argument("--channels", type=int, default=80)
    p.add_argument("--encoding", choices=("auto", "text", "zlib"), default="auto")
    p.add_argument("--rate-limit", type=int, default=Settings.rate_limit)
    p.add_argument("--rate-window", type=float, default=Settings.rate_window)
    p.add_argument("--global-rate-limit", type=int, default=Settings.global_rate_limit)
    p.add_argument("--echo-own", action="store_true")
    p.add_argument("--interactive", action="store_true")
    p.add_argument("--bot-log", help="with --interactive: a file whose new lines are shown")
    p.add_argument("--bot-pid-file", help="with --interactive: the bot's PID, stopped first on /quit")
    p.add_argument("--tls-cert", help="serve TLS with this certificate chain (PEM)")
    p.add_argument("--tls-key", help="the certificate's private key (PEM)")
    return p.parse_args(argv)


def make_app(args):
    settings = Settings(token=args.token, heartbeat_interval=args.heartbeat_ms,
                        encoding=args.encoding, rate_limit=args.rate_limit,
                        rate_window=args.rate_window, echo_own=args.echo_own,
                        global_rate_limit=args.global_rate_limit)
    world = World(channels=args.channels)
    journal = Journal()
    gateway = Gateway(world, settings, journal)
    gateway.storm = Storm(world, settings, journal)
    rest = Rest(world, settings, journal, gateway)
    sockets = Sockets()
    load = Load(world, gateway, journal, rest, sockets)
    control = Control(world, settings, journal, gateway, rest, load, sockets)
    feed = Feed()

    async def elsewhere(request):
        # Anything else: a proxied request or a stray path. Logged, never forwarded.
        journal.add("requests", {"method": request.method, "path": str(request.url),
                                 "proxied": request.url.is_absolute() and
                                 request.path_qs != request.raw_path,
                                 "headers": {k.lower(): v for k, v in request.headers.items()},
                                 "body": (await request.read()).decode("utf-8", "replace")})
        if feed.serves(request):
            return await feed.respond(request)
        return web.Response(status=404, text="404 page not found\n")

    app = web.Application(client_max_size=1 << 24)
    app.add_routes(rest.routes() + gateway.routes() + control.routes())
    app.add_routes(feed.routes())
    app.router.add_post("/_control/flood", hostile.flood_handler(gateway, journal))
    app.add_routes(Chatter(world, gateway).routes("/_control/"))
    app.router.add_route("*", "/{tail:.*}", elsewhere)
    app["parts"] = Parts(world, settings, journal, gateway, rest, control)
    app["sockets"] = sockets
    return app


async def serve(args):
    app = make_app(args)
    runner = web.AppRunner(app, access_log=None, handle_signals=False)
    await runner.setup()
    CountingServer.adopt(runner.server, app["sockets"])
    tls = None
    if args.tls_cert:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.tls_cert, args.tls_key)
    site = web.TCPSite(runner, "127.0.0.1", args.port, ssl_context=tls)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    # The gateway's second listener, for the resume address of v10's READY.
    resume_site = web.TCPSite(runner, "127.0.0.1", 0, ssl_context=tls)
    await resume_site.start()
    app["parts"].gateway.resume_port = resume_site._server.sockets[0].getsockname()[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, stop.set)
    chat = None
    if args.interactive:
        from chat import Chat
        chat = Chat(app["parts"], port, stop, args.bot_log, args.bot_pid_file)
        chat.start()
    await stop.wait()
    if chat:
        chat.stop()
    # Open gateway connections would hold the shutdown up: end them first.
    gateway = app["parts"].gateway
    for conn in gateway.connections:
        if conn.open:
            gateway.drop(conn)
    await runner.cleanup()


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
