#!/usr/bin/env python3
"""Runs scripts/check_layers.py on small source trees and reads its verdicts.

The fixture trees hold only .h files: the test-program glob in
tests/CMakeLists.txt compiles every .cpp under tests/. Cases that need .cpp
includers write their tree to a temporary folder.
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
SCRIPT = HERE.parents[1] / "scripts" / "check_layers.py"
FIXTURES = HERE / "fixtures"


def run(root, *extra):
    return subprocess.run([sys.executable, str(SCRIPT), "--root", str(root), *extra],
                          capture_output=True, text=True, timeout=60)


def write_tree(root, files):
    for rel, text in files.items():
        path = Path(root) / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def verdicts(stdout):
    """{path: (line, include, reason)} from the script's violation lines."""
    found = {}
    for line in stdout.splitlines():
        if line.startswith("[layers]"):
            continue
        where, _, reason = line.partition(" -- ")
        path, number, include = where.split(":", 2)
        assert path not in found, f"two verdicts for {path}"
        found[path] = (int(number), include.strip(), reason)
    return found


UPWARD_CONNECTION = ("storage/storage.h is the storage connection (layer 1); "
                     "{} (layer {}) must not include it")
PRIVATE_EVENTS = ("storage/events/events_rows.h is private to storage/events/ "
                  "(its public header is storage/events/events.h)")
SEPARATE = "mcp_server is a separate program and may include only mcp_server/"

# Each file includes one header: includer, header, the whole reason (None: allowed).
RULES = [
    ("app/a.cpp", "storage/storage.h", None),
    ("app/b.cpp", "storage/usage_counts.h", None),
    ("app/f.cpp", "commands/registry.h", None),
    # The command surface lies below the shell; core below platform.
    ("commands/a.cpp", "app/window.h", "commands (layer 3.1) must not include app (layer 3.2)"),
    ("core/a.cpp", "platform/files.h", "core (layer 0.1) must not include platform (layer 0.2)"),
    ("platform/b.cpp", "core/base.h", None),
    ("capture/a.cpp", "memory/recall.h", None),
    ("look/a.cpp", "voice/session.h", None),
    # The services' steps: never up, never sideways.
    ("memory/a.cpp", "capture/screen.h", "memory (layer 2.2) must not include capture (layer 2.3)"),
    ("models/a.cpp", "look/look.h", "models (layer 2.1) must not include look (layer 2.10)"),
    ("google/a.cpp", "capture/screen.h",
     "google and capture are both in layer 2.3, and two folders of one step never include each other"),
    ("memory/b.cpp", "vecdb/index.h", None),
    ("core/b.cpp", "generated/web_assets.h", None),
    ("vecdb/a.cpp", "models/embed.h", "vecdb (layer 1) must not include models (layer 2.1)"),
    ("core/c.cpp", "commands/registry.h", "core (layer 0.1) must not include commands (layer 3.1)"),
    ("storage/a.cpp", "relay/conversations.h", "storage (layer 1) must not include relay (layer 2.2)"),
    ("core/d.cpp", "storage/events/events.h", "core (layer 0.1) must not include storage (layer 1)"),
    ("platform/a.cpp", "storage/storage.h", UPWARD_CONNECTION.format("platform", "0.2")),
    ("core/e.cpp", "storage/storage.h", UPWARD_CONNECTION.format("core", "0.1")),
    # Store areas.
    ("storage/tasks/a.cpp", "storage/events/events.h", None),
    ("storage/events/a.cpp", "storage/events/events_rows.h", None),
    ("storage/events/more/a.cpp", "storage/events/events_rows.h", None),
    ("storage/tasks/b.cpp", "storage/events/events_rows.h", PRIVATE_EVENTS),
    ("storage/b.cpp", "storage/events/events_rows.h", PRIVATE_EVENTS),
    ("memory/c.cpp", "storage/events/events_rows.h", PRIVATE_EVENTS),
    ("storage/tasks/c.cpp", "storage/events/more/rows.h",
     "storage/events/more/rows.h is private to storage/events/ "
     "(its public header is storage/events/events.h)"),
    ("core/f.cpp", "storage/events/events_rows.h",
     "core (layer 0.1) must not include storage (layer 1); " + PRIVATE_EVENTS),
    # Headers internal to the connection.
    ("storage/events/b.cpp", "storage/sql.h", None),
    ("storage/c.cpp", "storage/storage_inner.h", None),
    ("memory/d.cpp", "storage/sql.h", "storage/sql.h is internal to storage/"),
    ("app/c.cpp", "storage/storage_inner.h", "storage/storage_inner.h is internal to storage/"),
    # The separate program.
    ("mcp_server/a.cpp", "mcp_server/tools.h", None),
    ("mcp_server/b.cpp", "core/base.h", SEPARATE),
    ("mcp_server/c.h", "vecdb/index.h", SEPARATE),
    ("app/d.cpp", "mcp_server/tools.h", "app must not include mcp_server, a separate program"),
    # A rule both programs follow: the one header the table shares.
    ("mcp_server/d.cpp", "core/mcp_socket_path.h", None),
    ("app/e.cpp", "core/mcp_socket_path.h", None),
    ("core/mcp_socket_path.h", "core/text.h",
     "core/mcp_socket_path.h is shared with a separate program and may include only system headers"),
    # Not checked as an includer.
    ("tests/a.cpp", "storage/sql.h", None),
    ("bench/a.cpp", "app/window.h", None),
]

# Each core/ file's text, and the line of its one upward include (None: none
# that counts).
TEXTS = [
    ("core/t1.cpp", '// #include "app/window.h"\n', None),
    ("core/t2.cpp", '/* old:\n#include "app/window.h"\n*/\n', None),
    ("core/t3.cpp", "#include <app/window.h>\n", None),
    ("core/t4.cpp", '/* two\n   lines */\n#include "core/base.h"\n'
                    '  #  include "app/window.h"  // why\n', 4),
    ("core/t5.cpp", 'const char* open = "/*";\n#include "app/window.h"\n', 2),
    ("core/t6.cpp", 'auto s = R"(a " /* b)";\n#include "app/window.h"\n', 2),
    ("core/t7.cpp", "char q = '\"'; // \"\n#include \"app/window.h\"\n", 2),
    ("core/t8.h", '/* a */ #include "app/window.h"\n', 1),
    ("core/t9.cpp", '#include "core/base.h"\n\n\n#include "app/window.h"', 4),
]


class Fixtures(unittest.TestCase):
    def test_clean_tree_passes(self):
        result = run(FIXTURES / "clean")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # tests/ in the fixture reaches private headers but is not counted or judged.
        self.assertEqual(result.stdout, "[layers] 15 files checked, no upward includes\n")

    def test_bad_tree_names_each_file_line_and_include(self):
        result = run(FIXTURES / "bad")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[:-1], [
            'core/clock.h:4: #include "storage/storage.h" -- '
            + UPWARD_CONNECTION.format("core", "0.1"),
            'core/guard.h:5: #include "assistant/notch.h" -- '
            "core (layer 0.1) must not include assistant (layer 2.8)",
            'storage/tasks/tasks.h:4: #include "storage/events/events_rows.h" -- '
            + PRIVATE_EVENTS,
            # The upward includes close a circle, named as a walk.
            "[layers] circle: assistant -> core -> assistant (and through them storage)",
        ])
        self.assertTrue(lines[-1].startswith("[layers] 3 bad includes and 1 circle between folders in 7 files checked"),
                        lines[-1])


class Rules(unittest.TestCase):
    def check(self, files, expected):
        """expected: {path: (line, include, reason) or None}."""
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
            result = run(root)
        found = verdicts(result.stdout)
        self.assertEqual(result.returncode, 1 if any(expected.values()) else 0,
                         result.stdout + result.stderr)
        for path, want in expected.items():
            with self.subTest(path=path):
                self.assertEqual(found.get(path), want)
        self.assertLessEqual(found.keys(), expected.keys())

    def test_layers_areas_internal_headers_and_the_separate_program(self):
        files = {path: f'#include "{header}"\n' for path, header, _ in RULES}
        self.check(files, {
            path: (1, f'#include "{header}"', reason) if reason else None
            for path, header, reason in RULES})

    def test_comments_and_literals(self):
        files = {path: text for path, text, _ in TEXTS}
        self.check(files, {
            path: (line, '#include "app/window.h"',
                   "core (layer 0.1) must not include app (layer 3.2)") if line else None
            for path, _, line in TEXTS})

    def test_other_file_kinds_are_not_read(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {"core/a.txt": '#include "app/window.h"\n',
                              "core/a.cpp": '#include "core/a.h"\n'})
            result = run(root)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout, "[layers] 1 file checked, no upward includes\n")


STEPS_TABLE = """
layer 0: core
layer 1.1: a
layer 1.2: b c
layer 1.3: d
layer 2: top
"""


class Steps(unittest.TestCase):
    """The service steps on a table of their own: a strict order."""

    def run_steps(self, files, *extra):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
            table = Path(root) / "table.txt"
            table.write_text(STEPS_TABLE)
            return run(root, "--table", str(table), *extra)

    # Each step reaching down; the top layer reaching everything.
    CLEAN = {
        "b/x.cpp": '#include "a/a.h"\n#include "core/base.h"\n',
        "c/x.cpp": '#include "a/a.h"\n#include "c/own.h"\n',
        "d/x.cpp": '#include "b/b.h"\n#include "c/c.h"\n',
        "top/x.cpp": '#include "d/d.h"\n#include "a/a.h"\n',
    }

    def test_a_strict_order_passes_and_its_graph_reads_by_step(self):
        result = self.run_steps(self.CLEAN, "--graph")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            "layer 0: core -> -",
            "layer 1.1: a -> -",
            "layer 1.2: b -> core (1), a (1)",
            "layer 1.2: c -> a (1)",
            "layer 1.3: d -> b (1), c (1)",
            "layer 2: top -> a (1), d (1)",
            "[layers] 4 files checked, no upward includes",
        ])

    def test_sideways_upward_and_circular_includes_fail_where_they_stand(self):
        cases = [
            ("sideways", {"b/x.cpp": '#include "a/a.h"\n#include "c/c.h"\n'},
             {"b/x.cpp": (2, '#include "c/c.h"',
                          "b and c are both in layer 1.2, and two folders of one step never include each other")},
             []),
            ("higher step", {"a/x.cpp": '// why\n\n#include "d/d.h"\n'},
             {"a/x.cpp": (3, '#include "d/d.h"', "a (layer 1.1) must not include d (layer 1.3)")},
             []),
            ("three-folder circle",
             {"a/x.cpp": '#include "d/d.h"\n', "d/x.cpp": '#include "b/b.h"\n', "b/x.cpp": '#include "a/a.h"\n'},
             {"a/x.cpp": (1, '#include "d/d.h"', "a (layer 1.1) must not include d (layer 1.3)")},
             ["[layers] circle: a -> d -> b -> a"]),
        ]
        for what, files, expected, circle_lines in cases:
            with self.subTest(what):
                result = self.run_steps(files)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertEqual(verdicts(result.stdout), expected)
                self.assertEqual([l for l in result.stdout.splitlines() if l.startswith("[layers] circle:")], circle_lines)

    def test_a_circle_fails_even_inside_a_whole_layer(self):
        # Each include is allowed (a whole layer's folders may include each
        # other), yet the two folders cannot be read apart.
        table = STEPS_TABLE.replace("layer 2: top", "layer 2: top side")
        files = {"top/x.cpp": '#include "side/s.h"\n', "side/x.cpp": '#include "top/t.h"\n',
                 "d/x.cpp": '#include "a/a.h"\n'}
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
            (Path(root) / "table.txt").write_text(table)
            result = run(root, "--table", str(Path(root) / "table.txt"))
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], "[layers] circle: side -> top -> side")
        self.assertTrue(lines[1].startswith("[layers] 1 circle between folders in 3 files checked"), lines[1])
        self.assertEqual(len(lines), 2, result.stdout)


class Pages(unittest.TestCase):
    """The page modules' import lines never go round."""

    # A page, its sections and the kit they share: one way only. A comment,
    # a module outside web/ and a bare name are no imports of ours.
    ONE_WAY = {
        "web/kit.js": 'import { el } from "./lists.js";\n// import { page } from "./page.js";\n',
        "web/section.js": 'import {\n  el,\n  errorText,\n} from "./lists.js";\nimport { read } from "./kit.js";\n',
        "web/page.js": ('import { part } from "./section.js";\nimport "./kit.js";\n'
                        'import { x } from "vendor-name";\nconst t = "import { a } from \'./page.js\'";\n'),
        "web/lists.js": "export const el = 1;\n",
    }

    def run_pages(self, files):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
            (Path(root) / "table.txt").write_text(STEPS_TABLE)
            return run(root, "--table", str(Path(root) / "table.txt"))

    def test_one_way_imports_pass(self):
        result = self.run_pages(self.ONE_WAY)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "[layers] 0 files checked, no upward includes\n")

    def test_a_circle_of_imports_fails(self):
        cases = [
            ("a section imports back from its page",
             {"web/section.js": 'import { read } from "./kit.js";\nimport { plural } from "./page.js";\n'},
             ["[layers] page circle: web/page.js -> web/section.js -> web/page.js"]),
            ("a re-export over several lines closes a circle through the kit",
             {"web/kit.js": 'export {\n  part,\n} from "./section.js";\n'},
             ["[layers] page circle: web/kit.js -> web/section.js -> web/kit.js"]),
        ]
        for what, change, circle_lines in cases:
            with self.subTest(what):
                result = self.run_pages({**self.ONE_WAY, **change})
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                lines = result.stdout.splitlines()
                self.assertEqual(lines[:-1], circle_lines)
                self.assertTrue(lines[-1].startswith("[layers] 1 circle between page modules"), lines[-1])


class Table(unittest.TestCase):
    # A broken table stops the check (status 2) and says which line is wrong.
    CASES = [
        ("layer 0: core\nlayers 1: storage\n", "table.txt:2: unknown directive 'layers 1'"),
        ("layer 0: core\nlayer 1: storage core\n",
         "table.txt:2: core is already named on line 1"),
        ("layer 0: core\nisolated: core\n", "table.txt:2: core is already named on line 1"),
        ("layer 0: core\nlayer 1:\n", "table.txt:2: expected 'directive: values'"),
        ("layer 0: core\nareas: storage\n", "storage is used but has no layer"),
        ("layer 0: core\nshared app: core/a.h\n", "app shares headers but is not isolated"),
        ("layer 0: core\nlayer 2: top\nlayer 2.1: a\n", "layer 2 has steps, so each of its folders needs a step number"),
        ("layer 0: core\nlayer 1.x: a\n", "table.txt:2: unknown directive 'layer 1.x'"),
    ]

    def test_broken_tables_are_refused(self):
        with tempfile.TemporaryDirectory() as root:
            table = Path(root) / "table.txt"
            for text, message in self.CASES:
                with self.subTest(text=text):
                    table.write_text(text)
                    result = run(root, "--table", str(table))
                    self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                    self.assertIn(message, result.stderr)

    def test_missing_table_is_refused(self):
        with tempfile.TemporaryDirectory() as root:
            result = run(root, "--table", str(Path(root) / "none.txt"))
        self.assertEqual(result.returncode, 2)
        self.assertIn("none.txt", result.stderr)


if __name__ == "__main__":
    unittest.main()
