"""The Debian package that CPack makes of the build tree: its control data, its files, that the
unpacked binary runs, and lintian's verdict."""

import os
import re
import subprocess
import unittest

from tools import BUILD_DIR, CPACK, SOURCE_DIR, UNITS, TempTestCase, run, tool, versions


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
        arch = run([tool("dpkg"), "--print-architecture"])[1].strip()
        self.assertEqual(os.path.basename(self.deb), "tovrin_%s_%s.deb" % (versions()[1], arch))
        self.assertEqual(self.field("Package"), "tovrin")
        # Computed from the binary's libraries, each with a version bound.
        depends = dict(re.match(r"(\S+)(?: \((.+)\))?$", d).groups()
                       for d in self.field("Depends").split(", "))
        for lib in ("libc6", "libssl3", "libstdc++6", "zlib1g", "libxml2"):
            self.assertIn(lib, depends)
            self.assertTrue(depends[lib], lib)
        # `systemctl reload` runs /bin/kill, which only procps brings.
        self.assertIn("procps", depends)
        # The bot speaks HTTP itself: no HTTP library of the system comes along.
        self.assertEqual([d for d in depends if d.startswith("libcurl")], [])
        self.assertEqual(self.field("Recommends"), "fortune-mod")
        # No conffile: the environment file with the token is the postinst's, so that no
        # upgrade stops at dpkg's question about a changed file.
        control = os.path.join(self.tmp, "control")
        run([tool("dpkg-deb"), "--control", self.deb, control])
        self.assertEqual(sorted(os.listdir(control)), ["control", "md5sums", "postinst", "postrm", "preinst", "prerm"])
        for script in ("postinst", "postrm", "prerm"):
            self.assertEqual(os.stat(os.path.join(control, script)).st_mode & 0o777, 0o755, script)

    def test_upgrade_reloads_a_running_bot_that_can_reload(self):
        """The postinst's upgrade under a running systemd, its commands stubbed: from a package
        with the reload in place, try-reload-or-restart (the bot resumes on the new binary);
        from an older one, whose bot SIGUSR2 would end, try-restart; a first install, neither."""
        control = os.path.join(self.tmp, "control")
        run([tool("dpkg-deb"), "--control", self.deb, control])
        systemd_dir = os.path.join(self.tmp, "run-systemd-system")
        os.mkdir(systemd_dir)
        with open(os.path.join(control, "postinst")) as f:
            script = f.read().replace("/run/systemd/system", systemd_dir)
        self.assertIn("/etc/tovrin", script)
        script = script.replace("/etc/tovrin", os.path.join(self.tmp, "etc-tovrin"))
        postinst = os.path.join(self.tmp, "postinst")
        with open(postinst, "w") as f:
            f.write(script)
        stubs = os.path.join(self.tmp, "stubs")
        os.mkdir(stubs)
        calls = os.path.join(self.tmp, "calls")
        for name in ("deb-systemd-invoke", "deb-systemd-helper", "systemctl", "dpkg-maintscript-helper",
                     "install", "mkdir", "chmod", "mv"):
            with open(os.path.join(stubs, name), "w") as f:
                f.write('#!/bin/sh\necho "%s $*" >> "%s"\n' % (name, calls))
            os.chmod(os.path.join(stubs, name), 0o755)
        env = dict(os.environ, PATH=stubs + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
        env.pop("DPKG_ROOT", None)
        for old, action in (("0.1.0~alpha-3", "try-reload-or-restart"), ("0.1.0~alpha-4", "try-reload-or-restart"),
                            ("0.1.0~alpha-2", "try-restart"), ("", None)):
            with self.subTest(upgrading_from=old):
                if os.path.exists(calls):
                    os.remove(calls)
                args = ["sh", postinst, "configure"] + ([old] if old else [])
                self.assertEqual(subprocess.run(args, env=env).returncode, 0)
                with open(calls) as f:
                    invoked = [line.split()[1:] for line in f if line.startswith("deb-systemd-invoke ")]
                expected = [[action, "tovrin.service", "tovrin@*.service"]] if action else []
                self.assertEqual(invoked, expected)

    def test_changelog_names_the_package_version(self):
        # dpkg-parsechangelog reads the newest entry, which must be this version's.
        changelog = os.path.join(SOURCE_DIR, "dist", "debian", "changelog")
        newest = run([tool("dpkg-parsechangelog"), "-l", changelog, "-S", "Version"])[1].strip()
        self.assertEqual(newest, versions()[1])
        # Its upstream part is the project's version, as the banner shows it in Debian's form.
        self.assertEqual(newest.rsplit("-", 1)[0], versions()[0][1:].replace("-", "~"))

    def test_unpacked_binary_runs(self):
        root = os.path.join(self.tmp, "root")
        run([tool("dpkg-deb"), "-x", self.deb, root])
        for unit in UNITS:
            self.assertTrue(os.path.isfile(os.path.join(root, "usr/lib/systemd/system", unit)))
        # Nothing under /etc: the environment file comes from the template, which holds no token.
        self.assertFalse(os.path.exists(os.path.join(root, "etc")))
        with open(os.path.join(root, "usr/share/tovrin/tovrin.env")) as f:
            self.assertEqual([line for line in f.read().splitlines()
                              if line.strip() and not line.startswith("#")], [])
        exe = os.path.join(root, "usr/bin/tovrin")
        env = {k: v for k, v in os.environ.items() if k not in ("DG_TOKEN", "DG_SHARD")}
        p = subprocess.run([exe, "-h"], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=30)
        self.assertEqual(p.returncode, 2)
        self.assertIn(versions()[0], p.stdout)
        self.assertEqual(p.stderr.splitlines()[0], "Usage of %s:" % exe)

    def test_lintian_finds_no_error_or_warning(self):
        status, out, err = run([tool("lintian"), "-I", "--no-tag-display-limit", self.deb], check=False)
        tags = [line for line in out.splitlines() if re.match(r"[EWIPXO]: ", line)]
        for line in tags:
            print("lintian:", line)
        self.assertEqual([t for t in tags if t.startswith(("E: ", "W: "))], [], out + err)
        self.assertEqual(status, 0, out + err)


if __name__ == "__main__":
    unittest.main()
