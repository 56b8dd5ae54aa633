# shellcheck shell=bash
# Wine for running the Windows build's executables: a private prefix, one
# persistent wine server (each exe start then costs a fraction of a second
# instead of seconds), no display, no Wine debug output.
# Source it, then: wine_start; ...run .exe files...; wine_stop.

: "${TAVRIX_ROOT:=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"

export WINEPREFIX="${TAVRIX_ROOT}/build/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono/Gecko install prompts, and no menu entries written into the user's home.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

# wine_start: starts the persistent server, then initialises the prefix (slow
# only the first time). Output goes to build/logs/wine-start.log.
wine_start() {
  mkdir -p "${WINEPREFIX}" "${TAVRIX_ROOT}/build/logs"
  local log="${TAVRIX_ROOT}/build/logs/wine-start.log"
  if ! wineserver -p >"${log}" 2>&1 || ! wineboot -i >>"${log}" 2>&1; then
    echo "!!! wine failed to start; ${log}:" >&2
    cat "${log}" >&2
    return 1
  fi
}

# wine_stop: ends the server and every Wine process of the prefix.
wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}
