#!/usr/bin/env python3
"""scripts/check-layers over small trees: every ble/<name>-platform/ folder is
held to the platform's rules, whatever its name.

usage: layers_test.py (run by ctest; no build needed)
"""

from __future__ import annotations

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent.parent.parent / "scripts" / "check-layers"


def library(name: str, source: str) -> str:
    return f"add_library(solvane_{name} STATIC {source})\nadd_library(solvane::{name} ALIAS solvane_{name})\n"


# A clean tree: two platforms, gattway built over the second through its seam
# header, and the engine above them using gattway's API alone.
TREE: dict[str, str] = {
    "ble/sim-platform/CMakeLists.txt": library("sim_platform", "src/platform.cpp"),
    "ble/sim-platform/include/solvane/sim_platform/platform.hpp": "#pragma once\n",
    "ble/sim-platform/src/platform.cpp": '#include "solvane/sim_platform/platform.hpp"\n',
    "ble/x-platform/CMakeLists.txt": library("x_platform", "src/platform.cpp"),
    "ble/x-platform/include/solvane/x_platform/platform.hpp": "#pragma once\n",
    "ble/x-platform/src/platform.cpp": '#include "solvane/x_platform/platform.hpp"\n',
    "ble/CMakeLists.txt": "target_link_libraries(solvane_gattway PRIVATE solvane::x_platform)\n",
    "ble/gattway/CMakeLists.txt": library("gattway", "src/adapter.cpp"),
    "ble/gattway/include/solvane/gattway/adapter.hpp": "#pragma once\n",
    "ble/gattway/include/solvane/gattway/platform.hpp":
        '#pragma once\n#include "solvane/x_platform/platform.hpp"\n',
    "ble/gattway/src/adapter.cpp": '#include "solvane/gattway/platform.hpp"\n',
    "engine/CMakeLists.txt": library("engine", "src/engine.cpp")
    + "target_link_libraries(solvane_engine PUBLIC solvane::gattway)\n",
    "engine/include/solvane/engine/engine.hpp": "#pragma once\n",
    "engine/src/engine.cpp":
        '#include "solvane/engine/engine.hpp"\n#include "solvane/gattway/adapter.hpp"\n',
}

ONLY_USERS = ("only ble/*-platform/, ble/gattway/src/, testing/, python/testsupport/, bench/ "
              "and tests use the platform and its seam solvane/gattway/platform.hpp")

# (file, line added to it, the violation reported)
VIOLATIONS: list[tuple[str, str, str]] = [
    ("ble/x-platform/src/platform.cpp", '#include "solvane/engine/engine.hpp"',
     "ble/x-platform/src/platform.cpp:2: ble/x-platform (layer 3) includes engine (layer 4): "
     "higher layer"),
    ("ble/sim-platform/src/platform.cpp", '#include "solvane/engine/engine.hpp"',
     "ble/sim-platform/src/platform.cpp:2: ble/sim-platform (layer 3) includes engine (layer 4): "
     "higher layer"),
    ("ble/x-platform/src/platform.cpp", '#include "solvane/gattway/adapter.hpp"',
     "ble/x-platform/src/platform.cpp:2: ble/x-platform (layer 3) includes ble/gattway (layer 3): "
     "order within the layer: ble/sim-platform < ble/x-platform < ble/gattway < ble/qx-ble-core"),
    ("ble/x-platform/src/platform.cpp", '#include "solvane/sim_platform/platform.hpp"',
     "ble/x-platform/src/platform.cpp:2: ble/x-platform (layer 3) includes ble/sim-platform "
     "(layer 3): platforms do not use each other"),
    ("ble/sim-platform/src/platform.cpp", '#include "solvane/x_platform/platform.hpp"',
     "ble/sim-platform/src/platform.cpp:2: ble/sim-platform (layer 3) includes ble/x-platform "
     "(layer 3): platforms do not use each other"),
    ("engine/src/engine.cpp", '#include "solvane/x_platform/platform.hpp"',
     'engine/src/engine.cpp:3: engine (layer 4) includes "solvane/x_platform/platform.hpp": '
     + ONLY_USERS),
    ("ble/gattway/include/solvane/gattway/adapter.hpp", '#include "solvane/x_platform/platform.hpp"',
     'ble/gattway/include/solvane/gattway/adapter.hpp:2: ble/gattway (layer 3) includes '
     '"solvane/x_platform/platform.hpp": ' + ONLY_USERS),
    ("ble/x-platform/CMakeLists.txt", "target_link_libraries(solvane_x_platform PRIVATE solvane::engine)",
     "ble/x-platform/CMakeLists.txt:3: ble/x-platform (layer 3) links engine (layer 4): "
     "solvane::engine, higher layer"),
    ("engine/CMakeLists.txt", "target_link_libraries(solvane_engine PRIVATE solvane::x_platform)",
     "engine/CMakeLists.txt:4: engine (layer 4) links solvane::x_platform PRIVATE: " + ONLY_USERS
     + "; ble/gattway links it PRIVATE"),
    ("ble/CMakeLists.txt", "target_link_libraries(solvane_gattway PUBLIC solvane::x_platform)",
     "ble/CMakeLists.txt:2: ble/gattway (layer 3) links solvane::x_platform PUBLIC: " + ONLY_USERS
     + "; ble/gattway links it PRIVATE"),
]


def check(changes: dict[str, str]) -> subprocess.CompletedProcess[str]:
    """check-layers over TREE with `changes` appended, files untracked."""
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        subprocess.run(["git", "init", "-q", str(root)], check=True)
        for rel, text in TREE.items():
            (root / rel).parent.mkdir(parents=True, exist_ok=True)
            (root / rel).write_text(text + changes.get(rel, ""))
        return subprocess.run([sys.executable, str(SCRIPT), "--root", str(root), "--untracked"],
                              capture_output=True, text=True)


class PlatformFolders(unittest.TestCase):
    def test_clean_tree_passes(self) -> None:
        run = check({})
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_each_platform_is_held_to_the_rules(self) -> None:
        for rel, line, violation in VIOLATIONS:
            with self.subTest(file=rel, line=line):
                run = check({rel: line + "\n"})
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertEqual(run.stdout.splitlines(), [violation])


if __name__ == "__main__":
    unittest.main()
