#!/usr/bin/env python3
# Checks the folder rules of the design's layout table: every `#include "x/..."`
# under src/ and every vistrel_* entry of a src/*/CMakeLists.txt link list must
# name a folder the including folder may use, and a folder that includes another
# must also link it (directly or through what it links), so the linker agrees with
# the includes. Prints file:line for each violation and exits 1; exits 0 with a
# one-line summary when the tree is clean.
#
#   scripts/check-layering.sh [source root]
#
# tests/, bench/ and fuzz/ may use anything and are not checked.
import os
import re
import sys

# folder -> the folders it may use. The table is the design's, once; change both
# together. base/ is the bottom of the stack: everyone may use it, it uses nothing.
MAY_USE = {
    "base": set(),
    "platform": {"base"},
    "settings": {"base", "platform"},
    "encoder": {"base"},
    "capture": {"base", "encoder", "platform"},
    "filters": {"base", "encoder"},
    "recording": {"base", "encoder", "settings"},
    "app": {"base", "recording", "settings", "platform"},
    "shell": {"base", "platform", "settings", "encoder", "capture", "filters", "recording", "app"},
    # Like the GUI's entry, the command line's registers the capture device and
    # the filters with the encoder when it starts: that much of them it may use.
    "cli": {"base", "app", "recording", "encoder", "settings", "platform", "capture", "filters"},
    "steps": {"base", "app", "platform", "settings"},
    "mousehook": set(),
}

# Of the encoder, the capture device and the filters may use its registry only:
# those headers, and the target that holds them.
REGISTRY = ({"Registry.h", "ValueCells.h", "NativeVideoFilter.h", "LogClass.h"}, "vistrel_encoder_registry")
PART_ONLY = {
    ("capture", "encoder"): REGISTRY,
    ("filters", "encoder"): REGISTRY,
}

# Headers with no code behind them that any folder may include without linking:
# the hook library's protocol, shared by the library and the program.
FREE_HEADERS = {"mousehook/MouseHookProtocol.h"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([^"]+)"')
COMMAND = re.compile(r'\b(vistrel_library|add_library|add_executable|target_link_libraries)\s*\(', re.S)
LINKED = re.compile(r'^vistrel_([a-z]+)')


def cmake_commands(text):
    """Yields (command, tokens, line) for the commands that declare targets or links."""
    text = re.sub(r'#[^\n]*', lambda m: ' ' * len(m.group(0)), text)
    for m in COMMAND.finditer(text):
        end = text.index(')', m.end())
        yield m.group(1), text[m.end():end].split(), text.count('\n', 0, m.start()) + 1


def read_targets(src):
    """Returns {target: folder}, {target: [(linked, file, line)]}, {path: target}
    and {folder: default target} from every src/*/CMakeLists.txt."""
    folder_of, links, file_target, default = {}, {}, {}, {}
    for folder in sorted(MAY_USE):
        path = os.path.join(src, folder, "CMakeLists.txt")
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for command, tokens, line in cmake_commands(text):
            if not tokens:
                continue
            target = tokens[0]
            if command == "target_link_libraries":
                for item in tokens[1:]:
                    links.setdefault(target, []).append((item, path, line))
                continue
            folder_of[target] = folder
            links.setdefault(target, [])
            if command == "vistrel_library":
                default[folder] = target
            for item in tokens[1:]:
                name = os.path.basename(item)
                if name.endswith((".cpp", ".c", ".h")):
                    file_target[os.path.join(src, folder, name)] = target
    return folder_of, links, file_target, default


def closure(target, links, seen=None):
    """The vistrel_* targets a target reaches through its link lists."""
    seen = set() if seen is None else seen
    for item, _, _ in links.get(target, []):
        if item.startswith("vistrel_") and item not in seen:
            seen.add(item)
            closure(item, links, seen)
    return seen


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    src = os.path.normpath(os.path.join(root, "src"))
    folder_of, links, file_target, default = read_targets(src)
    violations = []
    includes = 0

    for target, items in sorted(links.items()):
        user = folder_of.get(target)
        for item, path, line in items:
            m = LINKED.match(item)
            if not m or user is None:
                continue
            used = folder_of.get(item, m.group(1))
            where = f"{os.path.relpath(path, root)}:{line}"
            if used != user and used not in MAY_USE[user]:
                violations.append(f"{where}: {target} links {item}, but {user}/ may not use {used}/")
                continue
            part = PART_ONLY.get((user, used))
            if part is not None and item != part[1]:
                violations.append(f"{where}: {target} links {item}, but {user}/ may link only {part[1]} of {used}/")

    for folder in sorted(MAY_USE):
        folder_targets = [t for t, f in folder_of.items() if f == folder]
        for dirpath, _, names in os.walk(os.path.join(src, folder)):
            for name in sorted(names):
                if not name.endswith((".cpp", ".c", ".h")):
                    continue
                path = os.path.join(dirpath, name)
                owner = file_target.get(path, default.get(folder))
                owners = [owner] if owner else folder_targets
                reach = set()
                for t in owners:
                    reach |= {folder_of.get(r) for r in closure(t, links)}
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, text in enumerate(f, 1):
                        m = INCLUDE.match(text)
                        if not m:
                            continue
                        used, header = m.group(1), m.group(2)
                        if used == folder or used not in MAY_USE:
                            continue
                        includes += 1
                        where = f"{os.path.relpath(path, root)}:{number}"
                        if f"{used}/{header}" in FREE_HEADERS:
                            continue
                        if used not in MAY_USE[folder]:
                            violations.append(f"{where}: {folder}/ may not use {used}/ (includes \"{used}/{header}\")")
                            continue
                        part = PART_ONLY.get((folder, used))
                        if part is not None and header not in part[0]:
                            violations.append(f"{where}: {folder}/ may use only {used}/ {', '.join(sorted(part[0]))}"
                                              f" (includes \"{used}/{header}\")")
                        if owners and used not in reach:
                            violations.append(f"{where}: includes \"{used}/{header}\" but "
                                              f"{' / '.join(owners)} does not link vistrel_{used}")

    for v in violations:
        print(v)
    if violations:
        print(f"layering: {len(violations)} violation(s)", file=sys.stderr)
        return 1
    print(f"layering: clean ({len(folder_of)} targets, {includes} cross-folder includes checked)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
