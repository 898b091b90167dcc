#!/usr/bin/env python3
"""Checks that no name is defined twice at namespace scope in one namespace.

Two headers that each define `kFoo` (or a class of one name) in the same
namespace break the one-definition rule as soon as both reach one program:
the linker keeps one of the two inline objects for every unit, so some code
reads the other meaning, and neither the compiler nor the linker says a
word as long as no single unit includes both headers. Equal values count
too: they part the day one of them changes.

Looked at, in headers: variables with an initialiser, class, struct, union
and enum definitions, and aliases; in sources: variables and class
definitions that other units can see. Left out: anonymous namespaces,
`static` and `extern` declarations, functions (overloads share a name on
purpose), forward declarations, template specialisations and members.

Usage: check_names.py SOURCE_ROOT
Prints one line per name defined more than once (and per file whose braces
it cannot follow) and exits 1 when there is any.
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "include_graph"))
from check_includes import collect_files  # noqa: E402

ROOTS = ["app", "bench", "bridge", "fuzz", "peers", "platform", "runner", "testing"]

IDENT = re.compile(r"[A-Za-z_]\w*")
TYPE_HEAD = re.compile(
    r"(?:^|\s)(?:struct|class|union|enum(?:\s+(?:class|struct))?)\s+"
    r"(?:\[\[[^\]]*\]\]\s*|alignas\s*\([^)]*\)\s*|[A-Z][A-Z0-9_]*_EXPORT\s+)*"
    r"([A-Za-z_]\w*)\s*(?:final\s*)?(?::(?!:)[^{]*)?$")
NAMESPACE_HEAD = re.compile(r"^(?:inline\s+)?namespace\b\s*([\w:]*)\s*$")
EXTERN_C_HEAD = re.compile(r'^extern\s*""\s*$')  # literals are blanked to ""
ALIAS = re.compile(r"^using\s+([A-Za-z_]\w*)\s*=")
TYPEDEF_NAME = re.compile(r"([A-Za-z_]\w*)\s*(?:\[[^\]]*\]\s*)*$")
# A macro call in front of a declaration (no ";" after it).
LEADING_MACRO = re.compile(r"^[A-Z][A-Z0-9_]*\s*\((?:[^()]|\([^()]*\))*\)\s*")
NOT_DECLARATIONS = re.compile(
    r"^(?:static|inline\s+static|extern|namespace|using\s+namespace|friend|return)\b")


# What the check reads past: preprocessor lines, comments and literals.
SKIPPED = re.compile(
    r"(?P<pp>^[ \t]*#(?:[^\n\\]|\\.)*)"
    r"|(?P<line>//[^\n]*)"
    r"|(?P<block>/\*.*?(?:\*/|\Z))"
    r'|(?P<raw>(?<!\w)(?:u8|u|U|L)?R"(?P<delim>[^()\\ \n]{0,16})\(.*?(?:\)(?P=delim)"|\Z))'
    r'|(?P<str>"(?:[^"\\\n]|\\.)*")'
    r"|(?P<chr>(?<!\w)(?:u8|u|U|L)?'(?:[^'\\\n]|\\.)*')",
    re.M | re.S)


def strip_code(text):
    """The text with comments and preprocessor lines removed and every
    string and character literal turned into an empty one; line breaks
    are kept, so positions still tell the line."""
    def blank(match):
        kind = "raw" if match.group("raw") is not None else match.lastgroup
        empty = {"str": '""', "raw": '""', "chr": "''"}.get(kind, "")
        return empty + "\n" * match.group(0).count("\n")
    return SKIPPED.sub(blank, text)


def strip_template_head(head):
    """The declaration without its `template <...>` heads; None for an
    explicit specialisation (`template <>`)."""
    while re.match(r"^template\s*<", head):
        start = head.index("<")
        depth, j = 0, start
        while j < len(head):
            depth += {"<": 1, ">": -1}.get(head[j], 0)
            if depth == 0:
                break
            j += 1
        if head[start + 1:j].strip() == "":
            return None
        head = head[j + 1:].strip()
    return head


def flatten_braces(head):
    """Every balanced {...} in `head` as "{}"."""
    out, depth = [], 0
    for c in head:
        if c == "{":
            if depth == 0:
                out.append("{}")
            depth += 1
        elif c == "}":
            depth -= 1
        elif depth == 0:
            out.append(c)
    return "".join(out)


def top_level_equals(head):
    """The position of the first "=" outside brackets that is no part of
    another operator, or -1."""
    depth = 0
    for i, c in enumerate(head):
        if c in "([<{":
            depth += 1
        elif c in ")]>}":
            depth -= 1
        elif c == "=" and depth == 0:
            before = head[i - 1] if i else ""
            after = head[i + 1] if i + 1 < len(head) else ""
            if before in "=!<>+-*/%&|^" or after == "=" or re.search(r"\boperator\s*$", head[:i]):
                continue
            return i
    return -1


def variable_name(declarator):
    """The name a variable's declarator ends with (array bounds dropped);
    None when this is no variable of the namespace (a function, a member
    defined out of its class)."""
    if "(" in declarator or "{" in declarator:
        return None
    declarator = re.sub(r"(?:\[[^\]]*\]\s*)+$", "", declarator).rstrip()
    name = re.search(r"(?:::\s*)?([A-Za-z_]\w*)$", declarator)
    if not name or name.group(0).startswith("::") or len(IDENT.findall(declarator)) < 2:
        return None
    return name.group(1)


def declaration_head(code, start, end):
    head = " ".join(code[start:end].split())
    while LEADING_MACRO.match(head):
        head = head[LEADING_MACRO.match(head).end():]
    return strip_template_head(head)


class Unreadable(Exception):
    """The braces of a file do not pair up: what it defines is unknown."""


def definitions(text, header=True):
    """(namespace, name, kind, line) of each name the text defines at
    namespace scope outside anonymous namespaces."""
    code = strip_code(text)
    found = []
    # One entry per open brace: ("ns", name), ("c", None) for extern "C",
    # ("block", continues) for any other; `continues` when the statement
    # goes on after the "}" (a class or an initialiser, up to its ";").
    stack = []
    start = 0

    def at_namespace_scope():
        return all(kind != "block" for kind, _ in stack)

    def record(name, kind, pos):
        if any(kind_ == "ns" and name_ == "" for kind_, name_ in stack):
            return
        if not header and kind == "alias":
            return
        namespace = "::".join(name_ for kind_, name_ in stack if kind_ == "ns")
        found.append((namespace, name, kind, code.count("\n", 0, pos) + 1))

    for brace in re.finditer(r"[{};]", code):
        i, c = brace.start(), brace.group(0)
        if c == "{":
            if not at_namespace_scope():
                stack.append(("block", True))
                continue
            head = " ".join(code[start:i].split())
            namespace = NAMESPACE_HEAD.match(head)
            if namespace:
                stack.append(("ns", namespace.group(1)))
                start = i + 1
                continue
            if EXTERN_C_HEAD.match(head):
                stack.append(("c", None))
                start = i + 1
                continue
            body = declaration_head(code, start, i)
            continues = body is not None and "(" not in body.split("=")[0]
            if body is not None and not NOT_DECLARATIONS.match(body):
                type_head = TYPE_HEAD.search(body)
                if type_head and top_level_equals(body) < 0:
                    record(type_head.group(1), "type", i)
                elif top_level_equals(body) < 0 and not re.search(
                        r"(?:^|\s)(?:struct|class|union|enum)\s", body):
                    name = variable_name(body)  # `Type name{...}`
                    if name:
                        record(name, "variable", i)
            stack.append(("block", continues))
        elif c == "}":
            if not stack:
                raise Unreadable(f"line {code.count(chr(10), 0, i) + 1}: a }} closes nothing")
            kind, continues = stack.pop()
            if at_namespace_scope() and not (kind == "block" and continues):
                start = i + 1
        elif c == ";" and at_namespace_scope():
            head = declaration_head(code, start, i)
            start = i + 1
            if not head or NOT_DECLARATIONS.match(head):
                continue
            flat = flatten_braces(head)
            alias = ALIAS.match(flat)
            equals = top_level_equals(flat)
            if alias:
                record(alias.group(1), "alias", i)
            elif flat.startswith("typedef") and "{}" not in flat:
                name = TYPEDEF_NAME.search(flat)
                if name:
                    record(name.group(1), "alias", i)
            elif equals > 0 and "{}" not in flat[:equals]:
                name = variable_name(flat[:equals].strip())
                if name:
                    record(name, "variable", i)
    if stack:
        raise Unreadable(f"{len(stack)} braces left open at the end")
    return found


def find_duplicates(root):
    """Lines that each name a name defined more than once, with where."""
    places = {}
    unreadable = []
    for path in collect_files(root, ROOTS):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        try:
            found = definitions(text, path.endswith(".h"))
        except Unreadable as error:
            unreadable.append(f"{path}: cannot be followed ({error})")
            continue
        for namespace, name, kind, line in found:
            places.setdefault((namespace, name), []).append(f"{path}:{line} ({kind})")
    return unreadable + [
        f"{namespace or '(global)'}::{name} is defined {len(where)} times: " + ", ".join(where)
        for (namespace, name), where in sorted(places.items()) if len(where) > 1]


def main(argv):
    if len(argv) != 2:
        print("usage: check_names.py SOURCE_ROOT", file=sys.stderr)
        return 2
    findings = find_duplicates(argv[1])
    for line in findings:
        print(line)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
