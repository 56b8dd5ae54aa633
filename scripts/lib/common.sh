# shellcheck shell=bash
# Shared by the scripts in scripts/: the repository root, short progress lines,
# and commands whose output goes to a log file that is shown only on failure.
# Source it; it defines functions and variables only.

TAVRIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
TAVRIX_LOG_DIR="${TAVRIX_ROOT}/build/logs"

# How much of a failed step's log to show; the whole file stays on disk.
TAVRIX_LOG_TAIL_LINES=150

step() { printf '==> %s\n' "$*"; }
note() { printf '    %s\n' "$*"; }

# run_logged <log name> <command...>: runs the command with its output in
# build/logs/<log name>.log; on failure shows the end of the log and returns
# the command's status.
run_logged() {
  local name="$1"
  shift
  mkdir -p "${TAVRIX_LOG_DIR}"
  local log="${TAVRIX_LOG_DIR}/${name}.log"
  if "$@" >"${log}" 2>&1; then
    return 0
  else
    local status=$?
    printf '!!! failed (exit %d): %s\n' "${status}" "$*" >&2
    printf '!!! last %d lines of %s:\n' "${TAVRIX_LOG_TAIL_LINES}" "${log}" >&2
    tail -n "${TAVRIX_LOG_TAIL_LINES}" "${log}" >&2
    return "${status}"
  fi
}

# as_root <command...>: runs the command as root (through sudo when needed).
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}
