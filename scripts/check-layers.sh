#!/usr/bin/env bash
# Refuses what would break the one-way order of the libraries.
#
# The libraries and what each links are read from the tiro_library() lines of CMakeLists.txt, the
# one place that declares them. Every source of a library folder may include headers of its own
# library and of the libraries it links, directly or through them, and nothing else. Above the
# platform nothing maps a module path itself, nothing reaches the Linux backend, and no symbol is
# weak but the framework's application hooks.
#
# Usage: check-layers.sh [TREE]   (default: the checkout this script lies in)
# Prints one line per finding (file:line: what) and exits 1; exits 0 on a clean tree.
set -euo pipefail
tree=${1:-$(cd "$(dirname "$0")/.." && pwd)}
exec python3 - "$tree" <<'PYTHON'
import os
import re
import sys

LIBRARY_RE = re.compile(r"tiro_library\(\s*(\w+)\s+DIRS\s+([^)]*?)\s+LINKS\s+([^)]*)\)", re.S)
INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# Module-path mapping and the backend belong to the platform alone.
PLATFORM_ONLY_RE = re.compile(r"\b(HostPath|HostCommandLine|ModulePath|ModuleRoot|SetModuleRoot)\s*\(")
WEAK_RE = re.compile(r"__attribute__\s*\(\(\s*weak\s*\)\)|#\s*pragma\s+weak")
WEAK_ALLOWED = {"platform/fwk.h"}  # the framework's application hooks
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c")


def read_libraries(tree):
    with open(os.path.join(tree, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    dirs, links = {}, {}
    for name, dir_text, link_text in LIBRARY_RE.findall(text):
        for d in dir_text.split():
            dirs[d.strip("/")] = name
        links[name] = [l for l in link_text.split() if l.startswith("tiro_")]
    return dirs, links


def reachable(links):
    closure = {}

    def visit(name, seen):
        for dep in links.get(name, []):
            if dep not in seen:
                seen.add(dep)
                visit(dep, seen)
        return seen

    for name in links:
        closure[name] = visit(name, {name})
    return closure


def library_of(path, dirs):
    return dirs.get(os.path.dirname(path))


def strip_comment(line):
    return line.split("//", 1)[0]


def check(tree):
    dirs, links = read_libraries(tree)
    if not dirs:
        return ["CMakeLists.txt: no tiro_library() found"]
    allowed = reachable(links)
    top_folders = sorted({d.split("/")[0] for d in dirs})
    findings = []
    for top in top_folders:
        for root, _, files in os.walk(os.path.join(tree, top)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(root, name), tree)
                lib = library_of(path, dirs)
                if lib is None:
                    findings.append(f"{path}:1: lies in a folder that no library builds")
                    continue
                in_platform = path.startswith("platform/")
                with open(os.path.join(tree, path), encoding="utf-8", errors="replace") as f:
                    lines = f.readlines()
                for number, line in enumerate(lines, 1):
                    m = INCLUDE_RE.match(line)
                    if m:
                        header = m.group(1)
                        target = library_of(header, dirs)
                        if header.split("/")[0] in ("tests", "tools"):
                            findings.append(f"{path}:{number}: includes {header}, which is not part of any library")
                        elif target is not None and target not in allowed[lib]:
                            findings.append(f"{path}:{number}: {lib} includes {header} of {target}, "
                                            f"which {lib} does not link")
                        elif not in_platform and header.startswith("platform/linux/"):
                            findings.append(f"{path}:{number}: includes {header} of the Linux backend")
                    code = strip_comment(line)
                    if not in_platform and PLATFORM_ONLY_RE.search(code):
                        findings.append(f"{path}:{number}: maps a module path itself "
                                        f"({PLATFORM_ONLY_RE.search(code).group(1)}); use the platform's file calls")
                    if WEAK_RE.search(code) and path not in WEAK_ALLOWED:
                        findings.append(f"{path}:{number}: declares a weak symbol")
    return findings


def main():
    tree = sys.argv[1]
    findings = check(tree)
    for line in findings:
        print(line)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
PYTHON
