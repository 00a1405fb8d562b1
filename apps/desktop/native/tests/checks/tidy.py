#!/usr/bin/env python3
"""clang-tidy over every native source of a build's compilation database, in parallel.

Findings located in this checkout count; the path-sensitive analyzer also ends some paths inside
library headers (Qt's queued calls, whose ownership it cannot follow), and those are the
libraries' own. Every check of the .clang-tidy files applies, except that test sources (below a "tests" folder)
skip the path-sensitive analyzer: it costs more than half of the run there and finds nothing a
test's own failure would not show. A source whose preprocessed text, compile command and lint
configuration are unchanged since it last passed is not linted again: the result is kept in
BUILD/tidy-cache, so a clean checkout lints everything once. Usage: tidy.py BUILD_DIR [JOBS].
Exits 1 when any file has findings.
"""

import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

NATIVE = Path(__file__).resolve().parents[2]
ROOT = NATIVE.parents[2]
FINDING = re.compile(r"^(/[^:\s]+):\d+:\d+: (?:error|warning): ", re.M)


def tidy_configs(source: Path) -> bytes:
    """The text of every .clang-tidy from the source's folder up to the checkout's root."""
    out = b""
    folder = source.parent
    while True:
        config = folder / ".clang-tidy"
        if config.is_file():
            out += str(config).encode() + b"\0" + config.read_bytes()
        if folder == ROOT or folder == folder.parent:
            return out
        folder = folder.parent


def preprocess(entry: dict) -> bytes:
    """The compile command with -E in place of its output: what the compiler really reads."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept, skip = [], False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD") or arg.startswith("-o"):
            continue
        kept.append(arg)
    # The launcher (ccache behind cmake -E env) has no say in what is read.
    while kept and not kept[0].endswith(("c++", "g++", "gcc", "cc", "clang++", "clang")):
        kept.pop(0)
    result = subprocess.run(kept + ["-E", "-P"], cwd=entry["directory"], capture_output=True,
                            check=False)
    return result.stdout if result.returncode == 0 else b""


def lint(entry: dict, build: Path, version: bytes, cache: Path) -> tuple[str, bool, str]:
    source = Path(entry["file"])
    text = preprocess(entry)
    key = hashlib.sha256()
    for part in (version, Path(__file__).read_bytes(), tidy_configs(source),
                 json.dumps(entry, sort_keys=True).encode(), text):
        key.update(part)
        key.update(b"\0")
    mark = cache / key.hexdigest()
    if text and mark.exists():
        return str(source), True, ""
    command = ["clang-tidy", "-p", str(build), "--quiet"]
    if "tests" in source.relative_to(NATIVE).parts:
        command.append("--checks=-clang-analyzer-*")
    result = subprocess.run(command + [str(source)], capture_output=True, text=True, check=False)
    located = [Path(p) for p in FINDING.findall(result.stdout)]
    ours = [p for p in located if p.resolve().is_relative_to(ROOT)]
    ok = result.returncode == 0 or (bool(located) and not ours)
    if ok and text:
        mark.touch()
    findings = result.stdout if not ok else ""
    if not ok and not findings:
        findings = result.stderr
    return str(source), ok, findings


def main() -> int:
    build = Path(sys.argv[1]).resolve()
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count() or 1
    database = json.loads((build / "compile_commands.json").read_text())
    entries = [e for e in database
               if Path(e["file"]).resolve().is_relative_to(NATIVE)
               and not Path(e["file"]).resolve().is_relative_to(build)]
    cache = build / "tidy-cache"
    cache.mkdir(exist_ok=True)
    version = subprocess.run(["clang-tidy", "--version"], capture_output=True,
                             check=True).stdout
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [pool.submit(lint, e, build, version, cache) for e in entries]
        for future in concurrent.futures.as_completed(futures):
            source, ok, findings = future.result()
            if not ok:
                failed += 1
                print(f"clang-tidy: findings in {os.path.relpath(source, ROOT)}:", file=sys.stderr)
                print(findings, file=sys.stderr)
    print(f"clang-tidy: {len(entries) - failed} of {len(entries)} sources clean", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
