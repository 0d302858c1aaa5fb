#!/usr/bin/env python3
"""The result-vocabulary check, run on small trees: it must catch each way code under platforms/ renames an errno
value or writes a code bare, and leave alone the shared names, the codes lists and everything outside platforms/."""
import os
import unittest

import tree_rig

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_result_codes.py")

CERR_H = ("enum {\n    CERR_POSIX_ENOENT = 2,\n    CERR_POSIX_EIO = 5,  /* a device access */\n"
          "    CERR_POSIX_ENOMEM = 12,\n    CERR_POSIX_EINVAL = 22,\n};\n")

CLEAN = {
    "hostos/cerr/cerr.h": CERR_H,
    "hostos/cerr/cerr.cpp": "#define LOCAL_EIO EIO\nint f() { return EINVAL; }\n",
    "platforms/a/src/a.cpp": (
        '#include "hostos/cerr/cerr.h"\n'
        "int f(int x) {\n"
        "  if (x < 0) return CERR_POSIX_EINVAL;\n"
        "  if (errno == EINTR) errno = EAGAIN;\n"
        "  const int rc = errno != 0 ? errno : CERR_POSIX_ENOMEM;\n"
        "  if (rc == ENOMEM) return -rc;\n"
        "  return 0;  // not return EINVAL; nor 0x4f9b8200\n"
        "}\n"
        "/* once: #define A_EIO EIO */\n"
        'const char *t = "return EIO; 0x4f9b9600";\n'
        "constexpr int kEntries = 22;\n"
        "enum { A_ENTRY = 1,\n  A_EXIT = 2,\n};\n"
        "int g() { return EPERM; }\n"),
    "platforms/q/src/q_codes.h": "#define Q_CODES(X) X(Q_BAD, 0x4f9b8200u, \"bad\") X(Q_PIC, 0x4f9aa600u, \"p\")\n",
    "platforms/q/src/q.cpp": "int q(int x) { return x ? Q_BAD : Q_PIC; }\nint w = 0x4f9c2200;\n",
    "tests/q/q_test.cpp": "EXPECT_EQ(q(1), 0x4f9b8200u);\nint r() { return EINVAL; }\n#define T_EIO EIO\n",
}


def run_check(files):
    return tree_rig.run_check(CHECK, files)


class CheckResultCodes(unittest.TestCase):
    def test_shared_names_pass(self):
        self.assertEqual((0, []), run_check(CLEAN))

    def test_each_local_vocabulary_fails(self):
        cases = [
            ("a macro renaming an errno", "platforms/x/x.h", "#pragma once\n#define X_EINVAL EINVAL\n", "platforms/x/x.h:2"),
            ("a spaced macro renaming a negated errno", "platforms/x/x.h", "  #  define X_EIO (-EIO)\n",
             "platforms/x/x.h:1"),
            ("a macro renaming a shared name", "platforms/x/x.h", "#define X_ENOMEM CERR_POSIX_ENOMEM\n",
             "platforms/x/x.h:1"),
            ("a constexpr renaming an errno", "platforms/x/x.cpp", "constexpr int kBad = EINVAL;\n",
             "platforms/x/x.cpp:1"),
            ("an inline constant with a cast", "platforms/x/x.h",
             "inline constexpr uint32_t kIo = static_cast<uint32_t>(EIO);\n", "platforms/x/x.h:1"),
            ("a const renaming a shared name", "platforms/x/x.cpp", "static const int kNoMem{CERR_POSIX_ENOMEM};\n",
             "platforms/x/x.cpp:1"),
            ("an enumerator renaming an errno", "platforms/x/x.h", "enum {\n  X_OK = 0,\n  X_BUSY = EBUSY,\n};\n",
             "platforms/x/x.h:3"),
            ("a bare errno returned", "platforms/x/x.cpp", "int f() {\n  return EINVAL;\n}\n", "platforms/x/x.cpp:2"),
            ("a negated errno returned", "platforms/x/x.cpp", "int f() { return -ENOMEM; }\n", "platforms/x/x.cpp:1"),
            ("a parenthesised errno returned", "platforms/x/x.cpp", "int f() { return (EIO); }\n",
             "platforms/x/x.cpp:1"),
            ("a bare agent code", "platforms/q/src/q.cpp", "int q() { return 0x4f9b8200u; }\n",
             "platforms/q/src/q.cpp:1"),
            ("a bare agent code in capitals", "platforms/q/src/q.h", "x = 0x4F9BA000;\n", "platforms/q/src/q.h:1"),
            ("an agent code of the other families", "platforms/q/src/q2.cpp", "int a = 0x4f9aa600u, b = 0x4f84e400;\n",
             ["platforms/q/src/q2.cpp:1", "platforms/q/src/q2.cpp:1"]),
            ("a code named outside the codes list", "platforms/q/src/q_names.h",
             "inline constexpr uint32_t Q_MORE = 0x4f9b9800u;\n", "platforms/q/src/q_names.h:1"),
        ]
        for what, rel, text, where in cases:
            with self.subTest(what):
                files = dict(CLEAN)
                files[rel] = text
                self.assertEqual((1, where if isinstance(where, list) else [where]), run_check(files))

    def test_an_errno_returned_counts_once_it_has_a_shared_name(self):
        files = dict(CLEAN)
        files["hostos/cerr/cerr.h"] = CERR_H.replace("};", "    CERR_POSIX_EPERM = 1,\n};")
        self.assertEqual((1, ["platforms/a/src/a.cpp:15"]), run_check(files))

    def test_every_violation_is_reported(self):
        files = dict(CLEAN)
        files["platforms/x/x.cpp"] = "#define A EIO\nint f() { return EIO; }\nint g() { return 0x4f9b9600; }\n"
        files["platforms/y/y.h"] = "constexpr int kB = CERR_POSIX_EINVAL;\n"
        self.assertEqual((1, ["platforms/x/x.cpp:1", "platforms/x/x.cpp:2", "platforms/x/x.cpp:3",
                              "platforms/y/y.h:1"]), run_check(files))


if __name__ == "__main__":
    unittest.main()
