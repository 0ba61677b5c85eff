"""The README's layout table names every folder of the source tree and every file at its top,
so that a newcomer finds each one there; a folder or file added without a row fails here."""

import fnmatch
import os
import unittest

from tools import SOURCE_DIR

# What is not the project's own: git's, and what .gitignore leaves out (builds, Python caches).
IGNORED = (".git", "build*", "__pycache__", "*.pyc")


def ignored(name):
    return any(fnmatch.fnmatch(name, pattern) for pattern in IGNORED)


class Layout(unittest.TestCase):
    def test_every_folder_and_top_level_file_has_a_row(self):
        with open(os.path.join(SOURCE_DIR, "README.md")) as f:
            readme = f.read()
        table = readme[readme.index("## Layout"):readme.index("### Names that stay")]
        rows = [line for line in table.splitlines() if line.startswith("| `")]
        named = " ".join(row.split(" | ")[0] for row in rows)
        wanted = [name for name in os.listdir(SOURCE_DIR)
                  if os.path.isfile(os.path.join(SOURCE_DIR, name)) and not ignored(name)]
        for top, dirs, _ in os.walk(SOURCE_DIR):
            dirs[:] = [d for d in dirs if not ignored(d)]
            wanted += [os.path.relpath(os.path.join(top, d), SOURCE_DIR) + "/" for d in dirs]
        self.assertEqual(sorted(w for w in wanted if "`%s`" % w not in named), [])


if __name__ == "__main__":
    unittest.main()
