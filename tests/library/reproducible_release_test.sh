#!/usr/bin/env bash
# The release is reproducible: the tracked sources, copied into two folders of
# different names and depths and released there at different times (the
# second two seconds after the first), give byte-identical libraries and zips.
# The first copy is released as a packager does, with SOURCE_DATE_EPOCH set;
# the second as a developer does, without it, from a git history of its own
# whose last commit has the same time. A link that writes the build time into
# a PE header (or takes it from SOURCE_DATE_EPOCH) then gives other bytes.
# Usage: reproducible_release_test.sh SOURCE_ROOT
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
one=$work/one/qk_lumo
two=$work/two/a/much/longer/folder/qk_lumo
for copy in "$one" "$two"; do
    mkdir -p "$copy"
    (cd "$root" && git ls-files -z --cached | xargs -0 cp --parents -t "$copy")
done
epoch=$(git -C "$root" log -1 --format=%ct)
(cd "$two" && git init -q && git add -A &&
    GIT_AUTHOR_DATE="$epoch +0000" GIT_COMMITTER_DATE="$epoch +0000" \
    git -c user.name=release-test -c user.email=release-test@localhost -c commit.gpgsign=false \
        commit -q -m "the sources")
(cd "$one" && SOURCE_DATE_EPOCH=$epoch scripts/release.sh >release.log 2>&1) &
first=$!
sleep 2
(cd "$two" && env -u SOURCE_DATE_EPOCH scripts/release.sh >release.log 2>&1) || { cat "$two/release.log"; exit 1; }
wait $first || { cat "$one/release.log"; exit 1; }

status=0
zip=dist/qk_lumo-$(sed -n 's/^project(qk_lumo VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")-win32.zip
for file in build/release/qk_lumo.sem build/release/lumo_host.exe "$zip"; do
    if cmp -s "$one/$file" "$two/$file"; then
        echo "identical: $file $(sha256sum <"$one/$file" | cut -d' ' -f1)"
    else
        echo "DIFFERENT: $file"
        cmp "$one/$file" "$two/$file" | head -3 || true
        status=1
    fi
done
exit $status
