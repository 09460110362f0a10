#!/usr/bin/env bash
# Builds the installer from a staged folder (x86/, x64/, include/, README.txt, LICENSE.txt) with
# makensis. The installer installs, and its uninstaller deletes, exactly the staged files.
# usage: packaging/make-installer.sh STAGE VERSION OUTPUT.exe
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stage=$(cd "$1" && pwd)
version=$2
output=$(realpath -m "$3")

list=$(mktemp --suffix=.nsh)
trap 'rm -f "$list"' EXIT
for dir in x86 x64 include; do
  names=()
  if [ -d "$stage/$dir" ]; then
    while IFS= read -r -d '' file; do names+=("$(basename "$file")"); done \
      < <(find "$stage/$dir" -maxdepth 1 -type f -print0 | sort -z)
  fi
  {
    echo "!macro Files_$dir"
    for name in "${names[@]}"; do echo "  File \"$stage/$dir/$name\""; done
    echo "!macroend"
    echo "!macro DeleteFiles_$dir DIR"
    for name in "${names[@]}"; do echo "  Delete \"\${DIR}\\$name\""; done
    echo "!macroend"
  } >>"$list"
done

mkdir -p "$(dirname "$output")"
makensis -V2 -NOCD -WX \
  "-DVERSION=$version" "-DSTAGE=$stage" "-DFILES=$list" "-DICON=$here/../pages/LibraryIcon.ico" \
  "-DOUTFILE=$output" "$here/QTZUsMsk.nsi"
