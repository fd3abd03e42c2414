#!/usr/bin/env python3
"""The layer check on a small fixture tree, and on the project's own tree."""
import os
import subprocess
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SCRIPT = os.path.join(SOURCE, "scripts", "check-layers.sh")

CMAKE = textwrap.dedent("""\
    tiro_library(tiro_platform DIRS platform platform/linux LINKS Threads::Threads)
    tiro_library(tiro_common DIRS common LINKS tiro_platform OpenSSL::Crypto)
    tiro_library(tiro_model DIRS packages/model LINKS tiro_common)
    tiro_library(tiro_packages DIRS packages LINKS tiro_model tiro_common)
    tiro_library(tiro_core DIRS core LINKS tiro_packages)
    """)

CLEAN = {
    "platform/files.h": "#pragma once\n",
    "platform/linux/files.cpp": '#include "platform/files.h"\n#include "platform/linux/module_root.h"\n'
                                'int f() { return plat::HostPath("/fs").size(); }\n',
    "platform/linux/module_root.h": "#pragma once\n",
    "platform/fwk.h": "int FwkOnStart() __attribute__((weak));\n",
    "common/a.h": '#pragma once\n#include "platform/files.h"\n',
    "packages/model/m.h": '#pragma once\n#include "common/a.h"\n',
    "packages/p.cpp": '#include "packages/model/m.h"\n#include "common/a.h"\n#include <vector>\n',
    # A comment that names the mapping is not a call.
    "core/c.cpp": '#include "packages/model/m.h"  // through packages\n// HostPath("/fs") is the platform\'s\n',
}


def run(tree):
    done = subprocess.run(["bash", SCRIPT, tree], capture_output=True, text=True)
    return done.returncode, done.stdout


class LayerCheck(unittest.TestCase):
    def make_tree(self, extra):
        tree = tempfile.mkdtemp(prefix="layers.")
        self.addCleanup(subprocess.run, ["rm", "-rf", tree])
        with open(os.path.join(tree, "CMakeLists.txt"), "w") as f:
            f.write(CMAKE)
        for path, text in {**CLEAN, **extra}.items():
            os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
            with open(os.path.join(tree, path), "w") as f:
                f.write(text)
        return tree

    def test_a_clean_fixture_passes(self):
        self.assertEqual(run(self.make_tree({})), (0, ""))

    def test_each_fault_is_named_with_its_file_and_line(self):
        cases = [
            ("an upward include", {"common/b.cpp": '#include "common/a.h"\n#include "packages/model/m.h"\n'},
             "common/b.cpp:2: tiro_common includes packages/model/m.h of tiro_model"),
            ("a sideways include into the folder above a subfolder",
             {"packages/model/n.cpp": '#include "packages/x.h"\n', "packages/x.h": "#pragma once\n"},
             "packages/model/n.cpp:1: tiro_model includes packages/x.h of tiro_packages"),
            ("the backend above the platform", {"core/d.cpp": '#include "platform/linux/module_root.h"\n'},
             "core/d.cpp:1: includes platform/linux/module_root.h of the Linux backend"),
            ("a module path mapped above the platform",
             {"common/e.cpp": "\n\nstd::string h = plat::HostPath(p);\n"},
             "common/e.cpp:3: maps a module path itself (HostPath)"),
            ("a weak symbol", {"core/w.cpp": "void StopIt() __attribute__((weak));\n"},
             "core/w.cpp:1: declares a weak symbol"),
            ("a test header in a library", {"core/t.cpp": '#include "tests/support/sandbox.h"\n'},
             "core/t.cpp:1: includes tests/support/sandbox.h"),
            ("a folder no library builds", {"core/extra/x.cpp": "int x;\n"},
             "core/extra/x.cpp:1: lies in a folder that no library builds"),
        ]
        for what, extra, expected in cases:
            with self.subTest(what):
                code, out = run(self.make_tree(extra))
                self.assertEqual(code, 1)
                self.assertIn(expected, out)
                self.assertEqual(len(out.splitlines()), 1, out)

    def test_the_project_tree_passes(self):
        self.assertEqual(run(SOURCE), (0, ""))


if __name__ == "__main__":
    unittest.main()
