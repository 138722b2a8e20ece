#!/usr/bin/env bash
# Makes the release file dist/qk_lumo-<version>-win32.zip: the library, the
# command-line host, a read-me for users, the licence and SHA256SUMS.
#
# Reproducible: the same sources give the same bytes from any folder at any
# time. The binaries carry no time stamp and no build folder (see
# sdk/cmake/SEModule.cmake and CMakeLists.txt); the zip holds its files in a
# fixed order with fixed modes and the time of the last commit
# (SOURCE_DATE_EPOCH when set, as for a copy of the sources without git).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --no-wine-prefix
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target qk_lumo lumo_host

version=$(sed -n 's/^project(qk_lumo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || true)
fi
if [ -z "$SOURCE_DATE_EPOCH" ]; then
    echo "release: no git history here; set SOURCE_DATE_EPOCH to the sources' time" >&2
    exit 1
fi

mkdir -p dist
python3 - "$version" "$SOURCE_DATE_EPOCH" "$build" <<'PYTHON'
import hashlib, sys, time, zipfile

version, epoch, build = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with open("release/README.txt.in", encoding="utf-8") as template:
    readme = template.read().replace("@VERSION@", version).replace("\n", "\r\n").encode()
with open("LICENSE", "rb") as licence:
    licence_text = licence.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
files = [("qk_lumo.sem", open(f"{build}/qk_lumo.sem", "rb").read()),
         ("lumo_host.exe", open(f"{build}/lumo_host.exe", "rb").read()),
         ("README.txt", readme),
         ("LICENSE.txt", licence_text)]
sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in files)
files.append(("SHA256SUMS", sums.encode()))

# The zip's times are DOS times of whole even seconds from 1980 on.
stamp = time.gmtime(max(epoch, 315532800))[:6]
folder = f"qk_lumo-{version}"
path = f"dist/{folder}-win32.zip"
with zipfile.ZipFile(path, "w") as archive:
    for name, data in files:
        entry = zipfile.ZipInfo(f"{folder}/{name}", date_time=stamp)
        entry.create_system = 3  # Unix, so that the modes below are what unzip applies
        entry.external_attr = (0o100755 if name.endswith((".exe", ".sem")) else 0o100644) << 16
        entry.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(entry, data, compresslevel=9)
print(path)
print(sums, end="")
PYTHON
