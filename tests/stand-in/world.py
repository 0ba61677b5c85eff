"""The stand-in's data: users, one guild with its channels, private channels, posted messages.

Records are shaped like Discord's API v6 objects, as far as a bot reads them; v10() adds what
version 10 sends on top of them.
"""

import datetime
import itertools
import threading
import time

DISCORD_EPOCH_MS = 1420070400000

BOT_ID = "100000000000000001"
HUMAN_ID = "200000000000000002"
FRIEND_ID = "200000000000000003"
GUILD_ID = "300000000000000003"
FIRST_CHANNEL_ID = 400000000000000001
DM_CHANNEL_ID = "500000000000000005"
GROUP_DM_CHANNEL_ID = "600000000000000006"
# A text channel of a guild that the bot is never told about on the gateway.
STRAY_CHANNEL_ID = "700000000000000007"
STRAY_GUILD_ID = "800000000000000008"
# The bot's application: on Discord its ID is often the bot user's; here it differs, so that a
# bot that names its commands by its user's ID is caught.
APPLICATION_ID = "900000000000000009"


def now_iso():
    return datetime.datetime.now(datetime.timezone.utc).isoformat()


class Snowflakes:
    """Fresh IDs in Discord's snowflake layout (time since 2015, worker, counter)."""

    def __init__(self):
        self._counter = itertools.count(1)
        self._lock = threading.Lock()

    def next(self):
        with self._lock:
            n = next(self._counter)
        ms = int(time.time() * 1000) - DISCORD_EPOCH_MS
        return str((ms << 22) | (1 << 17) | (n & 0xFFF))


def user(uid, name, discriminator, bot=False):
    u = {"id": uid, "username": name, "discriminator": discriminator, "avatar": None}
    if bot:
        u["bot"] = True
    return u


class World:
    def __init__(self, channels=80, bot_name="tovrin"):
        self.ids = Snowflakes()
        self.bot = user(BOT_ID, bot_name, "0001", bot=True)
        self.human = user(HUMAN_ID, "alice", "1234")
        self.friend = user(FRIEND_ID, "bob", "5678")
        self.users = {u["id"]: u for u in (self.bot, self.human, self.friend)}
        self.guild_id = GUILD_ID
        self.guild_channels = []
        for i in range(max(1, channels)):
            self.guild_channels.append({
                "id": str(FIRST_CHANNEL_ID + i),
                "type": 0,
                "guild_id": GUILD_ID,
                "name": "general" if i == 0 else "channel-%d" % i,
                "position": i,
                "permission_overwrites": [],
                "topic": None,
                "nsfw": False,
                "last_message_id": None,
                "rate_limit_per_user": 0,
                "parent_id": None,
            })
        self.dm_channel = {
            "id": DM_CHANNEL_ID, "type": 1, "last_message_id": None,
            "recipients": [self.human],
        }
        self.group_dm_channel = {
            "id": GROUP_DM_CHANNEL_ID, "type": 3, "name": "friends", "icon": None,
            "owner_id": HUMAN_ID, "last_message_id": None,
            "recipients": [self.human, self.friend],
        }
        self.stray_channel = {
            "id": STRAY_CHANNEL_ID, "type": 0, "guild_id": STRAY_GUILD_ID, "name": "stray",
            "position": 0, "permission_overwrites": [], "topic": None, "nsfw": False,
            "last_message_id": None, "rate_limit_per_user": 0, "parent_id": None,
        }
        self.channels = {c["id"]: c for c in self.guild_channels}
        for c in (self.dm_channel, self.group_dm_channel, self.stray_channel):
            self.channels[c["id"]] = c
        self.posted = []  # every message created over REST, in order

    @property
    def general_id(self):
        return self.guild_channels[0]["id"]

    def resolve_user(self, who):
        """A user record from "bot", "human", "friend", an ID, or a user object."""
        if isinstance(who, dict):
            return who
        if who in ("bot", "human", "friend"):
            return getattr(self, who)
        if who in self.users:
            return self.users[who]
        return user(str(who), "user%s" % who, "0000")

    def member(self, u):
        return {"user": u, "nick": None, "roles": [], "joined_at": now_iso(),
                "deaf": False, "mute": False}

    def ready(self, session_id, version="6", application_flags=0):
        # Private channels: in v6 the group DM only, so the one-to-one DM must be fetched over
        # HTTP; v10 lists none at all.
        ready = {
            "v": int(version),
            "user": dict(self.bot, verified=True, mfa_enabled=False, email=None),
            "private_channels": [self.group_dm_channel] if version == "6" else [],
            "guilds": [{"id": self.guild_id, "unavailable": True}],
            "session_id": session_id,
            "relationships": [],
            "user_settings": {},
            "presences": [],
            "_trace": ["standin-gateway"],
        }
        if version != "6":
            ready["application"] = {"id": APPLICATION_ID, "flags": application_flags}
        return ready

    def guild_create(self):
        # As on Discord, the channels of a GUILD_CREATE carry no guild_id.
        channels = [{k: v for k, v in c.items() if k != "guild_id"} for c in self.guild_channels]
        return {
            "id": self.guild_id, "name": "Stand-in Guild", "icon": None, "splash": None,
            "owner_id": HUMAN_ID, "region": "us-west", "afk_channel_id": None, "afk_timeout": 300,
            "verification_level": 0, "default_message_notifications": 0,
            "explicit_content_filter": 0,
            "roles": [{"id": self.guild_id, "name": "@everyone", "permissions": 104324161,
                       "position": 0, "color": 0, "hoist": False, "managed": False,
                       "mentionable": False}],
            "emojis": [], "features": [], "mfa_level": 0, "application_id": None,
            "system_channel_id": None, "joined_at": now_iso(), "large": False,
            "unavailable": False, "member_count": 2, "voice_states": [],
            "members": [self.member(self.bot), self.member(self.human)],
            "channels": channels, "presences": [],
        }

    @staticmethod
    def v10(record):
        """A message record as version 10 sends it: v6's members and a few more; its users
        with a display name and their public flags."""
        def user(u):
            return dict(u, global_name=None, public_flags=0) if isinstance(u, dict) else u
        out = dict(record, flags=0, components=[], sticker_items=[], channel_type=0,
                   referenced_message=None)
        if "author" in record:
            out["author"] = user(record["author"])
        if isinstance(record.get("mentions"), list):
            out["mentions"] = [user(u) for u in record["mentions"]]
        return out

    def message(self, channel_id, content, author, mentions=(), msg_id=None):
        """A message object as MESSAGE_CREATE and the create-message answer carry it."""
        channel = self.channels.get(channel_id)
        guild_id = channel.get("guild_id") if channel else None
        m = {
            "id": msg_id or self.ids.next(),
            "channel_id": channel_id,
            "author": author,
            "content": content,
            "timestamp": now_iso(),
            "edited_timestamp": None,
            "tts": False,
            "mention_everyone": False,
            "mentions": [],
            "mention_roles": [],
            "attachments": [],
            "embeds": [],
            "pinned": False,
            "type": 0,
        }
        for u in mentions:
            entry = dict(u)
            if guild_id:
                entry["member"] = {k: v for k, v in self.member(u).items() if k != "user"}
            m["mentions"].append(entry)
        if guild_id:
            m["guild_id"] = guild_id
            m["member"] = {k: v for k, v in self.member(author).items() if k != "user"}
        return m
