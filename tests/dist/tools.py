"""Shared by the install and packaging tests: the build tree under test, the tools, temporary
folders. Each test works in a temporary folder of its own; `cmake --install` and `cpack` only
read the build tree (besides the install manifest that CMake keeps there)."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

BUILD_DIR = os.environ.get("TOVRIN_BUILD_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build")
CMAKE = os.environ.get("TOVRIN_CMAKE") or "cmake"
CPACK = os.environ.get("TOVRIN_CPACK") or "cpack"
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The unit files and the bot as they must turn up in an installed tree.
UNITS = ("tovrin.service", "tovrin@.service")


def cmake_cache(name):
    """A setting of the build tree under test, as its CMakeCache.txt holds it."""
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].rstrip("\n")
    raise KeyError(name)


def versions():
    """(the banner's version text, the Debian package's version) of the build under test, from
    the header that CMake generates from the project's version and the package setting."""
    with open(os.path.join(BUILD_DIR, "generated", "tovrin", "version.hpp")) as f:
        fields = dict(re.findall(r'(?m)^#define (TOVRIN_VERSION\w*) "(.*)"$', f.read()))
    number, suffix = fields["TOVRIN_VERSION"], fields["TOVRIN_VERSION_SUFFIX"]
    return "v" + number + suffix, cmake_cache("TOVRIN_PACKAGE_VERSION") or changelog_version()


def changelog_version():
    """The version of the changelog's newest entry: the project's and a Debian revision."""
    with open(os.path.join(SOURCE_DIR, "dist", "debian", "changelog")) as f:
        return re.match(r"tovrin \(([^)]+)\) ", f.readline()).group(1)


def tool(name):
    """The path of `name`. scripts/deps installs every tool these tests use, so a missing one
    fails the test; only where Debian's tools cannot exist at all (no dpkg) is it skipped."""
    path = shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
    if path:
        return path
    if shutil.which("dpkg") is None:
        raise unittest.SkipTest("%s: not a Debian host" % name)
    raise AssertionError("%s is missing; scripts/deps installs it" % name)


def run(args, env=None, check=True, **kw):
    """Runs `args`, giving back (status, stdout, stderr) as texts; fails on a non-zero status
    when `check`."""
    p = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, **kw)
    if check and p.returncode != 0:
        raise AssertionError("%s ended with %d:\n%s%s" % (args, p.returncode, p.stdout, p.stderr))
    return p.returncode, p.stdout, p.stderr


class TempTestCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="tovrin-dist-")
        self.addCleanup(self._tmp.cleanup)
        self.tmp = self._tmp.name

    def install(self, destdir=None, prefix=None):
        """cmake --install of the build tree; gives back its output."""
        args = [CMAKE, "--install", BUILD_DIR]
        if prefix:
            args += ["--prefix", prefix]
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        if destdir:
            env["DESTDIR"] = destdir
        return run(args, env=env)[1]

    def tree(self, root):
        """Every file and symbolic link below `root`, as paths relative to it, with their modes."""
        found = {}
        for top, dirs, files in os.walk(root):
            for name in files:
                path = os.path.join(top, name)
                found[os.path.relpath(path, root)] = os.lstat(path).st_mode & 0o7777
        return found
