#!/usr/bin/env python3
"""A Debug build of lumo_host on one module: `pins` and `play` print what the
release prints (the same exit code, the same bytes), and `check --level 1`
runs to its summary without the checker's own code crashing.

Usage: debug_build_test.py EMULATOR RELEASE_HOST DEBUG_HOST MODULE [--same-exit-only | --races] [CHECK OPTION...]
  --same-exit-only  pins and play only exit as the release does: what they print
                    depends on the host's memory (a module whose texts lie on
                    the host's stack)
  --races           a thread of the module races the host (it runs on after a
                    close): pins and play only never name lumo_host.exe as the
                    place of a crash
"""
import os
import subprocess
import sys

emulator, release, debug, module = sys.argv[1:5]
check_options = sys.argv[5:]
same_exit_only = "--same-exit-only" in check_options
races = "--races" in check_options
for option in ("--same-exit-only", "--races"):
    if option in check_options:
        check_options.remove(option)
if not os.path.exists(debug):
    sys.exit(f"no Debug build of lumo_host at {debug}: build the win32-debug preset first (scripts/test.sh does)")


def run(host, *arguments, timeout=300):
    done = subprocess.run([emulator, host, *arguments], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=timeout)
    return done.returncode, done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


failures = []
for verb in ("pins", "play"):
    expected = run(release, verb, module)
    seen = run(debug, verb, module)
    if races:
        if "lumo_host.exe" in seen[1]:
            failures.append(f"{verb}: the Debug build names its own code as a crash's place:\n{seen[1]}")
    elif seen[0] != expected[0] or (seen != expected and not same_exit_only):
        failures.append(f"{verb}: the Debug build answered exit {seen[0]}:\n{seen[1]}\n"
                        f"the release exit {expected[0]}:\n{expected[1]}")
code, output = run(debug, "check", module, "--level", "1", *check_options, timeout=600)
ended = "summary: " in output or "it cannot be checked" in output
if code not in (0, 1, 2) or not ended or "lumo_host.exe" in output:
    failures.append(f"check --level 1: exit {code}, expected 0, 1 or 2 with a summary, the checker's own code "
                    f"never named:\n{output}")
for failure in failures:
    print(f"FAIL {failure}")
print(f"{os.path.basename(module)}: {'Debug build as the release' if not failures else 'differs'}")
sys.exit(1 if failures else 0)
