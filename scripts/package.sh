#!/usr/bin/env bash
# Builds both Windows presets when needed and packages them into dist/:
#   QTZUsMsk-<version>-setup.exe   the installer (NSIS), both bitnesses in one
#   QTZUsMsk-<version>-win.zip     the portable package: x86/, x64/, include/, install.cmd, uninstall.cmd
#   SHA256SUMS                     the SHA-256 sums of both
# usage: scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

./scripts/setup.sh

version=$(sed -n 's/^project(QTZUsMsk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package.sh: no project version in CMakeLists.txt" >&2; exit 1; }
name=QTZUsMsk-$version

for preset in win32 win64; do
  echo "== build $preset" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j8 --target QTZUsMsk zolt-sharpen zolt-settings usm-sharpen qtz_typelib >/dev/null
done

# Text files the Windows way, with CR LF line ends (cmd needs them for its labels).
crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }

stage=$root/build/package/$name-win
rm -rf "$root/build/package"
mkdir -p "$stage/x86" "$stage/x64" "$stage/include"
# Without the debug information the builds carry (RelWithDebInfo): a fifth of the size.
for file in QTZUsMsk.dll zolt-settings.exe zolt-sharpen.exe usm-sharpen.exe; do
  i686-w64-mingw32-strip --strip-debug -o "$stage/x86/$file" "build/win32/bin/$file"
  x86_64-w64-mingw32-strip --strip-debug -o "$stage/x64/$file" "build/win64/bin/$file"
done
# The header and GUID file are the same for both bitnesses; the type library is the primary
# (32-bit) product's, which 64-bit tools read as well.
cp build/win32/include/QTZUsMsk.h build/win32/include/QTZUsMsk_i.c module/QTZUsMsk.idl \
   build/win32/typelib/QTZUsMsk.tlb "$stage/include/"
for text in install.cmd uninstall.cmd LICENSE.txt; do crlf "packaging/$text" "$stage/$text"; done
sed "s/@VERSION@/$version/g" packaging/README.txt >"$stage/README.txt.lf"
crlf "$stage/README.txt.lf" "$stage/README.txt"
rm "$stage/README.txt.lf"

mkdir -p dist
rm -f "dist/$name-win.zip" "dist/$name-setup.exe" dist/SHA256SUMS
# The zip's entries carry the build's times; -X leaves out Unix owners and permissions.
(cd "$stage/.." && zip -q -X -r "$root/dist/$name-win.zip" "$name-win")
# The installer takes the same files, without the zip's scripts.
installer_stage=$root/build/package/installer
mkdir -p "$installer_stage"
cp -r "$stage/x86" "$stage/x64" "$stage/include" "$stage/README.txt" "$stage/LICENSE.txt" "$installer_stage/"
packaging/make-installer.sh "$installer_stage" "$version" "dist/$name-setup.exe"

(cd dist && sha256sum "$name-setup.exe" "$name-win.zip" >SHA256SUMS)
echo "package.sh: dist/$name-setup.exe, dist/$name-win.zip, dist/SHA256SUMS" >&2
