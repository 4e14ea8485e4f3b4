#!/usr/bin/env python3
"""The desktop sources a program linked, from its linker map.

   fuzz_sources.py ROOT MAP  ->  paths relative to ROOT, one a line

The map names each archive member of libquillet_desktop.a the link pulled
in. A thin archive (the build's own) names a member by its object's path
under the library's object folder, which mirrors the source's path; a
plain archive gives only the file's base name, so every source of that name
is listed (two with one name both compile; only what links is used).
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
text = pathlib.Path(sys.argv[2]).read_text(errors="replace")
members = set(re.findall(r"libquillet_desktop\.a\(([^()\s]+)\.o\)", text))
paths = set(re.findall(r"quillet_desktop\.dir/(\S+?\.cpp)\.o\b", text))
if not members and not paths:
    sys.exit("fuzz_sources: the map names no member of the desktop library")
skip = {"tests", "bench", "build", "mcp_server", "node_modules"}
found = sorted(
    str(p.relative_to(root))
    for p in root.rglob("*.cpp")
    if (p.name in members or str(p.relative_to(root)) in paths) and not (set(p.relative_to(root).parts) & skip)
)
print("\n".join(found))
