#!/usr/bin/env python3
"""The function-length check, run on small trees: it must report a QoS agent function past 100 lines (counted from
its signature's first line to its closing brace), and leave alone shorter ones, containers, initialisers, comments
and string texts, and code outside the agent."""
import os
import unittest

import tree_rig

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_function_length.py")
AGENT = "platforms/common/dnx/feature/qos/src/"


def body(lines):
    return "".join(f"  x += {i};\n" for i in range(lines))


def sized(name, total):
    """A function of exactly `total` lines (total >= 3)."""
    return f"int {name}(int x) {{\n" + body(total - 3) + "  return x;\n}\n"


def run_check(files):
    return tree_rig.run_check(CHECK, files)


class CheckFunctionLength(unittest.TestCase):
    def test_at_the_limit_passes_and_one_line_more_fails(self):
        self.assertEqual((0, []), run_check({AGENT + "a.cpp": sized("fits", 100)}))
        self.assertEqual((1, [AGENT + "a.cpp:1"]), run_check({AGENT + "a.cpp": sized("long", 101)}))

    def test_where_a_function_stands_does_not_hide_it(self):
        cases = [
            ("in a namespace", "namespace q {\nnamespace {\n" + sized("f", 101) + "}  // namespace\n}\n", 3),
            ("a member defined in its class", "struct s {\n  " + sized("f", 101) + "};\n", 2),
            ("in extern C", 'extern "C" {\n' + sized("f", 101) + "}\n", 2),
            ("a signature over two lines", "uint32_t f(uint32_t a,\n           uint32_t b) {\n" + body(98) + "  return a;\n}\n",
             1),
            ("a constructor with an initialiser list", "s::s(int v) : v_(v), w_{v} {\n" + body(99) + "}\n", 1),
            ("in a sub-folder", None, 1),
        ]
        for what, text, line in cases:
            with self.subTest(what):
                path = AGENT + ("attach/b.cpp" if text is None else "b.cpp")
                self.assertEqual((1, [f"{path}:{line}"]), run_check({path: text or sized("f", 101)}))

    def test_what_is_no_long_function_passes(self):
        cases = [
            ("a long table", "const int kRows[] = {\n" + "".join(f"  {i},\n" for i in range(150)) + "};\n"),
            ("a long struct", "struct s {\n" + "".join(f"  int f{i};\n" for i in range(150)) + "};\n"),
            ("lambdas and blocks inside a short function", "int f(int x) {\n  auto g = [](int y) { return y; };\n"
             "  if (x) { x = g(x); }\n  return x;\n}\n"),
            ("braces in comments and texts", "// int f() {\n/* {{{ */\nconst char *t = \"{{{\";\n"
             "const char c = '{';\n" + sized("f", 10)),
            ("a long function outside the agent", None),
        ]
        for what, text in cases:
            with self.subTest(what):
                path = "platforms/other/src/c.cpp" if text is None else AGENT + "c.cpp"
                self.assertEqual((0, []), run_check({path: text or sized("f", 150)}))

    def test_a_lambda_counts_with_its_function(self):
        text = "int f(int x) {\n  auto g = [](int y) {\n" + body(100) + "    return y;\n  };\n  return g(x);\n}\n"
        self.assertEqual((1, [AGENT + "d.cpp:1"]), run_check({AGENT + "d.cpp": text}))


if __name__ == "__main__":
    unittest.main()
