#!/usr/bin/env python3
"""The include-rule checker on scratch trees: what it refuses, what it lets through."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
CHECKER = os.path.join(ROOT, "tools", "check-includes.py")
RULES = os.path.join(ROOT, "src", "DEPENDENCIES")

# A small tree that keeps the rules: each core folder looks only down.
CLEAN = {
    "platform/Scheduler.h": "#pragma once\n#include <functional>\n#include <nlohmann/json.hpp>\n",
    "core/foundation/Url.h": '#pragma once\n#include "platform/Scheduler.h"\n#include <unistd.h>\n',
    "core/common/URLPolicy.h": '#pragma once\n#include "core/foundation/Url.h"\n',
    "core/tabs/Tab.h": '#pragma once\n#include "core/common/URLPolicy.h"\n#include "Local.h"\n',
    "core/tabs/Local.h": "#pragma once\n",
    "core/browser/Session.cpp": '#include "core/tabs/Tab.h"\n#include <sigc++/sigc++.h>\n',
    "platform/gtk/Adapter.cpp": '#include "core/browser/Session.cpp"\n#include <gtk/gtk.h>\n',
    "ui/View.cpp": ('#include "platform/gtk/Adapter.cpp"\n#include <gtkmm.h>\n'
                    "auto* t = dynamic_cast<ostrel::Tab*>(x);\n"),
    "app/main.cpp": '#include "ui/View.cpp"\n#include <webkit/webkit.h>\n',
}


def run_checker(src):
    return subprocess.run([sys.executable, CHECKER, src], capture_output=True, text=True)


class Tree:
    def __init__(self, files, rules=None):
        self.dir = tempfile.mkdtemp(prefix="ostrel-includes-")
        self.src = os.path.join(self.dir, "src")
        os.makedirs(self.src)
        if rules is None:
            shutil.copy(RULES, os.path.join(self.src, "DEPENDENCIES"))
        else:
            self.write("DEPENDENCIES", rules)
        for path, text in files.items():
            self.write(path, text)

    def write(self, path, text):
        full = os.path.join(self.src, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class CheckIncludesTest(unittest.TestCase):
    def check(self, files, rules=None):
        tree = Tree(files, rules)
        self.addCleanup(tree.close)
        return run_checker(tree.src)

    def test_a_tree_that_keeps_the_rules_passes(self):
        result = self.check(CLEAN)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")

    def test_each_forbidden_line_fails_with_its_place_and_reason(self):
        cases = [
            # (file, line to add, expected words of the message)
            ("core/tabs/Bad.cpp", "#include <gtk/gtk.h>", "forbidden in core/tabs ('gtk/'"),
            ("core/common/Bad.h", "#include <glib.h>", "forbidden in core/common ('glib'"),
            ("core/library/Bad.h", "#  include <webkit/webkit.h>", "forbidden in core/library ('webkit/'"),
            ("core/browser/Bad.cpp", "#include <gtkmm/window.h>", "forbidden in core/browser ('gtkmm'"),
            ("core/omnibox/Bad.cpp", '#include "platform/gtk/Adapter.cpp"',
             "forbidden in core/omnibox ('platform/gtk/'"),
            ("core/foundation/Bad.cpp", '#include "core/tabs/Tab.h"', "core/foundation may not include core/tabs"),
            ("core/common/Bad.cpp", '#include "../browser/Session.cpp"', "core/common may not include core/browser"),
            ("core/tabs/Bad.cpp", '#include "core/browser/Session.cpp"', "core/tabs may not include core/browser"),
            ("core/tabs/Bad.cpp", '#include "ui/View.cpp"', "core/tabs may not include ui"),
            ("platform/Bad.h", '#include "core/foundation/Url.h"', "platform may not include core/foundation"),
            ("platform/Bad.h", "#include <unistd.h>", "platform may only use the headers"),
            ("platform/gtk/Bad.cpp", '#include "ui/View.cpp"', "platform/gtk may not include ui"),
            ("ui/Bad.cpp", "auto* a = dynamic_cast<gtk::Adapter*>(&view);", "dynamic_cast<gtk::Adapter*>"),
            ("ui/Bad.cpp", "auto* w = dynamic_cast< const ostrel::gtk::Adapter *>(v);", "('gtk::', rule 'ui casts')"),
            ("ui/Bad.cpp", "auto* w = dynamic_cast<Gtk::Window*>(v);", "('Gtk', rule 'ui casts')"),
        ]
        for path, line, expected in cases:
            with self.subTest(path=path, line=line):
                files = dict(CLEAN)
                files[path] = files.get(path, "") + "// a first line\n" + line + "\n"
                result = self.check(files)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                lines = result.stdout.splitlines()
                self.assertEqual(len(lines), 1, result.stdout)
                self.assertTrue(lines[0].startswith(f"src/{path}:2: "), lines[0])
                self.assertIn(expected, lines[0])

    def test_a_folder_without_a_line_fails(self):
        files = dict(CLEAN)
        files["core/newfolder/New.cpp"] = '#include "core/foundation/Url.h"\n'
        result = self.check(files)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout,
                         "src/core/newfolder/New.cpp: folder 'core/newfolder' has no line in src/DEPENDENCIES\n")

    def test_every_violation_is_reported_not_only_the_first(self):
        files = dict(CLEAN)
        files["core/foundation/Bad.cpp"] = '#include "core/tabs/Tab.h"\n#include <gdk/gdk.h>\n'
        files["platform/Bad.h"] = '#include "core/common/URLPolicy.h"\n'
        result = self.check(files)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(sorted(line.split(": ")[0] for line in result.stdout.splitlines()),
                         ["src/core/foundation/Bad.cpp:1", "src/core/foundation/Bad.cpp:2", "src/platform/Bad.h:1"])

    def test_comments_strings_and_digit_separators_hide_nothing_and_invent_nothing(self):
        files = dict(CLEAN)
        files["core/tabs/Quiet.cpp"] = (
            "// #include <gtk/gtk.h>\n"
            "/* #include \"core/browser/Session.cpp\"\n"
            "   #include <webkit/webkit.h> */\n"
            "const char* js = R\"js(\n#include <gtk/gtk.h>\n/* )js\";\n"
            "const char* accept = \"*/*\"; long n = 1'800'000;\n"
            "#include \"core/common/URLPolicy.h\"\n")
        files["ui/Quiet.cpp"] = "// dynamic_cast<gtk::Adapter*>(v)\nconst char* s = \"/*\";\n"
        self.assertEqual(self.check(files).returncode, 0)

        files["core/tabs/Loud.cpp"] = "const char* accept = \"*/*\"; long n = 1'800'000;\n#include <pango/pango.h>\n"
        result = self.check(files)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.startswith("src/core/tabs/Loud.cpp:2: "), result.stdout)

    def test_a_broken_rules_file_is_an_error_of_its_own(self):
        for rules in ["core/tabs core/foundation\n", "core/tabs allows: platform\n", "a: b\na: c\n", "# only\n"]:
            with self.subTest(rules=rules):
                result = self.check({"core/tabs/A.h": ""}, rules=rules)
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertIn("DEPENDENCIES", result.stderr)

    def test_a_forbidden_include_added_to_a_copy_of_the_real_tree_fails(self):
        scratch = tempfile.mkdtemp(prefix="ostrel-includes-")
        self.addCleanup(shutil.rmtree, scratch, True)
        src = os.path.join(scratch, "src")
        shutil.copytree(os.path.join(ROOT, "src"), src)
        before = run_checker(src).stdout.splitlines()
        target = os.path.join(src, "core", "foundation", "Url.cpp")
        with open(target, encoding="utf-8") as f:
            count = len(f.read().splitlines())
        with open(target, "a", encoding="utf-8") as f:
            f.write("#include <gtk/gtk.h>\n")
        result = run_checker(src)
        self.assertEqual(result.returncode, 1)
        added = [line for line in result.stdout.splitlines() if line not in before]
        self.assertEqual(added, [f"src/core/foundation/Url.cpp:{count + 1}: #include <gtk/gtk.h>: "
                                 "forbidden in core/foundation ('gtk/', rule 'core/* forbids')"])


if __name__ == "__main__":
    unittest.main()
