"""Discord's daily budget of new gateway sessions, as GET gateway/bot reports it in
"session_start_limit": each identify spends one; the budget comes back whole `reset_after`
milliseconds after it was set, then each day. Past it Discord resets the bot's token; the
stand-in does so only with settings.session_start_strict (see gateway.py)."""

import time

DAY_MS = 24 * 3600 * 1000


class SessionStartLimit:
    def __init__(self, settings):
        self.settings = settings
        self.configure()

    def configure(self):
        """Takes the budget from the settings, its reset counted from now."""
        self.remaining = self.settings.session_start_remaining
        self.reset_at = time.monotonic() + self.settings.session_start_reset_after / 1000

    def _refresh(self):
        now = time.monotonic()
        if now >= self.reset_at:
            self.remaining = self.settings.session_start_total
            self.reset_at = now + DAY_MS / 1000

    def report(self):
        self._refresh()
        return {"total": self.settings.session_start_total, "remaining": self.remaining,
                "reset_after": max(0, int((self.reset_at - time.monotonic()) * 1000)),
                "max_concurrency": self.settings.max_concurrency}

    def spend(self):
        """Counts one identify; False when none was left."""
        self._refresh()
        if self.remaining <= 0:
            return False
        self.remaining -= 1
        return True
