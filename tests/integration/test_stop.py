"""The stop always stops: SIGINT, SIGTERM and SIGHUP end the bot within 2 s whatever it waits for,
with close 1000 first when a connection works, at once otherwise; status 0."""

import signal
import time
import unittest

import harness

SLOWER = {"": 1, "address": 2, "thread": 2}[harness.sanitizer()]
# The closing's 1 s pause and the process's end, with room for a loaded machine.
STOP_WITHIN = 2.0 * SLOWER


class StopWhileWaiting(harness.BotTestCase):
    STANDIN_ARGS = ("--heartbeat-ms", "500", "--channels", "1")

    def stop_and_time(self, sig=signal.SIGTERM):
        t0 = time.monotonic()
        self.bot.signal(sig)
        status = self.bot.wait_exit(10)
        return status, time.monotonic() - t0

    def test_stop_during_a_reconnection_whose_hello_never_comes(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig):
                conns = self.standin.mark("connections")
                self.start_bot()
                self.standin.config(withhold_hello=1)
                self.standin.drop()
                self.standin.wait("connections", {"conn": conns + 1}, timeout=10)
                time.sleep(0.3)  # the opening now waits for the hello
                status, took = self.stop_and_time(sig)
                self.assertEqual(status, 0, self.bot.stderr())
                self.assertLess(took, STOP_WITHIN)
                # No connection worked: nothing to close with a close frame.
                self.assertEqual(self.standin.find("frames", {"dir": "recv", "close": 1000,
                                                              "conn": conns + 1}), [])

    def test_stop_while_the_gateway_address_answers_429_with_a_long_wait(self):
        self.start_bot()
        mark = self.standin.mark("requests")
        # A reconnection that cannot connect asks for the address again, which says: an hour.
        self.standin.config(refuse_gateway=1)
        self.standin.script("gateway", [{"status": 429, "retry_after": 3600 * 1000}], method="GET")
        self.standin.drop()
        self.standin.wait("requests", {"path": "gateway", "status": 429}, since=mark, timeout=10)
        time.sleep(0.3)
        status, took = self.stop_and_time()
        self.assertEqual(status, 0, self.bot.stderr())
        self.assertLess(took, STOP_WITHIN)

    def test_second_signal_during_a_stuck_opening_is_not_needed(self):
        # One signal is enough; a second one while the first is handled changes nothing.
        self.start_bot()
        self.standin.config(withhold_hello=1)
        self.standin.drop()
        self.standin.wait("connections", {"conn": 1}, timeout=10)
        t0 = time.monotonic()
        self.bot.signal(signal.SIGTERM)
        self.bot.signal(signal.SIGTERM)
        self.assertEqual(self.bot.wait_exit(10), 0)
        self.assertLess(time.monotonic() - t0, STOP_WITHIN)


class HangUp(harness.BotTestCase):
    def test_sighup_closes_with_1000_and_ends_with_status_0(self):
        bot = self.start_bot()
        out, err = bot.stdout(), bot.stderr()
        t0 = time.monotonic()
        bot.signal(signal.SIGHUP)
        self.standin.wait_frame({"dir": "recv", "close": 1000, "conn": 0})
        self.assertEqual(bot.wait_exit(10), 0)
        took = time.monotonic() - t0
        self.assertGreaterEqual(took, 0.9)  # the closing's pause
        self.assertLess(took, STOP_WITHIN)
        self.assertEqual(self.standin.log("connections")[0]["close_code"], 1000)
        self.assertEqual((bot.stdout(), bot.stderr()), (out, err))


if __name__ == "__main__":
    unittest.main()
