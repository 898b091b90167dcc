#!/usr/bin/env python3
"""Checks the include graph of the source tree against the layering rules.

  (a) no two units depend on each other, directly or through others: a unit
      is a header and its source (foo.h + foo.cpp); tests are left out,
      since a test is nobody's dependency;
  (b) no file of the application's logic library includes a Qt Widgets
      header, so the library keeps building without Widgets;
  (c) application folders include only their own folder or folders below
      them in the layer list;
  (d) no fixture, fake or test-support header sits among production files.

Usage: check_includes.py SOURCE_ROOT [WIDGETS_INCLUDE_DIR ...]
Prints one line per finding and exits 1 when there is any.
"""

import os
import re
import sys

ROOTS = ["app", "runner", "platform", "bridge", "peers", "testing"]

# Lowest first: a folder may include its own folder and those before it.
APP_LAYERS = ["async", "l10n", "base", "net", "panel", "nodes", "connection",
              "update", "ui", "ui/shell", "webview", "screens"]
APP_LOGIC = APP_LAYERS[:APP_LAYERS.index("update") + 1]

# Folders where test support belongs.
SUPPORT_FOLDERS = ["app/testing/", "testing/", "peers/"]
SUPPORT_NAME = re.compile(
    r"(_test_fixture|_fixture|test_support|_test_support)\.h$"
    r"|^fake_.*\.h$|^test_printers\.h$")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".cpp")


def is_test(path):
    return os.path.basename(path).endswith("_test.cpp")


def unit_of(path):
    return os.path.splitext(path)[0]


def app_layer(path):
    """The layer name of a file under app/, None for app_entry and
    app/testing (the composition root and the tests' own support sit
    outside the list)."""
    parts = path.split("/")
    if len(parts) < 3 or parts[0] != "app":
        return None
    if parts[1] == "ui" and len(parts) > 3 and parts[2] == "shell":
        return "ui/shell"
    if parts[1] in APP_LAYERS:
        return parts[1]
    return None


def collect_files(root, tops=ROOTS):
    files = []
    for top in tops:
        for dirpath, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if name.endswith(SOURCE_SUFFIXES):
                    full = os.path.join(dirpath, name)
                    files.append(os.path.relpath(full, root).replace(os.sep, "/"))
    return sorted(files)


def read_includes(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        text = f.read()
    return INCLUDE.findall(text)


def resolve_quoted(root, path, target, known):
    """Project includes are written from the source root; a bare name may
    also mean a file beside the includer."""
    if target in known:
        return target
    beside = os.path.normpath(os.path.join(os.path.dirname(path), target)).replace(os.sep, "/")
    if beside in known:
        return beside
    return None


def widgets_header(target, widget_dirs):
    if target.startswith("QtWidgets/"):
        return True
    return any(os.path.isfile(os.path.join(d, target)) for d in widget_dirs)


def longer_cycles(deps):
    """Groups of three or more units that reach each other (pairs are
    reported on their own); each as one path around the group."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(start):
        # Iterative Tarjan, so deep include chains need no recursion limit.
        work = [(start, iter(sorted(deps.get(start, ()))))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = len(index)
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(deps.get(child, ())))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 2:
                    groups.append(sorted(group))

    for unit in sorted(deps):
        if unit not in index:
            visit(unit)
    return [circle_through(group, deps) for group in groups]


def circle_through(group, deps):
    """A shortest path from the group's first unit back to itself."""
    members = set(group)
    start = group[0]
    previous = {start: None}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for child in sorted(deps.get(node, ())):
            if child == start:
                chain = []
                while node is not None:
                    chain.append(node)
                    node = previous[node]
                return list(reversed(chain)) + [start]
            if child in members and child not in previous:
                previous[child] = node
                queue.append(child)
    return group


def check(root, widget_dirs):
    files = collect_files(root)
    known = set(files)
    findings = []
    unit_deps = {}

    for path in files:
        test = is_test(path)
        layer = app_layer(path)
        for kind, target in read_includes(root, path):
            if kind == "<":
                if (not test and layer in APP_LOGIC
                        and widgets_header(target, widget_dirs)):
                    findings.append(f"{path}: logic file includes Widgets header <{target}>")
                continue
            dep = resolve_quoted(root, path, target, known)
            if dep is None:
                continue
            if test:
                continue
            if unit_of(dep) != unit_of(path):
                unit_deps.setdefault(unit_of(path), set()).add(unit_of(dep))
            dep_layer = app_layer(dep)
            if (layer is not None and dep_layer is not None
                    and APP_LAYERS.index(dep_layer) > APP_LAYERS.index(layer)):
                findings.append(f"{path}: {layer} includes {dep} from the higher layer {dep_layer}")
            if (path.startswith("app/") and not path.startswith("app/testing/")
                    and dep.startswith("app/testing/")):
                findings.append(f"{path}: production file includes test support {dep}")

    for unit, deps in sorted(unit_deps.items()):
        for dep in sorted(deps):
            if unit < dep and unit in unit_deps.get(dep, ()):
                findings.append(f"{unit} <-> {dep}: units include each other")

    for cycle in longer_cycles(unit_deps):
        findings.append("units depend on each other in a circle: " + " -> ".join(cycle))

    for path in files:
        name = os.path.basename(path)
        if (SUPPORT_NAME.search(name)
                and not any(path.startswith(p) for p in SUPPORT_FOLDERS)):
            findings.append(f"{path}: test support among production files")

    return findings


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = argv[1]
    widget_dirs = [d for d in argv[2:] if os.path.basename(os.path.normpath(d)) == "QtWidgets"]
    if len(argv) > 2 and not widget_dirs:
        print("check_includes: no QtWidgets folder among the include folders given",
              file=sys.stderr)
        return 2
    findings = check(root, widget_dirs)
    for line in findings:
        print(line)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
