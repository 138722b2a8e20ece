# Sourced: the environment every Wine process of the project runs in.
# A 32-bit prefix of the project's own, no debug output, no Mono or Gecko.
project_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${LUMO_WINEPREFIX:-$project_root/build/wineprefix}"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
