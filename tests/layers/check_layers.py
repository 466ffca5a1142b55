#!/usr/bin/env python3
"""Checks that the layers of src/ point only down.

- Includes: each library's files include only headers of their own library
  or of the libraries it is built on (USES below); a header belongs to the
  library of the source file of the same name, its platform halves counted
  (files_posix.cpp makes files.h and files_posix.h the runtime's). Nothing
  under src/platform/ or src/messaging/ includes a file above them.
- No include cycle: no header reaches itself through the headers it
  includes, and no two components (a header with the files that implement
  it) include each other's headers, directly or around a longer loop.
- Links: each program named with --unlinked defines no function of the
  archive named with it, and loads no library of the windows (FLTK, X).

  check_layers.py --src DIR --lib NAME SOURCE_DIR SOURCES,... [--lib ...]
                  [--unlinked PROGRAM ARCHIVE]...

Prints every finding; exit status 1 when there is one.
"""
import argparse
import collections
import os
import re
import subprocess
import sys

# What each library is built on. A library not named here may use any.
USES = {
    "text": set(),
    "automation": {"text"},
    "runtime": {"automation", "text"},
    "gui_layout": set(),
    "messaging": {"automation", "text"},
    "program": {"runtime", "automation", "text"},
}
PLATFORM_SUFFIX = re.compile(r"_(posix|win32)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
WINDOW_LIBRARIES = re.compile(r"lib(fltk|X11|Xft|Xrender|Xext|xcb)[^ ]*\.so")


def component(path):
    """The component of a file: its path without extension or platform suffix."""
    return PLATFORM_SUFFIX.sub("", os.path.splitext(path)[0])


def source_files(src):
    for root, _, names in os.walk(src):
        for n in names:
            if n.endswith((".h", ".cpp")):
                yield os.path.relpath(os.path.join(root, n), src)


def includes(src, path):
    """The files under src that `path` includes (as the compiler finds them:
    beside the file first, then from src)."""
    with open(os.path.join(src, path), encoding="utf-8") as f:
        text = f.read()
    for name in INCLUDE.findall(text):
        for cand in (os.path.join(os.path.dirname(path), name), name):
            cand = os.path.normpath(cand)
            if os.path.isfile(os.path.join(src, cand)):
                yield cand
                break


def cycles(graph):
    """The strongly connected parts of more than one node (Tarjan)."""
    index, low, stack, on, out = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in graph[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = set()
            while True:
                w = stack.pop()
                on.discard(w)
                part.add(w)
                if w == v:
                    break
            if len(part) > 1 or v in graph[v]:
                out.append(part)

    sys.setrecursionlimit(10000)
    for v in list(graph):
        if v not in index:
            visit(v)
    return out


def check_includes(src, libs, findings):
    files = sorted(source_files(src))
    edges = {f: set(includes(src, f)) for f in files}

    library = {}  # component -> library
    for name, (sdir, sources) in libs.items():
        for s in sources:
            p = os.path.relpath(os.path.normpath(os.path.join(sdir, s)), src)
            if not p.startswith(".."):
                library.setdefault(component(p), name)

    for f in files:
        top = f.split(os.sep)[0]
        for h in sorted(edges[f]):
            if top in ("platform", "messaging") and h.split(os.sep)[0] != top and \
                    not (top == "messaging" and h.startswith("platform" + os.sep)):
                findings.append(f"{f} includes {h}, which lies above it")
            mine, theirs = library.get(component(f)), library.get(component(h))
            if mine in USES and theirs and theirs != mine and theirs not in USES[mine]:
                findings.append(f"{f} ({mine}) includes {h} ({theirs}): {mine} is built on "
                                f"{', '.join(sorted(USES[mine])) or 'nothing'} only")

    headers = {f: {h for h in edges[f]} for f in files if f.endswith(".h")}
    for part in cycles({h: headers[h] & headers.keys() for h in headers}):
        findings.append("headers that include one another: " + ", ".join(sorted(part)))

    graph = collections.defaultdict(set)
    for f in files:
        graph[component(f)]
        for h in edges[f]:
            if component(h) != component(f):
                graph[component(f)].add(component(h))
    for part in cycles(graph):
        findings.append("components that include one another: " + " <-> ".join(sorted(part)))


def defined_functions(path):
    out = subprocess.run(["nm", "--defined-only", "--extern-only", "--demangle", path],
                         capture_output=True, text=True, check=True).stdout
    return {line.split(" ", 2)[2] for line in out.splitlines() if re.match(r"^\S+ T ", line)}


def check_links(program, archive, findings):
    shared = defined_functions(program) & defined_functions(archive)
    for sym in sorted(shared)[:20]:
        findings.append(f"{os.path.basename(program)} links {sym} from "
                        f"{os.path.basename(archive)}")
    loads = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    for lib in sorted(set(WINDOW_LIBRARIES.findall(loads))):
        findings.append(f"{os.path.basename(program)} loads lib{lib}, a library of the windows")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--src", required=True)
    ap.add_argument("--lib", nargs=3, action="append", default=[],
                    metavar=("NAME", "SOURCE_DIR", "SOURCES"))
    ap.add_argument("--unlinked", nargs=2, action="append", default=[],
                    metavar=("PROGRAM", "ARCHIVE"))
    args = ap.parse_args()
    libs = {name: (sdir, [s for s in sources.split(",") if s]) for name, sdir, sources in args.lib}
    src = os.path.abspath(args.src)
    libs = {n: (os.path.abspath(d), s) for n, (d, s) in libs.items()}

    findings = []
    check_includes(src, libs, findings)
    for program, archive in args.unlinked:
        check_links(program, archive, findings)
    for f in findings:
        print(f)
    if not findings:
        print("the layers point down: no include upwards, no include cycle, "
              "nothing linked that a program should not link")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
