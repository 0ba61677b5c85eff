"""The systemd units as systemd 252 reads them: systemd-analyze verify finds nothing to say
(an unknown setting would be a warning), and the sandbox keeps its exposure score low.
systemd is not PID 1 here, so both run offline on an install under a temporary prefix, where the
binary and the manual page that the units name exist."""

import os
import re
import unittest

from tools import SOURCE_DIR, UNITS, TempTestCase, run, tool

# systemd-analyze security's overall exposure, times ten, above which the test fails. The
# units score 1.1: what is left open is the network, which the bot needs.
MAX_EXPOSURE = 15


class Units(TempTestCase):
    def setUp(self):
        super().setUp()
        self.analyze = tool("systemd-analyze")
        self.prefix = os.path.join(self.tmp, "prefix")
        self.install(prefix=self.prefix)
        self.unit_dir = os.path.join(self.prefix, "lib", "systemd", "system")
        self.env = dict(os.environ, MANPATH=os.path.join(self.prefix, "share", "man"),
                        SYSTEMD_UNIT_PATH=self.unit_dir + ":")  # trailing colon: and the host's

    def verify(self, *units):
        status, out, err = run([self.analyze, "verify", *units], env=self.env, check=False)
        self.assertEqual((status, out + err), (0, ""), units)

    def test_verify_finds_nothing(self):
        self.verify(*(os.path.join(self.unit_dir, u) for u in UNITS))
        # Instances of the template, with %i filled in.
        self.verify("tovrin@0.service", "tovrin@1.service")

    def settings(self, unit):
        """The unit's settings as NAME: [values], in the order they come."""
        found = {}
        with open(os.path.join(self.unit_dir, unit)) as f:
            for line in f:
                m = re.match(r"^(\w+)=(.*)$", line.strip())
                if m:
                    found.setdefault(m.group(1), []).append(m.group(2))
        return found

    def test_unmendable_ends_are_not_restarted(self):
        # The status the bot ends with under systemd when no restart can mend its start.
        with open(os.path.join(SOURCE_DIR, "service.hpp")) as f:
            status = re.search(r"kUnmendableStatus = (\d+);", f.read()).group(1)
        for unit in UNITS:
            with self.subTest(unit=unit):
                prevented = " ".join(self.settings(unit)["RestartPreventExitStatus"]).split()
                self.assertEqual(sorted(prevented), sorted(["2", status]))
                self.assertEqual(self.settings(unit)["Restart"], ["on-failure"])

    def test_the_bot_and_its_shards_conflict(self):
        # systemd applies a Conflicts= both ways: the template's line covers every instance.
        self.assertEqual(self.settings("tovrin@.service").get("Conflicts"), ["tovrin.service"])
        self.assertNotIn("Conflicts", self.settings("tovrin.service"))

    def test_reload_is_the_bots_reload_in_place(self):
        # systemctl reload sends SIGUSR2 to the bot's one process; systemd then follows
        # RELOADING=1 and READY=1 from the same PID.
        for unit in UNITS:
            with self.subTest(unit=unit):
                with open(os.path.join(self.unit_dir, unit)) as f:
                    lines = [line.strip() for line in f]
                self.assertIn("ExecReload=/bin/kill -USR2 $MAINPID", lines)
                self.assertIn("Type=notify", lines)
        status, out, err = run([self.analyze, "verify", os.path.join(self.unit_dir, "tovrin.service")],
                               env=self.env, check=False)
        self.assertEqual((status, out + err), (0, ""))

    def test_security_exposure_stays_low(self):
        for unit in (os.path.join(self.unit_dir, "tovrin.service"), "tovrin@0.service"):
            with self.subTest(unit=unit):
                status, out, err = run([self.analyze, "security", "--offline=true", "--no-pager",
                                        "--threshold=%d" % MAX_EXPOSURE, unit],
                                       env=self.env, check=False)
                score = re.search(r"Overall exposure level for \S+: (\d+\.\d)", out)
                self.assertIsNotNone(score, out + err)
                print("%s: exposure %s" % (os.path.basename(unit), score.group(1)))
                self.assertEqual(status, 0, out + err)


if __name__ == "__main__":
    unittest.main()
