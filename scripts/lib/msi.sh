# shellcheck shell=bash
# Builds the Windows installer from a folder of packaged files. Source it, then:
#   build_msi FOLDER VERSION OUTPUT
# FOLDER holds tavrix.exe, tavrixw.exe, tavrixsvc.exe and README.txt (and the zip's tavrix.yml, which the
# installer leaves to tavrixsvc install).

: "${TAVRIX_ROOT:=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"

build_msi() {
  local folder="$1" version="$2" output="$3"
  output="$(realpath -m "${output}")"
  rm -f "${output}"
  # wixl finds the files relative to the current folder.
  (cd "$(dirname "${folder}")" && wixl -a x64 -D Version="${version}" -D Stage="$(basename "${folder}")" \
    -o "${output}" "${TAVRIX_ROOT}/packaging/windows/tavrix.wxs")
}
