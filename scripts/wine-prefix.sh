#!/usr/bin/env bash
# Creates the project's Wine prefix once and starts a persistent wineserver.
# Wine's background services inherit the standard streams of the first process
# after the server starts; booting here with all three redirected away from any
# pipe keeps later runs under ctest or a shell pipe from waiting on them.
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"

mkdir -p "$WINEPREFIX"
started=0
# Fails when a server for this prefix already runs; then all is set.
if wineserver -p </dev/null >/dev/null 2>&1; then started=1; fi
if [ ! -f "$WINEPREFIX/.lumo-ready" ]; then
    echo "setup: creating the Wine prefix $WINEPREFIX"
    wineboot -i </dev/null >/dev/null 2>&1
    # No debugger on a crash: an access violation just ends the process.
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
        /v Debugger /t REG_SZ /d '' /f </dev/null >/dev/null 2>&1
    touch "$WINEPREFIX/.lumo-ready"
elif [ "$started" -eq 1 ]; then
    wineboot </dev/null >/dev/null 2>&1
fi
