"""Reload in place (SIGUSR2): the same process re-executes its program, resumes the gateway
session instead of identifying, and answers every command exactly once: those whose replies were
under way, those waiting in a rate-limited bucket, and those sent during the reload."""

import collections
import fcntl
import json
import os
import re
import shutil
import signal
import time
import unittest

import harness
from harness import LOG_PREFIX, TOKEN

SLOWER = {"": 1, "address": 2, "thread": 2}[harness.sanitizer()]
RUNNING = LOG_PREFIX + r"Now running on PID (\d+)\. Press CTRL-C to exit\.$"
ABOUT = "t!about"


class Reload(harness.BotTestCase):
    STANDIN_ARGS = ("--heartbeat-ms", "1000", "--channels", "3", "--rate-window", "1")

    def reload(self):
        """SIGUSR2; gives the old session's ID and the frames log's mark before the signal."""
        session_id = self.standin.get("info")["session_id"]
        frames = self.standin.mark("frames")
        self.bot.signal(signal.SIGUSR2)
        return session_id, frames

    def assertResumedInPlace(self, session_id, frames, pid):
        resume = self.standin.wait_frame({"dir": "recv", "op": 6}, since=frames, timeout=20 * SLOWER)[0]
        self.assertEqual(resume["frame"]["d"]["session_id"], session_id)
        self.assertEqual(resume["frame"]["d"]["token"], TOKEN)
        self.standin.wait_frame({"dir": "sent", "t": "RESUMED"}, since=frames, timeout=10)
        self.assertEqual(self.standin.find("frames", {"dir": "recv", "op": 2}, since=frames), [])
        # The same process, which came up a second time.
        self.bot.wait_output(RUNNING + r"(?s:.*)" + RUNNING, timeout=10)
        self.assertTrue(self.bot.running())
        self.assertEqual(self.bot.pid, pid)
        pids = [int(p) for p in re.findall(RUNNING, self.bot.stderr(), re.M)]
        self.assertEqual(pids, [pid, pid])
        # The old connection was closed with a code after which Discord keeps the session.
        old = self.standin.log("connections")[0]
        self.assertNotIn(old.get("close_code"), (1000, 1001, None))
        # The guild and its channels came over with the session: the router finds them cached.
        self.assertNotIn("state cache not found", self.bot.stderr())

    def assertEachAnsweredOnce(self, by_channel, since, timeout=30):
        """`by_channel`: how many ABOUT commands each channel got; as many about replies come,
        and no more after a grace."""
        total = sum(by_channel.values())
        self.standin.wait("messages", {}, since=since, count=total, timeout=timeout * SLOWER)
        time.sleep(1.5)
        posts = self.standin.log("messages", since)
        got = collections.Counter(p["channel_id"] for p in posts)
        self.assertEqual(dict(got), dict(by_channel))

    def test_replies_under_way_and_commands_sent_during_the_reload(self):
        bot = self.start_bot()
        pid = bot.pid
        self.standin.config(rate_limit=1000)
        posted = self.standin.mark("messages")
        requests = self.standin.mark("requests")
        # Twenty replies whose answers the stand-in holds for 1.5 s, then carries out.
        self.standin.script("channels/*/messages", [{"delay": 1.5, "pass": True}] * 20, method="POST")
        channels = self.standin.channel_ids
        sent = collections.Counter()
        for i in range(20):
            self.standin.message(ABOUT, channel_id=channels[i % 3])
            sent[channels[i % 3]] += 1
        self.standin.wait("requests", {"method": "POST"}, since=requests, count=20, timeout=10)
        session_id, frames = self.reload()
        # Twenty more while the old image hands over and the new one starts.
        for i in range(20):
            self.standin.message(ABOUT, channel_id=channels[(i + 1) % 3])
            sent[channels[(i + 1) % 3]] += 1
        self.assertResumedInPlace(session_id, frames, pid)
        self.assertEachAnsweredOnce(sent, posted)
        self.assertEqual(len(self.standin.find("frames", {"dir": "recv", "op": 2})), 1)

    def test_replies_waiting_in_a_rate_limited_bucket(self):
        bot = self.start_bot()
        pid = bot.pid
        # Two posts a second in a channel: twenty replies wait in the bucket for some ten seconds.
        self.standin.config(rate_limit=2)
        general = self.standin.general_id
        posted = self.standin.mark("messages")
        for _ in range(20):
            self.standin.message(ABOUT, channel_id=general)
        self.standin.wait("messages", {}, since=posted, count=2, timeout=10)
        session_id, frames = self.reload()
        self.assertResumedInPlace(session_id, frames, pid)
        # Those still in the bucket went over to the new image, which answered them.
        handed = int(re.search(LOG_PREFIX + r"Reloading in place, (\d+) commands handed over\.$",
                               bot.stderr(), re.M).group(1))
        self.assertGreater(handed, 0)
        self.assertEachAnsweredOnce({general: 20}, posted, timeout=40)

    def test_resume_refused_identifies_and_still_answers(self):
        bot = self.start_bot()
        self.standin.config(rate_limit=2)
        general = self.standin.general_id
        posted = self.standin.mark("messages")
        for _ in range(6):
            self.standin.message(ABOUT, channel_id=general)
        self.standin.wait("messages", {}, since=posted, count=1, timeout=10)
        # Discord let the session go meanwhile: the resume gets op 9, and the new image identifies.
        self.standin.config(refuse_resumes=1)
        session_id, frames = self.reload()
        resume = self.standin.wait_frame({"dir": "recv", "op": 6}, since=frames, timeout=20 * SLOWER)[0]
        self.assertEqual(resume["frame"]["d"]["session_id"], session_id)
        self.standin.wait_frame({"dir": "recv", "op": 2}, since=frames, timeout=10)
        self.standin.wait_frame({"dir": "sent", "t": "READY"}, since=frames, timeout=10)
        self.assertEachAnsweredOnce({general: 6}, posted, timeout=30)
        self.assertEqual(bot.pid, self.bot.pid)
        self.assertTrue(bot.running())

    def test_reload_asked_for_during_start_up_waits_for_the_bot_to_run(self):
        # The user fetch is held back, so SIGUSR2 arrives before the signals are armed: it stays
        # pending rather than ending the process, and the reload follows once the bot runs.
        self.standin.script("users/@me", [{"delay": 1, "pass": True}], method="GET")
        mark = self.standin.mark("requests")
        bot = self.start_bot(wait=False)
        self.standin.wait("requests", {"path": "users/@me"}, since=mark)
        bot.signal(signal.SIGUSR2)
        self.wait_running()
        self.standin.wait_frame({"dir": "recv", "op": 6}, timeout=20 * SLOWER)
        self.standin.wait_frame({"dir": "sent", "t": "RESUMED"}, timeout=10)
        self.assertTrue(bot.running())
        self.assertEqual(len(self.standin.find("frames", {"dir": "recv", "op": 2})), 1)

    def test_reload_after_an_upgrade_runs_the_new_program_file(self):
        # The bot runs from a copy; an upgrade renames a new file over it (here a wrapper that
        # marks its environment, then runs the build). The reload runs the file now at that path,
        # not the replaced image.
        installed = os.path.join(self.tmp, "tovrin")
        shutil.copy(harness.binary(), installed)
        bot = self.start_bot(executable=installed)
        upgraded = installed + ".new"
        with open(upgraded, "w") as f:
            f.write('#!/bin/sh\nexec env TOVRIN_TEST_UPGRADED=1 "%s" "$@"\n' % harness.binary())
        os.chmod(upgraded, 0o755)
        os.rename(upgraded, installed)
        session_id, frames = self.reload()
        self.assertResumedInPlace(session_id, frames, bot.pid)
        with open("/proc/%d/environ" % bot.pid, "rb") as f:
            self.assertIn(b"TOVRIN_TEST_UPGRADED=1", f.read().split(b"\0"))
        posted = self.standin.mark("messages")
        self.standin.message(ABOUT)
        self.assertEqual(len(self.standin.wait_post(since=posted)), 1)

    def test_a_second_reload_then_a_stop(self):
        bot = self.start_bot()
        pid = bot.pid
        for round_ in range(2):
            with self.subTest(round=round_):
                frames = self.standin.mark("frames")
                bot.signal(signal.SIGUSR2)
                self.standin.wait_frame({"dir": "sent", "t": "RESUMED"}, since=frames, timeout=20 * SLOWER)
                posted = self.standin.mark("messages")
                self.standin.message(ABOUT)
                self.assertEqual(len(self.standin.wait_post(since=posted)), 1)
                # The hand-over's descriptor was taken back and closed, not kept open.
                links = [os.readlink("/proc/%d/fd/%s" % (pid, fd)) for fd in os.listdir("/proc/%d/fd" % pid)]
                self.assertFalse([l for l in links if "tovrin-handover" in l], links)
        self.assertEqual(len(self.standin.find("frames", {"dir": "recv", "op": 2})), 1)
        self.assertEqual(self.bot.pid, pid)
        t0 = time.monotonic()
        bot.signal(signal.SIGTERM)
        self.assertEqual(bot.wait_exit(5), 0)
        self.assertLess(time.monotonic() - t0, 2.0 * SLOWER)
        self.assertEqual(self.standin.log("connections")[-1]["close_code"], 1000)


class RefusedHandover(harness.BotTestCase):
    """A hand-over that is not one the previous image wrote is refused, and the bot starts afresh:
    it identifies, and answers as usual."""

    def sealed_memfd(self, payload):
        fd = os.memfd_create("test-handover", os.MFD_ALLOW_SEALING)
        self.addCleanup(os.close, fd)
        os.write(fd, payload)
        fcntl.fcntl(fd, fcntl.F_ADD_SEALS, fcntl.F_SEAL_SEAL | fcntl.F_SEAL_SHRINK | fcntl.F_SEAL_GROW
                    | fcntl.F_SEAL_WRITE)
        return fd

    def test_truncated_hostile_or_foreign_handovers_start_afresh(self):
        good = json.dumps({"handover": 1, "session_id": "no-such-session", "seq": 3, "gateway_url": "",
                           "shard": [0, 1], "unanswered": [{"id": "1", "channel_id": self.standin.general_id,
                                                            "content": ABOUT, "author": {"id": "5"}}],
                           "guilds": []})
        cases = {
            "truncated": (good[: len(good) // 2].encode(), "hand-over is no JSON"),
            "garbage": (b"\x00\xff not json", "hand-over is no JSON"),
            "another shard": (good.replace('"shard": [0, 1]', '"shard": [1, 2]').encode(),
                              "hand-over of another shard"),
        }
        for name, (payload, why) in cases.items():
            with self.subTest(case=name):
                frames = self.standin.mark("frames")
                fd = self.sealed_memfd(payload)
                self.start_bot(env=self.env(TOVRIN_HANDOVER_FD=str(fd)), pass_fds=(fd,))
                self.assertRegex(self.bot.stderr(), LOG_PREFIX + "error reading the hand-over, " + why)
                self.standin.wait_frame({"dir": "recv", "op": 2}, since=frames)
                self.assertEqual(self.standin.find("frames", {"dir": "recv", "op": 6}, since=frames), [])
                posted = self.standin.mark("messages")
                self.standin.message(ABOUT)
                self.assertEqual(len(self.standin.wait_post(since=posted)), 1)
                self.bot.signal(signal.SIGTERM)
                self.assertEqual(self.bot.wait_exit(5), 0)

    def test_a_descriptor_that_is_no_sealed_memfd_is_not_read(self):
        read_end, write_end = os.pipe()  # a read from it would never end
        self.addCleanup(os.close, read_end)
        self.addCleanup(os.close, write_end)
        self.start_bot(env=self.env(TOVRIN_HANDOVER_FD=str(read_end)), pass_fds=(read_end,))
        self.assertRegex(self.bot.stderr(), r"error reading the hand-over, descriptor \d+ is no sealed memfd\n")
        self.standin.wait_frame({"dir": "recv", "op": 2})


if __name__ == "__main__":
    unittest.main()
