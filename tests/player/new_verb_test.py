#!/usr/bin/env python3
"""`lumo_host new` as a user runs it (the built lumo_host.exe under Wine), in
a folder of its own: what it refuses (names that cannot name a module, a
folder or file that exists, wrong options), each with its exit code, one
line on standard error and nothing written; and what it writes: the files it
names, LF line ends, the name and a unique id written in, the kind's lines
kept and the directives gone, no folder of its own left over. Whether the
projects build and pass the check is tests/kit's new_*_project tests.

usage: new_verb_test.py EMULATOR HOST WORK_DIR
"""
import os
import re
import shutil
import subprocess
import sys

EMULATOR, HOST, WORK = sys.argv[1:4]
failures = []


def run(*args):
    out_path = os.path.join(WORK, "..", "new-out.txt")
    err_path = os.path.join(WORK, "..", "new-err.txt")
    with open(out_path, "w+b") as out, open(err_path, "w+b") as err:
        code = subprocess.call([EMULATOR, HOST, "new"] + list(args), stdout=out, stderr=err, cwd=WORK,
                               stdin=subprocess.DEVNULL, timeout=120)
        out.seek(0)
        err.seek(0)
        return code, out.read(), err.read()


def check(name, condition, detail=""):
    if not condition:
        failures.append("%s: %s" % (name, detail))
        print("FAIL %s %s" % (name, detail))
    else:
        print("ok   %s" % name)


def listing():
    return sorted(os.path.relpath(os.path.join(root, name), WORK)
                  for root, folders, files in os.walk(WORK) for name in folders + files)


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(os.path.join(WORK, "taken"))
with open(os.path.join(WORK, "taken", "mine.txt"), "wb") as f:
    f.write(b"keep me")
with open(os.path.join(WORK, "a_file"), "wb") as f:
    f.write(b"keep me too")

refusals = [
    # (what, arguments, exit code, the message's line)
    ("an empty name", [""], 64, r"NAME is empty"),
    ("a path", ["sub/mod"], 64, r"NAME 'sub/mod' is a path"),
    ("a Windows path", ["sub\\mod"], 64, r"NAME 'sub\\mod' is a path"),
    ("a name that begins with a digit", ["2band"], 64, r"NAME '2band' is no C identifier"),
    ("a name with a hyphen", ["my-filter"], 64, r"NAME 'my-filter' is no C identifier"),
    ("a name with a dot", ["my.filter"], 64, r"NAME 'my.filter' is no C identifier"),
    ("the parent folder", [".."], 64, r"NAME '\.\.' is no C identifier"),
    ("a name with a space", ["my filter"], 64, r"NAME 'my filter' is no C identifier"),
    ("a name too long", ["m" * 65], 64, r"NAME 'm{65}' is longer than 64 characters"),
    ("CMake's own target", ["test"], 64, r"NAME 'test' is a name CMake or the kit keeps for a target"),
    ("the kit's own target", ["se_write_references"], 64, r"NAME 'se_write_references' is a name CMake or the kit"),
    ("a Windows device", ["Com1"], 64, r"NAME 'Com1' is a device's name on Windows"),
    ("an unknown language", ["good", "--language", "rust"], 64, r"--language: rust not in \{c\+\+,c\}"),
    ("no name", [], 64, r"NAME is required"),
    ("an existing folder", ["taken"], 2, r"'taken' exists already: lumo_host new writes only into a new folder"),
    ("an existing file", ["a_file"], 2, r"'a_file' exists already"),
]
before = listing()
for what, arguments, expect_code, message in refusals:
    code, out, err = run(*arguments)
    text = err.decode(errors="replace")
    lines = text.split("\n")
    check("refuses %s: exit %d, '%s', nothing written" % (what, expect_code, message),
          code == expect_code and re.search(message, lines[0]) and listing() == before and out == b"" and
          # ours in one line; CLI11's own with a hint to --help
          (len(lines) == 2 and lines[1] == "" and lines[0].startswith("lumo_host: ") or
           what in ("no name", "an unknown language")),
          "exit %d, %r, %s" % (code, text, listing()))
with open(os.path.join(WORK, "taken", "mine.txt"), "rb") as f:
    check("an existing folder is left as it was", f.read() == b"keep me" and os.listdir(os.path.join(WORK, "taken"))
          == ["mine.txt"])

# A folder no file can be made in (immutable even to root, where the file
# system takes the attribute).
locked = os.path.join(WORK, "locked")
os.makedirs(locked)
if subprocess.call(["chattr", "+i", locked], stderr=subprocess.DEVNULL) == 0:
    try:
        out_path = os.path.join(WORK, "..", "new-out.txt")
        with open(out_path, "w+b") as out:
            code = subprocess.call([EMULATOR, HOST, "new", "mod"], stdout=subprocess.DEVNULL, stderr=out,
                                   cwd=locked, stdin=subprocess.DEVNULL, timeout=120)
            out.seek(0)
            text = out.read().decode(errors="replace")
        check("refuses a folder it cannot write in: exit 2, one line, nothing written",
              code == 2 and re.fullmatch(r"lumo_host: 'mod' cannot be written: [^\n]+\n", text) and
              os.listdir(locked) == [], "exit %d, %r" % (code, text))
    finally:
        subprocess.call(["chattr", "-i", locked])
else:
    print("skip a folder it cannot write in: this file system has no immutable folders")
os.rmdir(locked)

code, out, err = run("--help")
check("new --help: exit 0, the options", code == 0 and b"--language" in out and b"--editor" in out, out + err)

# What it writes, in each language, with and without an editor object.
ids = set()
for language, editor, source in (("c++", False, "cpp"), ("c++", True, "cpp"), ("C", False, "c"), ("c", True, "c")):
    name = "m_%s%s" % (source, "_editor" if editor else "")
    code, out, err = run(name, "--language", language, *(["--editor"] if editor else []))
    text = out.decode(errors="replace")
    folder = os.path.join(WORK, name)
    files = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    expected = sorted([".gitignore", "CMakeLists.txt", "README.md", name + "." + source])
    check("new %s --language %s%s: exit 0, the files named, nothing else left" %
          (name, language, " --editor" if editor else ""),
          code == 0 and err == b"" and files == expected and
          all(("  %s/%s\n" % (name, f)) in text for f in expected) and
          sorted(os.listdir(WORK)) == sorted(["taken", "a_file"] + [n for n in os.listdir(WORK) if n.startswith("m_")])
          and not any(".new-" in n for n in os.listdir(WORK)),
          "exit %d, %s %r %r" % (code, files, text, err))
    check("new %s: says what to edit first" % name,
          re.search(r"\nedit first: %s/%s\.%s: " % (name, name, source), text) is not None and
          b"\r" not in out, text)
    contents = {}
    for f in files:
        with open(os.path.join(folder, f), "rb") as handle:
            contents[f] = handle.read().decode()
    whole = "".join(contents.values())
    match = re.search(r'kId\[\] = "(%s-[0-9a-f]{16})";' % name, contents.get(name + "." + source, ""))
    check("new %s: LF line ends, the name and an id written in, no directive left" % name,
          "\r" not in whole and "@" not in whole and match is not None and
          'kName[] = "%s";' % name in contents[name + "." + source] and
          "se_add_module_test(TARGET %s)" % name in contents["CMakeLists.txt"] and
          ("id \"%s\"" % match.group(1)) in text,
          whole[:2000])
    ids.add(match.group(1) if match else None)
    check("new %s: the editor's lines only with --editor" % name,
          ("HOST_GUI_REGISTER" in whole) == editor and ("IO_UI_COMMUNICATION" in whole) == editor)
check("every project has an id of its own", len(ids) == 4 and None not in ids, ids)

if failures:
    print("\n%d failure(s)" % len(failures))
    sys.exit(1)
