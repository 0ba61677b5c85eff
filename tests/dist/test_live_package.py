"""The package's life cycle in a booted Debian 12 container (scripts/live-package): install,
start and answer, upgrade, remove, purge, install again. Opt-in, as it needs root, the Debian
archive and several minutes: only with TOVRIN_LIVE_PACKAGE_TEST=1, as root, with debootstrap and
systemd-nspawn at hand; skipped otherwise."""

import os
import shutil
import subprocess
import unittest

from tools import BUILD_DIR, SOURCE_DIR


def why_not():
    if os.environ.get("TOVRIN_LIVE_PACKAGE_TEST") != "1":
        return "set TOVRIN_LIVE_PACKAGE_TEST=1 to run it"
    if os.geteuid() != 0:
        return "needs root"
    for tool in ("debootstrap", "systemd-nspawn", "nsenter"):
        if shutil.which(tool, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin") is None:
            return tool + " is missing"
    return None


@unittest.skipIf(why_not(), why_not())
class LivePackage(unittest.TestCase):
    def test_life_cycle(self):
        # The package of the build tree under test, so nothing is written beside the sources.
        p = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "live-package")],
                           env=dict(os.environ, BUILD_DIR=BUILD_DIR), stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=1700)
        print(p.stdout, p.stderr)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertIn("live: every check held", p.stdout)


if __name__ == "__main__":
    unittest.main()
