#!/bin/sh
# check_pe_header.sh <objdump> <exe> <subsystem>: fails unless the executable's
# PE header says it runs on Windows 6.1 (Windows 7) in the given subsystem
# (3 console, 2 GUI), and it imports no DLL that Windows 7 lacks: a loader refuses
# an image whose subsystem version is newer than the system, and mingw writes its
# own default.
set -eu
objdump="$1"
exe="$2"
subsystem="$3"

header="$("${objdump}" -p "${exe}")"

field() {
  printf '%s\n' "${header}" | awk -v name="$1" '$1 == name { print $2; exit }'
}

status=0
expect() {
  actual="$(field "$1")"
  if [ "${actual}" != "$2" ]; then
    echo "${exe}: $1 is '${actual}', want '$2'" >&2
    status=1
  fi
}

expect Magic 020b # PE32+, a 64-bit image
expect MajorSubsystemVersion 6
expect MinorSubsystemVersion 1
expect MajorOSystemVersion 6
expect MinorOSystemVersion 1
expect Subsystem "$(printf '%08x' "${subsystem}")"

# The API set DLLs (api-ms-win-*, ext-ms-*) came after Windows 7: an import of one fails to load there.
for dll in $(printf '%s\n' "${header}" | awk '$1 == "DLL" && $2 == "Name:" { print tolower($3) }'); do
  case "${dll}" in
    api-ms-win-* | ext-ms-*)
      echo "${exe}: imports ${dll}, which Windows 7 lacks" >&2
      status=1
      ;;
  esac
done
# Functions that Windows 7 has only with an update (KB2533623): looked up at run time, never imported.
for function in SetDefaultDllDirectories AddDllDirectory RemoveDllDirectory; do
  if printf '%s\n' "${header}" | awk '{ print $NF }' | grep -qx "${function}"; then
    echo "${exe}: imports ${function}, which Windows 7 lacks without KB2533623" >&2
    status=1
  fi
done
[ "${status}" -eq 0 ] && echo "${exe}: PE32+, subsystem ${subsystem}, subsystem and OS version 6.1"
exit "${status}"
