#!/usr/bin/env python3
"""`lumo_host check --group NAME` runs every check that `--list` shows in
group NAME (at the highest level of the group's checks), and `--check ID`
runs that check alone and `--exclude ID` leaves it out; an unknown group or
check is a usage error (exit 64).

Usage: check_groups_test.py EMULATOR HOST LIBRARY
"""
import re
import subprocess
import sys

emulator, host, library = sys.argv[1:4]


def run(*arguments):
    done = subprocess.run([emulator, host, "check", *arguments], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=900)
    return done.returncode, done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def ran(output):
    """The ids of the result lines of a run, in order."""
    return [m.group(1) for m in re.finditer(r"^(?:ok|NOTE|WARN|FAIL|CRASH|absent|skip) +(\S+)", output, re.M)]


code, listed = run("--list")
groups = {}
for line in listed.split("\n\n")[0].splitlines()[1:]:
    fields = line.split()
    groups.setdefault(fields[1], []).append((fields[0], int(fields[3])))

failures = []
for group, checks in groups.items():
    level = max(level for _, level in checks)
    code, output = run(library, "--group", group, "--level", str(level))
    expected = [check for check, _ in checks]
    if code not in (0, 1) or sorted(set(ran(output))) != sorted(expected):
        failures.append(f"--group {group} --level {level}: exit {code}, ran {sorted(set(ran(output)))}, "
                        f"expected {sorted(expected)}")

first, second = groups["calls"][0][0], groups["changes"][1][0]
code, output = run(library, "--check", first, "--check", second)
if code != 0 or ran(output) != [first, second]:
    failures.append(f"--check {first} --check {second}: exit {code}, ran {ran(output)}")
excluded = groups["exports"][0][0]
code, output = run(library, "--group", "exports", "--exclude", excluded)
if code != 0 or excluded in ran(output) or len(ran(output)) != len(groups["exports"]) - 1:
    failures.append(f"--group exports --exclude {excluded}: exit {code}, ran {ran(output)}")
for arguments, said in [(("--group", "identity"), "no group 'identity'"),
                        (("--check", "exports.no-such-check"), "no check 'exports.no-such-check'"),
                        (("--exclude", "nothing"), "no check 'nothing'")]:
    code, output = run(library, *arguments)
    if code != 64 or said not in output:
        failures.append(f"{' '.join(arguments)}: exit {code}, expected 64 with \"{said}\":\n{output}")

for failure in failures:
    print(f"FAIL {failure}")
print(f"{len(groups)} groups: each runs every check --list shows in it; --check and --exclude select single checks")
sys.exit(1 if failures else 0)
