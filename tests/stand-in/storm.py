"""The start-up storm: a gateway session that opens on many large guilds at once.

With settings.storm_guilds above 0, each identify is followed, after READY and the world's own
GUILD_CREATE, by that many GUILD_CREATEs of `storm_channels` channels, `storm_members` members
and `storm_roles` roles each, shaped as Discord sends them, and then by one user message
"t!about" in the first channel of the last of them (the probe). The frames are made once, when
the settings change (prepare), so that sending them costs the stand-in little: the bot's reading
is what is measured. report() gives, on the stand-in's monotonic clock, when READY went out, when
the last storm frame and the probe went out and when the bot's answer to the probe came in.
"""

import json
import time
import zlib

GUILD_BASE = 310000000000000000
CHANNEL_BASE = 410000000000000000
USER_BASE = 210000000000000000
ROLE_BASE = 320000000000000000
PROBE = "t!about"
# After an identify, READY is event 1 and the world's guild event 2: the storm starts at 3.
FIRST_SEQ = 3


def _guild(g, channels, members, roles):
    gid = str(GUILD_BASE + g * 1000)
    role_ids = [str(ROLE_BASE + g * 1000 + r) for r in range(roles)]
    return {
        "id": gid, "name": "Storm guild %d" % g, "icon": None, "splash": None,
        "owner_id": str(USER_BASE + g * 1000), "region": "us-west", "afk_channel_id": None,
        "afk_timeout": 300, "verification_level": 1, "default_message_notifications": 0,
        "explicit_content_filter": 0, "mfa_level": 0, "application_id": None,
        "system_channel_id": None, "joined_at": "2020-01-01T00:00:00.000000+00:00",
        "large": members > 50, "unavailable": False, "member_count": members,
        "features": [], "emojis": [], "voice_states": [], "presences": [],
        "roles": [{"id": rid, "name": "role-%d" % r, "permissions": 104324161, "position": r,
                   "color": 0, "hoist": False, "managed": False, "mentionable": False}
                  for r, rid in enumerate(role_ids)],
        "members": [{"user": {"id": str(USER_BASE + g * 1000 + m), "username": "member%d" % m,
                              "discriminator": "%04d" % (m % 10000), "avatar": None},
                     "nick": None, "roles": role_ids[:m % (roles + 1)],
                     "joined_at": "2020-01-01T00:00:00.000000+00:00", "deaf": False,
                     "mute": False} for m in range(members)],
        # As on Discord, a GUILD_CREATE's channels carry no guild_id.
        "channels": [{"id": str(CHANNEL_BASE + g * 1000 + c), "type": 0 if c % 10 else 4,
                      "name": "channel-%d" % c, "position": c, "permission_overwrites": [],
                      "topic": None, "nsfw": False, "last_message_id": None,
                      "rate_limit_per_user": 0, "parent_id": None} for c in range(channels)],
    }


class Storm:
    def __init__(self, world, settings, journal):
        self.world = world
        self.settings = settings
        self.journal = journal
        self._key = None
        self._guilds = []  # (payload, the sequence number its frame was made with, text, zlib)
        self.probe_channel = None
        self.times = {}
        journal.listen(self._on_log)

    def _wanted(self):
        s = self.settings
        return (s.storm_guilds, s.storm_channels, s.storm_members, s.storm_roles)

    def prepare(self):
        """Makes the frames for the current settings, unless they are made already."""
        key = self._wanted()
        if key == self._key:
            return
        guilds, channels, members, roles = key
        self._guilds = []
        for g in range(max(0, guilds)):
            payload = _guild(g, max(1, channels), members, roles)
            text = '{"op":0,"s":%d,"t":"GUILD_CREATE","d":%s}' % (
                FIRST_SEQ + g, json.dumps(payload, separators=(",", ":")))
            self._guilds.append((payload, FIRST_SEQ + g, text, zlib.compress(text.encode())))
        self._key = key
        self.probe_channel = None
        if self._guilds:
            last = self._guilds[-1][0]
            channel = dict(last["channels"][0], guild_id=last["id"])
            self.world.channels[channel["id"]] = channel  # so the bot may post there
            self.probe_channel = channel["id"]

    def report(self):
        return dict(self.times, guilds=len(self._guilds), probe_channel_id=self.probe_channel,
                    frame_bytes=sum(len(t) for _, _, t, _ in self._guilds))

    async def after_ready(self, gateway, session, ready_at):
        """Sends the storm and the probe, right after an identify's READY."""
        if self.settings.storm_guilds <= 0:
            return
        self.prepare()
        self.times = {"ready_at": ready_at}
        conn = session.conn
        binary = gateway._binary(conn)
        for payload, seq, text, packed in self._guilds:
            session.seq += 1
            frame = {"op": 0, "s": session.seq, "t": "GUILD_CREATE", "d": payload}
            session.events.append(frame)
            if session.seq != seq:  # the session saw other events first: made afresh
                text = json.dumps(frame, separators=(",", ":"))
                packed = zlib.compress(text.encode())
            async with conn.send_lock:
                if not conn.open or conn.ws.closed:
                    return
                if binary:
                    await conn.ws.send_bytes(packed)
                else:
                    await conn.ws.send_str(text)
        self.times["storm_sent_at"] = time.monotonic()
        self.journal.add("frames", {"dir": "sent", "conn": conn.index, "binary": binary, "op": 0,
                                    "t": "GUILD_CREATE", "storm": len(self._guilds)})
        msg = self.world.message(self.probe_channel, PROBE, self.world.human)
        self.times["probe_sent_at"] = time.monotonic()
        await gateway.dispatch("MESSAGE_CREATE", msg, session)

    def _on_log(self, log, item):
        if (log == "messages" and self.probe_channel is not None and "ready_at" in self.times
                and "answered_at" not in self.times and item["channel_id"] == self.probe_channel):
            self.times["answered_at"] = time.monotonic()
            self.times["answer"] = item["content"]
