#!/usr/bin/env python3
"""Runs scripts/check_commands_table.py on the tree and on small trees."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check_commands_table.py"

CATALOGUE = "# header\ncommand\tmode\targuments\talso_takes\nlist_chats\tasync\t-\tStorage\nquit_app\tsync\t-\tapp\nlist_chats_old\tasync\t-\tStorage\n"
PAGE = 'quillet.invoke("list_chats");\n'
HEAD = "| Command | Road | How |\n|---|---|---|\n"


def run(files):
    with tempfile.TemporaryDirectory() as d:
        for rel, text in files.items():
            p = Path(d) / rel
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_text(text)
        r = subprocess.run([sys.executable, str(SCRIPT), "--root", d], capture_output=True, text=True, timeout=60)
        return r.returncode, r.stdout


class CommandsTable(unittest.TestCase):
    def test_the_tree_has_every_command_reached(self):
        r = subprocess.run([sys.executable, str(SCRIPT)], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout)

    def test_small_trees(self):
        # (table rows, expected exit code, words the report must hold)
        cases = [
            ("| quit_app | another window | the tray menu |\n| list_chats_old | none yet | - |\n", 0, []),
            # A command in neither: a word inside a longer name is no call.
            ("| quit_app | another window | the tray menu |\n", 1, ["list_chats_old: no page calls it"]),
            ("| quit_app | tray | - |\n| list_chats_old | none yet | - |\n", 1, ["has the road 'tray'"]),
            ("| quit_app | internal | - |\n| list_chats_old | none yet | - |\n| list_chats | internal | - |\n", 1, ["list_chats is called by a page"]),
            ("| quit_app | internal | - |\n| list_chats_old | none yet | - |\n| gone_cmd | internal | - |\n", 1, ["gone_cmd is not in commands/catalogue.tsv"]),
            ("| `quit_app` | internal | - |\n| quit_app | internal | - |\n| list_chats_old | none yet | - |\n", 1, ["quit_app is listed twice"]),
        ]
        for rows, code, words in cases:
            with self.subTest(rows=rows):
                got, out = run({"commands/catalogue.tsv": CATALOGUE, "web/main.js": PAGE, "docs/commands-and-pages.md": HEAD + rows})
                self.assertEqual(got, code, out)
                for w in words:
                    self.assertIn(w, out)


if __name__ == "__main__":
    unittest.main()
