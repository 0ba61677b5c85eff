"""The package's life cycle in a booted Debian 12 container (scripts/live-package): the first
package installed, started and answering, upgraded to this build's; readiness, the watchdog and
the journal's priorities, the reload, the stop under an opening, the starts that stay failed, the
conflict of the two units; another upgrade (a reload in place), remove, purge, install again. Opt-in, as it needs root, the Debian
archive and several minutes: only with TOVRIN_LIVE_PACKAGE_TEST=1 (skipped otherwise); asked for
and unable to run (not root), it fails with the reason."""

import os
import shutil
import subprocess
import unittest

from tools import BUILD_DIR, SOURCE_DIR


def cannot_run():
    """Why the life cycle cannot run here, or None. debootstrap and systemd-nspawn are no reason:
    scripts/live-package installs them."""
    if os.geteuid() != 0:
        return "needs root"
    if shutil.which("nsenter", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin") is None:
        return "nsenter is missing"
    return None


# Not asked for: skipped. Asked for and unable to run: a failure that says why, never a pass.
@unittest.skipUnless(os.environ.get("TOVRIN_LIVE_PACKAGE_TEST") == "1", "set TOVRIN_LIVE_PACKAGE_TEST=1 to run it")
class LivePackage(unittest.TestCase):
    def test_life_cycle(self):
        reason = cannot_run()
        self.assertIsNone(reason, "asked for by TOVRIN_LIVE_PACKAGE_TEST=1 but cannot run: %s" % reason)
        # The package of the build tree under test, so nothing is written beside the sources.
        p = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "live-package")],
                           env=dict(os.environ, BUILD_DIR=BUILD_DIR), stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=1700)
        print(p.stdout, p.stderr)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertIn("live: every check held", p.stdout)


if __name__ == "__main__":
    unittest.main()
