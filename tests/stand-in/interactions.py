"""Application commands and interactions, held to Discord's rules.

The application's global commands: GET applications/{id}/commands answers what the last bulk
overwrite (PUT) stored, with the members Discord adds (IDs, version, permissions, contexts,
integration types, nsfw...), each option's "required" only when true, the commands in another
order than they were sent and each object's members in another order too. A PUT is checked as
Discord checks it (names, descriptions, option and choice shapes) and refused with 50035
"Invalid Form Body" otherwise.

An interaction (type 2, a chat-input command) is dispatched as INTERACTION_CREATE with an ID, a
token and the application's ID. Its callback (POST interactions/{id}/{token}/callback) must come
within settings.interaction_deadline seconds (3 on Discord): a late one gets 404 "Unknown
interaction" (10062), a second one 400 "Interaction has already been acknowledged." (40060).
After it the reply may be edited through the webhook (PATCH webhooks/{application_id}/{token}/
messages/@original) for 15 minutes. Every callback and edit is logged in "interactions".

Without the message content intent (a version 10 identify whose intents lack 1 << 15) and with
settings.enforce_message_content, a guild message reaches the bot with its content (and
embeds, attachments, components) blanked, except the bot's own, those that mention it and
direct messages, as Discord does.
"""

import re
import time
import uuid

from aiohttp import web

from world import APPLICATION_ID

MESSAGE_CONTENT = 1 << 15
DEADLINE_EDITS = 15 * 60
NAME = re.compile(r"^[-_\w]{1,32}$")
CALLBACK_TYPES = (4, 5)


def error(status, message, code, errors=None):
    body = {"message": message, "code": code}
    if errors is not None:
        body["errors"] = errors
    return web.json_response(body, status=status)


def form_error(path, text):
    return error(400, "Invalid Form Body", 50035, {path: {"_errors": [{"code": "BASE_TYPE_INVALID", "message": text}]}})


def reversed_members(record):
    """The same object with its members in the opposite order (nested objects too)."""
    if isinstance(record, dict):
        return {k: reversed_members(record[k]) for k in reversed(list(record))}
    if isinstance(record, list):
        return [reversed_members(v) for v in record]
    return record


def option_problem(option, where):
    if not isinstance(option, dict):
        return where, "must be an object"
    if type(option.get("type")) is not int or not 1 <= option["type"] <= 11:
        return where + ".type", "invalid option type"
    name = option.get("name")
    if not isinstance(name, str) or not NAME.match(name) or name != name.lower():
        return where + ".name", "invalid name"
    description = option.get("description")
    if not isinstance(description, str) or not 1 <= len(description) <= 100:
        return where + ".description", "must be between 1 and 100 in length"
    if "required" in option and not isinstance(option["required"], bool):
        return where + ".required", "must be a boolean"
    choices = option.get("choices")
    if choices is not None:
        if not isinstance(choices, list) or len(choices) > 25:
            return where + ".choices", "must be a list of at most 25"
        for i, choice in enumerate(choices):
            if not isinstance(choice, dict) or not isinstance(choice.get("name"), str) \
                    or not 1 <= len(choice["name"]) <= 100 or "value" not in choice:
                return "%s.choices.%d" % (where, i), "invalid choice"
            if option["type"] == 3 and not isinstance(choice["value"], str):
                return "%s.choices.%d.value" % (where, i), "must be a string"
    return None


def command_problem(command, where):
    if not isinstance(command, dict):
        return where, "must be an object"
    kind = command.get("type", 1)
    if kind not in (1, 2, 3):
        return where + ".type", "invalid command type"
    name = command.get("name")
    if not isinstance(name, str) or not NAME.match(name) or (kind == 1 and name != name.lower()):
        return where + ".name", "invalid name"
    description = command.get("description")
    if kind == 1 and (not isinstance(description, str) or not 1 <= len(description) <= 100):
        return where + ".description", "must be between 1 and 100 in length"
    options = command.get("options") or []
    if not isinstance(options, list) or len(options) > 25:
        return where + ".options", "must be a list of at most 25"
    seen_optional = False
    for i, option in enumerate(options):
        problem = option_problem(option, "%s.options.%d" % (where, i))
        if problem:
            return problem
        if option.get("required"):
            if seen_optional:
                return "%s.options.%d.required" % (where, i), "required options must be placed before non-required options"
        else:
            seen_optional = True
    return None


class Interaction:
    def __init__(self, payload):
        self.id = payload["id"]
        self.token = payload["token"]
        self.payload = payload
        self.created = time.monotonic()
        self.acknowledged = None  # the callback's type, once one was taken
        self.original = None      # the reply's message, once there is one


class Interactions:
    def __init__(self, world, settings, journal, gateway):
        self.world = world
        self.settings = settings
        self.journal = journal
        self.gateway = gateway
        self.commands = []  # as stored by the last overwrite, in the order sent
        self.by_id = {}
        self.by_token = {}

    # --- application commands ------------------------------------------------------------

    def stored(self, command):
        """`command` as Discord keeps it: its members and those Discord adds."""
        out = {"id": self.world.ids.next(), "application_id": APPLICATION_ID,
               "version": self.world.ids.next(), "default_member_permissions": None,
               "type": command.get("type", 1), "name": command["name"],
               "description": command.get("description", ""), "dm_permission": True,
               "contexts": None, "integration_types": [0], "nsfw": False}
        options = []
        for option in command.get("options") or []:
            o = {k: v for k, v in option.items() if k != "required"}
            if option.get("required"):
                o["required"] = True
            options.append(o)
        if options:
            out["options"] = options
        return out

    def answer_commands(self):
        return [reversed_members(c) for c in reversed(self.commands)]

    async def get_commands(self, request, parsed, body, application_id):
        if application_id != APPLICATION_ID:
            return error(404, "Unknown Application", 10002)
        return web.json_response(self.answer_commands())

    async def put_commands(self, request, parsed, body, application_id):
        if application_id != APPLICATION_ID:
            return error(404, "Unknown Application", 10002)
        if not isinstance(parsed, list) or len(parsed) > 100:
            return form_error("_root", "must be a list of at most 100 commands")
        for i, command in enumerate(parsed):
            problem = command_problem(command, str(i))
            if problem:
                return form_error(*problem)
        names = [(c.get("type", 1), c["name"]) for c in parsed]
        if len(set(names)) != len(names):
            return form_error("_root", "application command names must be unique")
        self.commands = [self.stored(c) for c in parsed]
        return web.json_response(self.answer_commands())

    # --- interactions ----------------------------------------------------------------------

    def create(self, name, options=None, channel_id=None, user="human"):
        """An INTERACTION_CREATE payload for the command `name` with `options` ({name: value},
        as string options), run by `user` in `channel_id` (default #general; the DM channel
        makes it a direct message's)."""
        channel_id = channel_id or self.world.general_id
        channel = self.world.channels.get(channel_id, {})
        u = dict(self.world.resolve_user(user), global_name=None, public_flags=0)
        registered = next((c for c in self.commands if c["name"] == name), None)
        data = {"id": registered["id"] if registered else self.world.ids.next(), "name": name, "type": 1}
        if options:
            data["options"] = [{"name": k, "type": 3, "value": v} for k, v in options.items()]
        payload = {
            "id": self.world.ids.next(), "application_id": APPLICATION_ID, "type": 2,
            "token": "aW50ZXJhY3Rpb246" + uuid.uuid4().hex + uuid.uuid4().hex, "version": 1,
            "data": data, "channel_id": channel_id,
            "channel": {k: channel[k] for k in ("id", "type", "name") if k in channel},
            "locale": "en-US", "app_permissions": "2248473465835073", "entitlements": [],
        }
        if channel.get("guild_id"):
            payload["guild_id"] = channel["guild_id"]
            payload["guild_locale"] = "en-US"
            payload["member"] = dict(self.world.member(u), permissions="2248473465835073")
            payload["context"] = 0
        else:
            payload["user"] = u
            payload["context"] = 1
        interaction = Interaction(payload)
        self.by_id[interaction.id] = interaction
        self.by_token[interaction.token] = interaction
        return interaction

    def log(self, interaction, kind, **fields):
        self.journal.add("interactions", dict(fields, kind=kind, interaction_id=interaction.id,
                                               name=interaction.payload["data"]["name"],
                                               elapsed=time.monotonic() - interaction.created))

    async def callback(self, request, parsed, body, interaction_id, token):
        interaction = self.by_id.get(interaction_id)
        late = interaction is not None and interaction.acknowledged is None and \
            time.monotonic() - interaction.created > self.settings.interaction_deadline
        if interaction is None or interaction.token != token or late:
            if interaction is not None:
                self.log(interaction, "refused", status=404, late=late, request=parsed)
            return error(404, "Unknown interaction", 10062)
        if interaction.acknowledged is not None:
            self.log(interaction, "refused", status=400, request=parsed)
            return error(400, "Interaction has already been acknowledged.", 40060)
        if not isinstance(parsed, dict) or parsed.get("type") not in CALLBACK_TYPES:
            return form_error("type", "invalid interaction callback type")
        data = parsed.get("data") or {}
        if parsed["type"] == 4:
            content = data.get("content")
            if not isinstance(content, str) or content == "":
                return error(400, "Cannot send an empty message", 50006)
            if len(content) > 2000:
                return form_error("data.content", "Must be 2000 or fewer in length.")
            interaction.original = self.world.message(interaction.payload["channel_id"], content, self.world.bot)
            interaction.original["flags"] = int(data.get("flags", 0))
        else:
            interaction.original = self.world.message(interaction.payload["channel_id"], "", self.world.bot)
        interaction.acknowledged = parsed["type"]
        self.log(interaction, "callback", status=204, type=parsed["type"], data=parsed.get("data"),
                 content=data.get("content"), flags=data.get("flags", 0))
        return web.Response(status=204)

    async def edit_original(self, request, parsed, body, application_id, token):
        interaction = self.by_token.get(token)
        if application_id != APPLICATION_ID or interaction is None or \
                time.monotonic() - interaction.created > DEADLINE_EDITS:
            return error(404, "Unknown Webhook", 10015)
        if interaction.original is None:
            self.log(interaction, "refused", status=404, request=parsed)
            return error(404, "Unknown Message", 10008)
        if not isinstance(parsed, dict):
            return form_error("_root", "must be an object")
        content = parsed.get("content")
        if content is not None and (not isinstance(content, str) or len(content) > 2000):
            return form_error("content", "Must be 2000 or fewer in length.")
        if content is not None:
            interaction.original["content"] = content
        self.log(interaction, "edit", status=200, content=content, request=parsed)
        return web.json_response(interaction.original)

    # --- message content -------------------------------------------------------------------

    def visible(self, session, message):
        """`message` as a session without the message content intent sees it."""
        if not self.settings.enforce_message_content or not isinstance(message, dict):
            return message
        intents = getattr(session, "intents", None)
        if intents is None or intents & MESSAGE_CONTENT:
            return message
        author = message.get("author") or {}
        mentioned = any(isinstance(u, dict) and u.get("id") == self.world.bot["id"]
                        for u in message.get("mentions") or [])
        if not message.get("guild_id") or author.get("id") == self.world.bot["id"] or mentioned:
            return message
        return dict(message, content="", embeds=[], attachments=[], components=[])
