"""scripts/lint-coroutines: each co_await shape that g++ 12 compiles wrongly is found, on its own
line and named, through comments, texts and conditions over several lines; the shapes that are
fine pass; and the tree itself has none."""

import os
import subprocess
import sys
import tempfile
import unittest

from tools import SOURCE_DIR

LINT = os.path.join(SOURCE_DIR, "scripts", "lint-coroutines")

# (code inside a coroutine's body, the shape found, or None)
CASES = [
    ("if (auto sent = co_await link.send(text);\n    !sent) co_return;", "co_await in an if condition"),
    ("if (!co_await ping()) co_return;", "co_await in an if condition"),
    ("while (co_await more()) {}", "co_await in a while condition"),
    ("for (auto&& x : co_await items()) {}", "co_await in a for condition"),
    ("switch (co_await kind()) { default: break; }", "co_await in a switch condition"),
    ("bool both = ready && co_await ping();", "co_await in an operand of &&"),
    ("bool either = co_await ping() || ready;", "co_await in an operand of ||"),
    ("int n = ready ? co_await count() : 0;", "co_await in an operand of ?:"),
    ("use(ready && f(co_await ping()));", "co_await in an operand of &&"),
    ("co_await run([&] { return 1; });", "lambda temporary inside co_await"),
    ("co_await [&]() -> asio::awaitable<void> { co_return; }();", "lambda temporary inside co_await"),
    # Fine: awaited into a named local, or the operator is inside the awaited operand.
    ("auto sent = co_await link.send(text);\nif (!sent) co_return;", None),
    ("if (ready) co_await ping();", None),
    ("for (int i = 0; i < 3; ++i) co_await ping();", None),
    ("co_await (pool.acquire() || timer.async_wait(use_awaitable));", None),
    ("auto&& kept = co_await take();", None),
    ("co_await send(ready ? a : b);", None),
    ("co_await table[key].run();", None),
    ("auto job = [&] { return 1; };\nco_await run(std::move(job));", None),
    ("if (std::ranges::any_of(xs, [](int x) { return x > 0; })) co_await ping();", None),
    ("// if (co_await ping()) in a comment\nlog(\"while (co_await x) in a text\");", None),
    ("auto raw = R\"(if (co_await x) && co_await y)\";", None),
]


def lint(code):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "shape.cpp")
        with open(path, "w") as f:
            f.write("#define X if (co_await y)\nasio::awaitable<void> shape() {\n" + code + "\n}\n")
        done = subprocess.run([sys.executable, LINT, path], capture_output=True, text=True, cwd=SOURCE_DIR)
        return done.returncode, done.stdout.replace(path, "shape.cpp")


class LintCoroutines(unittest.TestCase):
    def test_each_shape_is_found_and_the_fine_ones_pass(self):
        for code, shape in CASES:
            with self.subTest(code=code):
                status, out = lint(code)
                if shape is None:
                    self.assertEqual((status, out), (0, ""))
                else:
                    self.assertEqual((status, out), (1, "shape.cpp:3: %s\n" % shape))

    def test_the_tree_has_none(self):
        done = subprocess.run([sys.executable, LINT], capture_output=True, text=True, cwd=SOURCE_DIR)
        self.assertEqual((done.returncode, done.stdout), (0, ""), done.stderr)


if __name__ == "__main__":
    unittest.main()
