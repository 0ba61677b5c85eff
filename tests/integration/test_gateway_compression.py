"""DG_GATEWAY_COMPRESSION at start-up: each value's line and status, and that a refused one ends
start-up before anything is contacted; a value that runs asks the gateway for what it names.
Run as a script (python3 test_gateway_compression.py --table) it prints that table."""

import re
import subprocess
import sys
import unittest

import harness
from harness import LOG_PREFIX

FORM = 'error reading DG_GATEWAY_COMPRESSION, want payload, zlib-stream or zstd-stream, got '
# (DG_GATEWAY_COMPRESSION or None for unset, DG_API_VERSION, the error line or None for a value
# that runs, the compress= of the gateway's query when it runs)
CASES = [
    (None, "10", None, None),
    ("payload", "10", None, None),
    ("zlib-stream", "10", None, "zlib-stream"),
    ("zstd-stream", "10", None, "zstd-stream"),
    ("zstd", "10", FORM + '"zstd"', None),
    ("x", "10", FORM + '"x"', None),
    ("zlib-stream", "6", 'error reading DG_GATEWAY_COMPRESSION, "zlib-stream" needs DG_API_VERSION=10, '
                         'version 6 knows payload only', None),
]


class CompressionSetting(harness.BotTestCase):
    def run_case(self, value, version):
        """(status or None while running, the log's lines, requests, gateway connections)."""
        mark_req = self.standin.mark("requests")
        mark_conn = self.standin.mark("connections")
        self.API_VERSION = version
        env = self.env(DG_GATEWAY_COMPRESSION=value)
        if value is None:
            env.pop("DG_GATEWAY_COMPRESSION", None)  # not even the harness's mode
        bot = self.start_bot(wait=False, env=env)
        try:
            status = bot.proc.wait(3)  # a refused setting ends start-up at once
        except subprocess.TimeoutExpired:
            status = None
        if status is None:
            self.wait_running()
        return (status, bot.stderr(), self.standin.log("requests")[mark_req:],
                self.standin.log("connections")[mark_conn:], bot)

    def test_each_value_runs_or_ends_start_up_before_anything_is_contacted(self):
        for value, version, line, stream in CASES:
            with self.subTest(value=value, version=version):
                status, log, requests, conns, bot = self.run_case(value, version)
                if line is not None:
                    self.assertEqual(status, 2)
                    self.assertRegex(log, "^" + LOG_PREFIX + re.escape(line) + "\n$")
                    self.assertEqual((requests, conns), ([], []))
                    continue
                self.assertIsNone(status, log)
                self.assertEqual(conns[0]["query"].get("compress"), stream)
                identify = self.standin.find("frames", {"dir": "recv", "op": 2})[-1]["frame"]["d"]
                self.assertEqual(identify.get("compress"), None if stream else True)
                bot.kill()


def table():
    """The closing note's table: each value's line, status and what the stand-in saw."""
    case = CompressionSetting("test_each_value_runs_or_ends_start_up_before_anything_is_contacted")
    print("| DG_GATEWAY_COMPRESSION | DG_API_VERSION | line | status | REST requests, gateway connections |")
    print("|---|---|---|---|---|")
    for value, version, _, _ in CASES:
        case.setUp()
        try:
            status, log, requests, conns, bot = case.run_case(value, version)
            lines = [re.sub("^" + LOG_PREFIX, "", x) for x in log.splitlines()]
            shown = "; ".join(x for x in lines if "error" in x or "Now running" in x)
            print("| %s | %s | %s | %s | %d, %d |" % (
                "(unset)" if value is None else "`%s`" % value, version, shown,
                "running" if status is None else status, len(requests), len(conns)))
            bot.kill()
        finally:
            case.doCleanups()


if __name__ == "__main__":
    if "--table" in sys.argv:
        table()
    else:
        unittest.main()
