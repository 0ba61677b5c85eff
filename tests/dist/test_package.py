"""The Debian package that CPack makes of the build tree: its control data, its files, that the
unpacked binary runs, and lintian's verdict."""

import os
import re
import subprocess
import unittest

from tools import BUILD_DIR, CPACK, UNITS, TempTestCase, run, tool


class Package(TempTestCase):
    @classmethod
    def setUpClass(cls):
        # One package for every test of this class; tests only read it.
        import tempfile
        cls._pkgtmp = tempfile.TemporaryDirectory(prefix="tovrin-deb-")
        tool("dpkg-shlibdeps")
        run([CPACK, "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
             "-B", cls._pkgtmp.name], cwd=cls._pkgtmp.name)
        debs = [n for n in os.listdir(cls._pkgtmp.name) if n.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls._pkgtmp.name, debs[0])

    @classmethod
    def tearDownClass(cls):
        cls._pkgtmp.cleanup()

    def field(self, name):
        return run([tool("dpkg-deb"), "--field", self.deb, name])[1].strip()

    def test_control_data(self):
        self.assertEqual(os.path.basename(self.deb), "tovrin_0.1.0~alpha_amd64.deb")
        self.assertEqual(self.field("Package"), "tovrin")
        # Computed from the binary's libraries, each with a version bound.
        depends = dict(re.match(r"(\S+)(?: \((.+)\))?$", d).groups()
                       for d in self.field("Depends").split(", "))
        for lib in ("libc6", "libcurl4", "libssl3", "libstdc++6", "zlib1g", "libxml2"):
            self.assertIn(lib, depends)
            self.assertTrue(depends[lib], lib)
        self.assertEqual(self.field("Recommends"), "fortune-mod")
        control = os.path.join(self.tmp, "control")
        run([tool("dpkg-deb"), "--control", self.deb, control])
        with open(os.path.join(control, "conffiles")) as f:
            self.assertEqual(f.read(), "/etc/tovrin/tovrin.env\n")

    def test_unpacked_binary_runs(self):
        root = os.path.join(self.tmp, "root")
        run([tool("dpkg-deb"), "-x", self.deb, root])
        for unit in UNITS:
            self.assertTrue(os.path.isfile(os.path.join(root, "usr/lib/systemd/system", unit)))
        self.assertEqual(os.stat(os.path.join(root, "etc/tovrin/tovrin.env")).st_mode & 0o777, 0o600)
        exe = os.path.join(root, "usr/bin/tovrin")
        env = {k: v for k, v in os.environ.items() if k not in ("DG_TOKEN", "DG_SHARD")}
        p = subprocess.run([exe, "-h"], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=30)
        self.assertEqual(p.returncode, 2)
        self.assertIn("v0.1.0-alpha", p.stdout)
        self.assertEqual(p.stderr.splitlines()[0], "Usage of %s:" % exe)

    def test_lintian_finds_no_error(self):
        status, out, err = run([tool("lintian"), "-I", "--no-tag-display-limit", self.deb], check=False)
        tags = [line for line in out.splitlines() if re.match(r"[EWIPXO]: ", line)]
        for line in tags:
            print("lintian:", line)
        self.assertEqual([t for t in tags if t.startswith("E: ")], [], out + err)
        self.assertEqual(status, 0, out + err)


if __name__ == "__main__":
    unittest.main()
