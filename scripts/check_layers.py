#!/usr/bin/env python3
"""Fails when a source file includes a header its folder may not see.

The folders form layers (scripts/layers.txt): a file may include headers of
its own layer and lower ones only; a layer split into steps (numbered N.M)
orders its folders strictly, so a folder includes only lower steps and never
another folder of its own step; a separate program includes only itself,
a store area's private headers stay inside the area, and the storage
connection's internal headers stay inside storage/. Only #include "..." is
judged; <...> names system headers.

Prints one line per bad include, path:line: #include "..." -- reason, and
one line per circle between folders (even where each include is allowed),
and exits 1 if there is any; exits 2 when the table or the tree cannot be
read. With --graph it also prints which folder includes which, by layer.

The page modules (web/*.js) are held to one rule of their own: their
import lines (import ... from, export ... from) never go round in a circle,
so each module reads knowing only what it imports.
"""

import argparse
import os
import re
import sys
from pathlib import Path

SOURCE_SUFFIXES = (".h", ".cpp")

# Comments are blanked so a commented-out include is not judged; literals are
# read as whole tokens so a "/*" or "//" inside one starts no comment.
_TOKENS = re.compile(
    r"//[^\n]*|/\*.*?(?:\*/|\Z)"               # comments
    r"|\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])*'"  # string and character literals
    r'|R"(?P<delim>[^()\\\s"]{0,16})\(.*?\)(?P=delim)"',  # raw string literals
    re.S,
)
_LAYER = re.compile(r"\d+(?:\.\d+)?")
_INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"\n]+)"', re.M)
# A static import or re-export at the start of a line, possibly spread over
# several lines ("import {\n a,\n} from ..."), or a bare import for effect.
_IMPORT = re.compile(
    r"""^[ \t]*(?:import|export)\b[^;'"`]*?\bfrom[ \t]*["']([^"'\n]+)["']"""
    r"""|^[ \t]*import[ \t]*["']([^"'\n]+)["']""",
    re.M)
PAGES = "web"


class TableError(Exception):
    pass


class Table:
    def __init__(self):
        self.layer = {}        # folder -> layer number: (N,) or, for a step, (N, M)
        self.isolated = set()  # folders that are programs of their own
        self.areas = set()     # folders whose sub-folders are areas
        self.internal = {}     # header -> folder whose files alone may include it
        self.shared = {}       # header -> separate programs that may include it too

    def known(self, folder):
        return folder in self.layer or folder in self.isolated


def read_table(path):
    table = Table()
    try:
        lines = Path(path).read_text(encoding="utf-8").splitlines()
    except OSError as e:
        raise TableError(f"{path}: {e.strerror}") from None
    seen = {}

    def claim(folder, where, number):
        if folder in seen:
            raise TableError(f"{where}: {folder} is already named on line {seen[folder]}")
        seen[folder] = number

    for number, line in enumerate(lines, 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        where = f"{path}:{number}"
        key, sep, rest = line.partition(":")
        words = key.split()
        values = rest.split()
        if not sep or not words or not values:
            raise TableError(f"{where}: expected 'directive: values', got '{line}'")
        if words[0] == "layer" and len(words) == 2 and _LAYER.fullmatch(words[1]):
            for folder in values:
                claim(folder, where, number)
                table.layer[folder] = tuple(int(n) for n in words[1].split("."))
        elif words == ["isolated"]:
            for folder in values:
                claim(folder, where, number)
                table.isolated.add(folder)
        elif words == ["areas"]:
            table.areas.update(values)
        elif words[0] == "internal" and len(words) == 2:
            for header in values:
                table.internal[header] = words[1]
        elif words[0] == "shared" and len(words) == 2:
            for header in values:
                table.shared.setdefault(header, set()).add(words[1])
        else:
            raise TableError(f"{where}: unknown directive '{key.strip()}'")
    whole = {n[0] for n in table.layer.values() if len(n) == 1}
    stepped = {n[0] for n in table.layer.values() if len(n) == 2}
    for n in sorted(whole & stepped):
        raise TableError(f"{path}: layer {n} has steps, so each of its folders needs a step number ({n}.M)")
    for folder in table.areas | set(table.internal.values()):
        if folder not in table.layer:
            raise TableError(f"{path}: {folder} is used but has no layer")
    for programs in table.shared.values():
        for folder in programs - table.isolated:
            raise TableError(f"{path}: {folder} shares headers but is not isolated")
    return table


def includes(text):
    """(line, path) for each quoted include outside comments."""
    # Nothing past the last mention of "include" can hold one.
    last = text.rfind("include")
    if last < 0:
        return []
    end = text.find("\n", last)
    if end >= 0:
        text = text[:end]

    def blank(m):
        token = m.group(0)
        if token[0] in "\"'":
            return token
        return "\n" * token.count("\n")

    text = _TOKENS.sub(blank, text)
    found = []
    line, pos = 1, 0
    for m in _INCLUDE.finditer(text):
        line += text.count("\n", pos, m.start())
        pos = m.start()
        found.append((line, m.group(1)))
    return found


def name(layer):
    return ".".join(str(n) for n in layer)


def judge(table, source, header):
    """Reasons the file `source` (relative path) may not include `header`."""
    folder = source.split("/", 1)[0]
    target = header.split("/", 1)[0]
    if not table.known(target):
        return []
    if source in table.shared:
        return [f"{source} is shared with a separate program and may include only system headers"]
    if folder in table.shared.get(header, ()):
        return []
    reasons = []

    if folder in table.isolated or target in table.isolated:
        if folder != target:
            if folder in table.isolated:
                reasons.append(f"{folder} is a separate program and may include only {folder}/")
            else:
                reasons.append(f"{folder} must not include {target}, a separate program")
        return reasons

    mine, theirs = table.layer[folder], table.layer[target]
    if theirs > mine:
        if target in table.areas and header == f"{target}/{target}.h":
            reasons.append(f"{header} is the {target} connection (layer {name(theirs)}); "
                           f"{folder} (layer {name(mine)}) must not include it")
        else:
            reasons.append(f"{folder} (layer {name(mine)}) must not include {target} (layer {name(theirs)})")
    elif theirs == mine and len(mine) == 2 and folder != target:
        reasons.append(f"{folder} and {target} are both in layer {name(mine)}, "
                       "and two folders of one step never include each other")

    owner = table.internal.get(header)
    if owner is not None and folder != owner:
        reasons.append(f"{header} is internal to {owner}/")

    if target in table.areas:
        parts = header.split("/")
        if len(parts) >= 3:
            area = f"{parts[0]}/{parts[1]}/"
            public = f"{area}{parts[1]}.h"
            if header != public and not source.startswith(area):
                reasons.append(f"{header} is private to {area} (its public header is {public})")
    return reasons


def sources(root, table):
    folders = sorted(f for f in set(table.layer) | table.isolated if (root / f).is_dir())
    for folder in folders:
        for dirpath, dirnames, filenames in os.walk(root / folder):
            dirnames.sort()
            rel = Path(dirpath).relative_to(root).as_posix()
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    yield f"{rel}/{name}", os.path.join(dirpath, name)


def circles(edges):
    """The folders of each circle (strongly connected, more than one folder)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(edges.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                group.append(top)
                if top == node:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return found


def circle_path(edges, group):
    """One walk around a circle's folders, back to where it started."""
    members = set(group)
    start = group[0]
    # Breadth-first from the start back to it, inside the group.
    paths = {start: [start]}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for nxt in sorted(edges.get(node, ())):
            if nxt not in members:
                continue
            if nxt == start:
                return paths[node] + [start]
            if nxt not in paths:
                paths[nxt] = paths[node] + [nxt]
                queue.append(nxt)
    return group + [start]


def page_imports(root):
    """{module: modules it imports} for web/*.js, as paths from the root."""
    folder = root / PAGES
    edges = {}
    if not folder.is_dir():
        return edges
    for path in sorted(folder.glob("*.js")):
        module = f"{PAGES}/{path.name}"
        text = path.read_text(encoding="utf-8", errors="replace")
        for m in _IMPORT.finditer(text):
            spec = m.group(1) or m.group(2)
            if not spec.startswith("."):
                continue  # not one of our modules
            target = os.path.normpath(os.path.join(PAGES, spec)).replace(os.sep, "/")
            if target != module:
                edges.setdefault(module, set()).add(target)
    return edges


def print_graph(table, edges, counts):
    folders = sorted(table.layer, key=lambda f: (table.layer[f], f))
    for folder in folders:
        targets = sorted(edges.get(folder, ()), key=lambda t: (table.layer.get(t, ()), t))
        shown = ", ".join(f"{t} ({counts[folder, t]})" for t in targets) or "-"
        print(f"layer {name(table.layer[folder])}: {folder} -> {shown}")
    for folder in sorted(table.isolated):
        print(f"isolated: {folder}")


def main(argv=None):
    here = Path(__file__).resolve().parent
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--root", default=here.parent, type=Path,
                        help="source tree to check (default: the repository root)")
    parser.add_argument("--table", default=here / "layers.txt", type=Path,
                        help="layer table (default: layers.txt beside this script)")
    parser.add_argument("--graph", action="store_true",
                        help="also print which folder includes which, by layer")
    args = parser.parse_args(argv)

    try:
        table = read_table(args.table)
    except TableError as e:
        print(f"[layers] {e}", file=sys.stderr)
        return 2
    root = args.root.resolve()
    if not root.is_dir():
        print(f"[layers] {args.root} is not a folder", file=sys.stderr)
        return 2

    checked = bad = 0
    edges, counts = {}, {}
    for rel, full in sources(root, table):
        checked += 1
        with open(full, encoding="utf-8", errors="replace") as f:
            text = f.read()
        folder = rel.split("/", 1)[0]
        for line, header in includes(text):
            target = header.split("/", 1)[0]
            if table.known(target) and target != folder:
                edges.setdefault(folder, set()).add(target)
                counts[folder, target] = counts.get((folder, target), 0) + 1
            reasons = judge(table, rel, header)
            if reasons:
                bad += 1
                print(f'{rel}:{line}: #include "{header}" -- ' + "; ".join(reasons))
    if args.graph:
        print_graph(table, edges, counts)
    # A circle between folders fails even where each include is allowed (two
    # folders of a whole layer may include each other): naming the whole walk
    # shows what to turn around.
    found = circles(edges)
    pages = page_imports(root)
    page_found = circles(pages)
    for kind, graph, groups in (("circle", edges, found), ("page circle", pages, page_found)):
        for group in groups:
            walk = circle_path(graph, group)
            rest = sorted(set(group) - set(walk))
            more = f" (and through them {', '.join(rest)})" if rest else ""
            print(f"[layers] {kind}: " + " -> ".join(walk) + more)
    files = f"{checked} file{'s' if checked != 1 else ''} checked"
    if bad or found or page_found:
        what = []
        if bad:
            what.append(f"{bad} bad include{'s' if bad != 1 else ''}")
        if found:
            what.append(f"{len(found)} circle{'s' if len(found) != 1 else ''} between folders")
        if page_found:
            what.append(f"{len(page_found)} circle{'s' if len(page_found) != 1 else ''} between page modules")
        print(f"[layers] {' and '.join(what)} in {files} (table: {args.table})")
        return 1
    print(f"[layers] {files}, no upward includes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
