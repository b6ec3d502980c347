#!/usr/bin/env python3
"""Checks every #include under src/ against the folder rules in src/DEPENDENCIES.

Usage: check-includes.py [SRC_DIR]   (default: the src/ folder next to this tool's folder)

Prints one line per violation (file:line, the include, why) and exits with 1 when there is any,
with 2 when the rules file cannot be read. The rules file's format is described at its top.
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx", ".inl", ".ipp")
RULES_FILE = "DEPENDENCIES"


class RulesError(Exception):
    pass


class Rules:
    def __init__(self):
        self.allowed = {}   # folder key -> list of allowed entries
        self.forbids = []   # (folder pattern, [path prefixes], line number)
        self.system = []    # (folder pattern, [prefixes, or "std"], line number)
        self.casts = []     # (folder pattern, [type name prefixes], line number)

    @staticmethod
    def parse(text):
        rules = Rules()
        for number, raw in enumerate(text.splitlines(), 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            head, sep, tail = line.partition(":")
            if not sep:
                raise RulesError(f"line {number}: expected 'folder: ...' or 'folder KIND: ...'")
            words = [w for w in re.split(r"[\s,]+", tail.strip()) if w]
            parts = head.split()
            folder = parts[0].strip("/")
            if len(parts) == 1:
                if folder in rules.allowed:
                    raise RulesError(f"line {number}: '{folder}' is listed twice")
                if folder.endswith("/*") or folder == "*":
                    raise RulesError(f"line {number}: a folder line names one folder, not '{folder}'")
                rules.allowed[folder] = words
            elif len(parts) == 2 and parts[1] in ("forbids", "system", "casts"):
                getattr(rules, parts[1]).append((folder, words, number))
            else:
                raise RulesError(f"line {number}: unknown rule '{head}'")
        if not rules.allowed:
            raise RulesError("no folder lines")
        return rules

    def unit(self, folder):
        """The most specific folder line covering folder (itself or an ancestor), or None."""
        best = None
        for key in self.allowed:
            if folder == key or folder.startswith(key + "/"):
                if best is None or len(key) > len(best):
                    best = key
        return best

    @staticmethod
    def matches(pattern, unit):
        if pattern == "*":
            return True
        if pattern.endswith("/*"):
            base = pattern[:-2]
            return unit == base or unit.startswith(base + "/")
        return unit == pattern

    def may_include(self, unit, target):
        if unit == target:
            return True
        return any(self.matches(entry, target) for entry in self.allowed[unit])

    def applying(self, kind, unit):
        for pattern, words, _ in getattr(self, kind):
            if self.matches(pattern, unit):
                yield pattern, words


# --- reading sources ------------------------------------------------------------------------------

RAW_STRING = re.compile(r'(?<![A-Za-z0-9_])(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(')


def strip_comments(text):
    """The text with comments and raw-string contents blanked out; line breaks are kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        nxt = text[i + 1] if i + 1 < n else ""
        if c == "/" and nxt == "/":
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif c == "/" and nxt == "*":
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "uULR" and (m := RAW_STRING.match(text, i)):
            end = text.find(")" + m.group(1) + '"', m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append(text[i:m.end()] + re.sub(r"[^\n]", " ", text[m.end():end]))
            i = end
        elif c == '"' or (c == "'" and not (i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_"))):
            # A string or character literal, on one line; a quote after a digit is a digit separator.
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            if j < n and text[j] == c:
                out.append(text[i:j + 1])
                i = j + 1
            else:
                out.append(c)
                i += 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
CAST = re.compile(r"dynamic_cast\s*<\s*((?:const\s+|volatile\s+)*)((?:::)?[A-Za-z_][\w:]*)")


def is_std_header(path):
    return "/" not in path and "." not in path


def source_files(src):
    for dirpath, dirnames, filenames in os.walk(src):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(dirpath, name)


def folder_of(src, path):
    return os.path.relpath(os.path.dirname(path), src).replace(os.sep, "/")


def check(src):
    """Returns the list of violation messages for the tree under src."""
    rules_path = os.path.join(src, RULES_FILE)
    try:
        with open(rules_path, encoding="utf-8") as f:
            rules = Rules.parse(f.read())
    except OSError as e:
        raise RulesError(f"cannot read {rules_path}: {e.strerror}")
    except RulesError as e:
        raise RulesError(f"{rules_path}: {e}")

    problems = []
    src_real = os.path.realpath(src)
    for path in source_files(src):
        shown = os.path.join(os.path.basename(src_real), os.path.relpath(path, src)).replace(os.sep, "/")
        folder = folder_of(src, path)
        unit = rules.unit(folder)
        if unit is None:
            problems.append(f"{shown}: folder '{folder}' has no line in src/{RULES_FILE}")
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = strip_comments(f.read()).split("\n")
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if m:
                problems.extend(f"{shown}:{number}: {why}"
                                for why in judge_include(rules, src, path, unit, m.group(1), m.group(2)))
            for cast in CAST.finditer(line):
                name = cast.group(2).lstrip(":")
                if name.startswith("ostrel::"):
                    name = name[len("ostrel::"):]
                for pattern, prefixes in rules.applying("casts", unit):
                    hit = next((p for p in prefixes if name.startswith(p)), None)
                    if hit:
                        close = line.find(">", cast.end())
                        written = line[cast.start():close + 1] if close >= 0 else cast.group(0)
                        problems.append(f"{shown}:{number}: {written}: "
                                        f"{unit} may not downcast to toolkit or platform/gtk types "
                                        f"('{hit}', rule '{pattern} casts')")
                        break
    return problems


def judge_include(rules, src, path, unit, delimiter, name):
    shown = f"#include {delimiter}{name}{'>' if delimiter == '<' else chr(34)}"
    for pattern, prefixes in rules.applying("forbids", unit):
        hit = next((p for p in prefixes if name.startswith(p)), None)
        if hit:
            return [f"{shown}: forbidden in {unit} ('{hit}', rule '{pattern} forbids')"]

    target = None
    if delimiter == '"':
        for base in (os.path.dirname(path), src):
            candidate = os.path.normpath(os.path.join(base, name))
            if os.path.isfile(candidate):
                rel = os.path.relpath(candidate, src)
                if not rel.startswith(".."):
                    target = candidate
                break
    if target is not None:
        target_folder = folder_of(src, target)
        target_unit = rules.unit(target_folder)
        if target_unit is None:
            return [f"{shown}: folder '{target_folder}' has no line in src/{RULES_FILE}"]
        if not rules.may_include(unit, target_unit):
            allowed = " ".join(rules.allowed[unit]) or "nothing else"
            return [f"{shown}: {unit} may not include {target_unit} (allowed: {allowed})"]
        return []

    for pattern, accepted in rules.applying("system", unit):
        ok = any(is_std_header(name) if a == "std" else name.startswith(a) for a in accepted)
        if not ok:
            return [f"{shown}: {unit} may only use the headers of rule '{pattern} system: {' '.join(accepted)}'"]
    return []


def main(argv):
    src = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    src = os.path.normpath(src)
    try:
        problems = check(src)
    except RulesError as e:
        print(f"check-includes: {e}", file=sys.stderr)
        return 2
    for p in problems:
        print(p)
    if problems:
        print(f"check-includes: {len(problems)} line(s) break the rules of {src}/{RULES_FILE}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
