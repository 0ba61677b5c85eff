"""The exit statuses of ends that no restart can mend: under systemd ($NOTIFY_SOCKET set, as
systemd starts a Type=notify service) no token, a refused token and a close code no attempt mends
end with status 78, which the units do not restart; a failure a restart can mend (the API
unreachable, the gateway refused) keeps status 1. Outside systemd every status is as it always
was."""

import os
import socket
import unittest

import harness

UNMENDABLE = 78


def dead_port():
    with socket.socket() as s:  # a port that nothing listens on
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ServiceExitStatus(harness.BotTestCase):
    def manager(self):
        """A stand-in for systemd's notification socket; its path."""
        path = os.path.join(self.tmp, "notify")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        sock.bind(path)
        self.addCleanup(sock.close)
        return path

    def test_statuses_under_systemd_and_outside(self):
        def no_token(env):
            return self.start_bot(wait=False, env=env(token=None))

        def refused_token(env):
            return self.start_bot(wait=False, env=env(token="Bot wrong-token"))

        def closed_4004_while_running(env):
            bot = self.start_bot(env=env())
            self.standin.close(4004, "Authentication failed.")
            return bot

        def closed_4014_while_running(env):
            bot = self.start_bot(env=env())
            self.standin.close(4014, "Disallowed intent(s).")
            return bot

        def api_unreachable(env):
            return self.start_bot(wait=False, env=env(DG_API_BASE="http://127.0.0.1:%d/api/v6/" % dead_port()))

        def gateway_refused(env):
            self.standin.config(refuse_gateway=1)
            self.addCleanup(self.standin.config, refuse_gateway=0)
            return self.start_bot(wait=False, env=env())

        # (case, status outside systemd, status under it)
        cases = [
            (no_token, 0, UNMENDABLE),
            (refused_token, 1, UNMENDABLE),
            (closed_4004_while_running, 1, UNMENDABLE),
            (closed_4014_while_running, 1, UNMENDABLE),
            (api_unreachable, 1, 1),
            (gateway_refused, 1, 1),
        ]
        notify = self.manager()
        for start, outside, supervised in cases:
            for under_systemd, status in ((False, outside), (True, supervised)):
                with self.subTest(case=start.__name__, under_systemd=under_systemd):
                    def env(**extra):
                        if under_systemd:
                            extra["NOTIFY_SOCKET"] = notify
                        token = extra.pop("token", harness.TOKEN)
                        return self.env(token=token, **extra)

                    bot = start(env)
                    self.assertEqual(bot.wait_exit(30), status, bot.stderr())
                    self.standin.config(refuse_gateway=0)


if __name__ == "__main__":
    unittest.main()
