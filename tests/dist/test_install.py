"""cmake --install: what lands where, for the default prefix and Debian's /usr, and nothing
outside the prefix and DESTDIR."""

import os
import re
import unittest

from tools import UNITS, TempTestCase


def installed(prefix, etc):
    """The files of an install under `prefix` (relative, no leading slash), settings in `etc`."""
    files = {
        prefix + "/bin/tovrin": 0o755,
        prefix + "/share/man/man1/tovrin.1.gz": 0o644,
        prefix + "/share/doc/tovrin/README.md": 0o644,
        prefix + "/share/doc/tovrin/copyright": 0o644,
        prefix + "/share/doc/tovrin/changelog.Debian.gz": 0o644,
        prefix + "/share/tovrin/tovrin.env": 0o644,  # the template, without a token
        etc + "/tovrin/tovrin.env": 0o600,
    }
    for unit in UNITS:
        files[prefix + "/lib/systemd/system/" + unit] = 0o644
    return files


def host_state(path):
    try:
        st = os.lstat(path)
        return (st.st_mode, st.st_size, st.st_mtime_ns)
    except FileNotFoundError:
        return None


class Install(TempTestCase):
    def read(self, *parts):
        with open(os.path.join(self.tmp, *parts)) as f:
            return f.read()

    def test_default_prefix_into_destdir(self):
        # The same paths on the host, as they were before: an install into DESTDIR leaves them.
        host = ["/" + p for p in installed("usr/local", "usr/local/etc")]
        before = [host_state(p) for p in host]
        self.install(destdir=self.tmp)
        self.assertEqual([host_state(p) for p in host], before)
        self.assertEqual(self.tree(self.tmp), installed("usr/local", "usr/local/etc"))
        for unit in UNITS:
            text = self.read("usr/local/lib/systemd/system", unit)
            self.assertRegex(text, r"(?m)^ExecStart=(/usr/bin/env \S+ )?/usr/local/bin/tovrin$")
            self.assertRegex(text, r"(?m)^EnvironmentFile=/usr/local/etc/tovrin/tovrin\.env$")
            self.assertNotRegex(text, r"@[A-Z_]+@")  # every placeholder filled in
        # The example holds no token that systemd would pass on: every setting is a comment.
        settings = [line for line in self.read("usr/local/etc/tovrin/tovrin.env").splitlines()
                    if line.strip() and not line.startswith("#")]
        self.assertEqual(settings, [])

    def test_debian_prefix_puts_settings_in_etc(self):
        self.install(destdir=self.tmp, prefix="/usr")
        self.assertEqual(self.tree(self.tmp), installed("usr", "etc"))
        for unit in UNITS:
            text = self.read("usr/lib/systemd/system", unit)
            self.assertRegex(text, r"(?m)^ExecStart=(/usr/bin/env \S+ )?/usr/bin/tovrin$")
            self.assertRegex(text, r"(?m)^EnvironmentFile=/etc/tovrin/tovrin\.env$")

    def test_a_second_install_keeps_the_operators_settings(self):
        self.install(destdir=self.tmp)
        env = os.path.join(self.tmp, "usr/local/etc/tovrin/tovrin.env")
        with open(env, "w") as f:
            f.write('DG_TOKEN="Bot mine"\n')
        os.chmod(env, 0o600)
        out = self.install(destdir=self.tmp)
        self.assertIn("Keeping: " + env, out)
        self.assertEqual(self.read(env), 'DG_TOKEN="Bot mine"\n')
        self.assertEqual(os.stat(env).st_mode & 0o777, 0o600)


if __name__ == "__main__":
    unittest.main()
