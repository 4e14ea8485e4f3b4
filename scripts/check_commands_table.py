#!/usr/bin/env python3
"""Every catalogued command is called by a page or named in the table.

Reads commands/catalogue.tsv, the pages under web/ and the table in
docs/commands-and-pages.md. A command is called by a page when its name
appears in a page's file as a whole word. The table lists each command no
page calls with the road that reaches it. Fails on a command that is in
neither, on a table row for a command a page already calls or that the
catalogue does not hold, on a command listed twice and on a road not
known here.
"""

import argparse
import re
import sys
from pathlib import Path

ROADS = {"voice tool", "another window", "start-up", "frame", "internal", "none yet"}
PAGE_FILES = (".html", ".js")


def catalogue(root):
    names = []
    for line in (root / "commands" / "catalogue.tsv").read_text().splitlines():
        if not line or line.startswith("#") or line.startswith("command\t"):
            continue
        names.append(line.split("\t", 1)[0])
    return names


def page_text(root):
    parts = []
    for p in sorted((root / "web").rglob("*")):
        if p.is_file() and p.suffix in PAGE_FILES and "vendor" not in p.parts:
            parts.append(p.read_text(errors="replace"))
    return "\n".join(parts)


def table(root):
    """Rows of the table: (line number, command, road)."""
    rows = []
    path = root / "docs" / "commands-and-pages.md"
    for n, line in enumerate(path.read_text().splitlines(), 1):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if not line.lstrip().startswith("|") or len(cells) < 3:
            continue
        name = cells[0].strip("`")
        if name in ("Command", "") or set(name) <= set("-: "):
            continue
        rows.append((n, name, cells[1]))
    return rows


def problems(root):
    names = catalogue(root)
    known = set(names)
    pages = page_text(root)
    # A page names a command it calls as a string ("rename_chat"); a bare
    # word may be a job kind or a key that only shares the name.
    words = set(re.findall(r"[\"'`]([A-Za-z0-9_]+)[\"'`]", pages))
    called = {c for c in names if c in words}
    out = []
    listed = {}
    for n, name, road in table(root):
        where = f"docs/commands-and-pages.md:{n}"
        if name in listed:
            out.append(f"{where}: {name} is listed twice")
        listed[name] = road
        if name not in known:
            out.append(f"{where}: {name} is not in commands/catalogue.tsv")
        elif name in called:
            out.append(f"{where}: {name} is called by a page; take its row out")
        if road not in ROADS:
            out.append(f"{where}: {name} has the road '{road}', not one of: {', '.join(sorted(ROADS))}")
    for name in names:
        if name not in called and name not in listed:
            out.append(f"{name}: no page calls it and docs/commands-and-pages.md does not list it")
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=Path(__file__).resolve().parents[1], type=Path)
    found = problems(ap.parse_args().root)
    for p in found:
        print(p)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
