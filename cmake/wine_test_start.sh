#!/usr/bin/env bash
# Runs a Windows test executable under Wine (the tests' emulator). Wine 8 now and then fails to start
# a process before any of the program runs: "failed to map the shared user data: c0000018" (the
# address it needs was taken), exit status 1, no output. Such a start, and only such a start, is
# tried once more: a test program that ran has always written something (GoogleTest's first line).
set -u
output="$(mktemp)"
trap 'rm -f "${output}"' EXIT
for attempt in 1 2; do
  wine "$@" 2>&1 | tee "${output}"
  status="${PIPESTATUS[0]}"
  if [ "${status}" -ne 1 ] || [ -s "${output}" ] || [ "${attempt}" -eq 2 ]; then
    exit "${status}"
  fi
  echo "wine_test_start: Wine did not start the program (exit status 1, no output); once more" >&2
done
