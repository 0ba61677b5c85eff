"""The stand-in's knobs: set from the command line, changed at run time over /_control/config."""

import dataclasses
import typing


@dataclasses.dataclass
class Settings:
    # The authorization header value that Discord accepts (a bot token as "Bot xxx").
    token: str = "Bot test-token"
    # Heartbeat period announced in each hello, in milliseconds.
    heartbeat_interval: int = 41250
    # Frame encoding sent to the bot: "auto" (zlib binary frames after an identify that asks
    # for compression, as Discord does), "text" (always JSON text), "zlib" (always binary).
    encoding: str = "auto"
    # Answer heartbeats with op 11.
    ack: bool = True
    # Deliver the bot's own posted messages back as MESSAGE_CREATE, as Discord does.
    echo_own: bool = False
    # Per-bucket REST limit: `rate_limit` requests per `rate_window` seconds.
    rate_limit: int = 5
    rate_window: float = 5.0
    # Discord's global limit: at most this many REST requests in any one second, across all
    # routes (a sliding second over the requests let through); 0: none. Beyond it a 429 with
    # X-RateLimit-Global: true, X-RateLimit-Scope: global and "global": true in its body.
    global_rate_limit: int = 0
    # A zlib-stream connection's messages go out in binary frames of at most this many bytes
    # (0: each message in one frame).
    stream_split: int = 0
    # Wanted value of the gateway request's accept-encoding header (recorded either way).
    accept_encoding: str = "zlib"
    # Refuse the next N gateway connection attempts: "reset" ends the TCP connection without
    # an answer, "503" answers the upgrade request with 503 Service Unavailable.
    refuse_gateway: int = 0
    refuse_mode: str = "reset"
    # Sent in place of the hello when set (to test a gateway that starts wrongly).
    first_frame: typing.Optional[dict] = None
    # The next N connections get no hello at all: the gateway accepts them and stays silent.
    withhold_hello: int = 0
    # The next N resumes are refused with op 9 (d false), as for a session Discord let go.
    refuse_resumes: int = 0
    # The privileged intents that the bot's page in the portal allows (API version 10): guild
    # members 1<<1, presences 1<<8, message content 1<<15. Asking for one not here closes 4014.
    granted_intents: int = (1 << 1) | (1 << 8) | (1 << 15)
    # READY's "application.flags" (version 10): 1 << 19 is the message content intent of a bot
    # under Discord's threshold, 1 << 18 that of an approved one; 0: the application has neither.
    application_flags: int = 1 << 19
    # Blank the content of guild messages for a session whose identify lacks the message
    # content intent, except mentions of the bot, its own and direct messages (interactions.py).
    enforce_message_content: bool = False
    # Seconds within which an interaction's callback must come (Discord's 3 s).
    interaction_deadline: float = 3.0
    # Version 10's READY names a second listener of the gateway as "resume_gateway_url" (off:
    # READY names none, and the bot should resume on the first address).
    resume_gateway_url: bool = True
    # GET gateway/bot's "session_start_limit" (session_start.py): changing remaining or
    # reset_after (milliseconds) starts the budget over from now. With session_start_strict an
    # identify past the budget resets the token, as Discord does: that connection is closed with
    # 4004, and every later request with the old token is refused (401, 4004).
    session_start_total: int = 1000
    session_start_remaining: int = 1000
    session_start_reset_after: int = 24 * 3600 * 1000
    max_concurrency: int = 1
    session_start_strict: bool = False

    # The start-up storm (storm.py): after each identify's READY, this many GUILD_CREATEs of
    # the given size, then a "t!about" in the last of them; 0: none.
    storm_guilds: int = 0
    storm_channels: int = 50
    storm_members: int = 100
    storm_roles: int = 10

    # --- hostile openings (hostile.py) ---
    # heartbeat_interval of the next hellos, one per connection, before heartbeat_interval again.
    hello_intervals: list = dataclasses.field(default_factory=list)
    # The next N connections are dropped 0.2 s after their READY or RESUMED.
    drop_after_opening: int = 0
    # The next N identifies or resumes get no READY or RESUMED: the connection is dropped
    # ("drop") or asked to reconnect with op 7 ("op7"), as a gateway in trouble does.
    spoil_openings: int = 0
    spoil_mode: str = "drop"

    def update(self, changes):
        """Applies the known members of `changes`; gives back the names it did not know."""
        unknown = []
        for key, value in changes.items():
            if key in self.__dataclass_fields__:
                current = getattr(self, key)
                if current is not None and value is not None and not isinstance(current, dict):
                    value = type(current)(value)
                setattr(self, key, value)
            else:
                unknown.append(key)
        return unknown

    def as_dict(self):
        return dataclasses.asdict(self)
