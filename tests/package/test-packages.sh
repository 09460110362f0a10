#!/usr/bin/env bash
# The installer and the zip of dist/ as administrators use them, under Wine in a fresh 64-bit
# prefix of this test's own: silent install, both device enumerators, a 32-bit and a 64-bit
# zolt-sharpen through the registered filter, a repair, an upgrade over an older build, the silent
# uninstall leaving nothing but the stored settings; then the zip's install.cmd and uninstall.cmd
# through Wine's cmd, and failed registrations that must leave nothing behind. Also: folders chosen
# with /D=, the installed-programs entry's fields, the zip's scripts beside an installed copy and
# their wait for a key when Explorer starts them.
# usage: tests/package/test-packages.sh   (after scripts/package.sh; test.sh runs both)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

version=$(sed -n 's/^project(QTZUsMsk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
setup=$root/dist/QTZUsMsk-$version-setup.exe
zip=$root/dist/QTZUsMsk-$version-win.zip
stage=$root/build/package/installer
for needed in "$setup" "$zip" "$stage" build/win32/bin/list-filters.exe build/win64/bin/list-filters.exe \
  build/win64/bin/read-only-key.exe; do
  [ -e "$needed" ] || { echo "test-packages: $needed is missing; run scripts/package.sh and build both presets" >&2; exit 2; }
done

work=$(mktemp -d /tmp/qtz-packages.XXXXXX)
prefix=$work/prefix
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
# Stands for Explorer's command line in the zip's scripts: only the runs that mean it set it.
unset CMDCMDLINE
# No menu entries on the Linux side for the Start-menu shortcuts.
export WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv,winepulse.drv=d;winemenubuilder.exe=d"
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

failures=0
pass() { echo "ok    $*"; }
fail() { echo "FAIL  $*" >&2; failures=$((failures + 1)); }
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# Every Windows program under a time limit: a hung one fails the test instead of stalling CI.
wine32() { timeout 120 /usr/lib/wine/wine "$@"; }
wine64() { timeout 120 /usr/lib/wine/wine64 "$@"; }
wine_of() { if [ "$1" = 64 ]; then shift; wine64 "$@"; else shift; wine32 "$@"; fi; }
# Waits until every program and the server of the prefix have ended, so its registry is on disk.
settle() { timeout 60 wineserver -w; }

drive=$prefix/drive_c
win_work="Z:${work//\//\\}"
dir32="$drive/Program Files (x86)/Zoltware/QTZUsMsk"
dir64="$drive/Program Files/Zoltware/QTZUsMsk"
win_dir32='C:\Program Files (x86)\Zoltware\QTZUsMsk'
win_dir64='C:\Program Files\Zoltware\QTZUsMsk'
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/ZOLT Video Unsharp Mask Filter"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QTZUsMsk'
settings_key='HKLM\Software\Zoltware\DShow\Filters\UnsharpMask'
filter=EDF367C9-2217-4845-9D3F-E90C8A621966

echo "== a fresh 64-bit prefix"
timeout 120 /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
wine32 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
settle
cp build/win32/bin/list-filters.exe "$work/list-filters32.exe"
cp build/win64/bin/list-filters.exe "$work/list-filters64.exe"
cp build/win64/bin/read-only-key.exe "$work/read-only-key.exe"
tests/host/make-media.sh "$work/media" >/dev/null
ffmpeg -v error -i "$work/media/clip.avi" -f rawvideo -pix_fmt bgr24 "$work/clip.raw"

# The files of the prefix, except the temporary folders, one path a line.
files() { (cd "$drive" && find . \( -path './users/*/Temp' -o -path './windows/temp' \) -prune -o -print | sort); }
files >"$work/files.fresh"
temp_files() { (cd "$drive/users" && find . -path './*/Temp/*' | sort); }
temp_files >"$work/temp.fresh"

# Registry lines that name the filter, its maker, its classes or its category, except the stored
# settings (values of the settings key, in either view, and its parent keys) and, with "category",
# the maker's category when no filter is in it: regsvr32 /u leaves it, only the uninstaller goes
# further.
leftovers() {
  cat "$prefix/system.reg" "$prefix/user.reg" "$prefix/userdef.reg" | tr -d '\r' | awk -v category="${1:-}" '
    /^\[/ {
      section = tolower($0)
      sub(/\] [0-9]+$/, "]", section)
      settings = index(section, "zoltware\\\\dshow\\\\filters\\\\unsharpmask]") > 0
      parent = settings || index(section, "zoltware]") || index(section, "zoltware\\\\dshow]") ||
               index(section, "zoltware\\\\dshow\\\\filters]")
      if (category != "" && index(section, "8768b541") && !index(section, "edf367c9")) parent = 1
      if (!parent && section ~ /qtzusmsk|zoltware|zolt video|edf367c9|e776dce0|c3c237d5|8768b541/) print
      next
    }
    settings && /^"Version"/ { print section " " $0; next }
    !parent && tolower($0) ~ /qtzusmsk|zoltware|zolt video|edf367c9|e776dce0|c3c237d5|8768b541/ { print section " " $0 }
  '
}
nothing_left() {
  settle
  local left
  left=$(leftovers "$@")
  if [ -n "$left" ]; then
    echo "$left" | head -20 >&2
    return 1
  fi
}
# The uninstaller's temporary copy of itself is gone, and with it the deletion it scheduled.
no_temporary_copy() {
  temp_files | diff "$work/temp.fresh" - >&2 || return 1
  ! grep -q PendingFileRenameOperations "$prefix/system.reg" || { grep PendingFileRenameOperations "$prefix/system.reg" >&2; return 1; }
}
same_files_as_fresh() {
  files >"$work/files.now"
  diff "$work/files.fresh" "$work/files.now" >&2
}

# Both enumerators list the filter in both categories (or, with "none", in neither).
enumerators_find() {
  local want=$1 bits out
  for bits in 32 64; do
    out=$(wine_of $bits "$work/list-filters$bits.exe" | tr -d '\r')
    if [ "$want" = none ]; then
      if grep -qi "$filter" <<<"$out"; then echo "the $bits-bit enumerator still lists it" >&2; return 1; fi
      continue
    fi
    grep -qx "DirectShow-Filters {$filter} ZOLT Video Ushrap Mask Filter" <<<"$out" &&
      grep -qx "QVXP-Video-Processors {$filter} ZOLT Video Unsharp Mask Filter" <<<"$out" ||
      { echo "the $bits-bit enumerator lists: $(grep -i zolt <<<"$out")" >&2; return 1; }
  done
}

# zolt-sharpen of the given bitness and folder uses the registered DLL of its folder, and its frames
# are usm-sharpen's of the same folder.
sharpens_through_registered() {
  local bits=$1 dir=$2 windir=$3 list run
  list=$(wine_of "$bits" "$dir/zolt-sharpen.exe" --list | tr -d '\r')
  grep -q "registered: yes" <<<"$list" && grep -qF "DLL: $windir\\QTZUsMsk.dll" <<<"$list" ||
    { echo "$list" >&2; return 1; }
  rm -f "$work/sharp.avi" "$work/sharp.raw" "$work/expected.raw"
  run=$(wine_of "$bits" "$dir/zolt-sharpen.exe" --quiet --radius 3 --amount 200 --threshold 2 \
        "Z:$work/media/clip.avi" "Z:$work/sharp.avi" | tr -d '\r') || { echo "$run" >&2; return 1; }
  grep -q "(registered)" <<<"$run" || { echo "$run" >&2; return 1; }
  ffmpeg -v error -i "$work/sharp.avi" -f rawvideo -pix_fmt bgr24 "$work/sharp.raw"
  wine_of "$bits" "$dir/usm-sharpen.exe" --quiet --size 37x21 --radius 3 --amount 200 --threshold 2 \
    "Z:$work/clip.raw" "Z:$work/expected.raw"
  [ "$(stat -c %s "$work/sharp.raw")" = $((37 * 21 * 3 * 12)) ] || { echo "not 12 frames" >&2; return 1; }
  cmp -s "$work/clip.raw" "$work/sharp.raw" && { echo "the frames came through unsharpened" >&2; return 1; }
  cmp "$work/expected.raw" "$work/sharp.raw" >&2
}

# The installed-programs entry: in the 64-bit view only, once, with this version, for the 32-bit
# folder DIR32 and the 64-bit folder DIR64 (by default the suggested ones).
about_url='http://www.zoltware.com/adtk/zoltportal.asp?SrcOrigin=ZOLT%20Video%20Unsharp%20Mask%20Filter&Dest=/video-codec.htm'
one_entry() {
  local want=$1 win_dir32=${2:-$win_dir32} win_dir64=${3:-$win_dir64} entry
  entry=$(wine32 reg query "$uninstall_key" /reg:64 2>/dev/null | tr -d '\r') || { echo "no entry" >&2; return 1; }
  if wine32 reg query "$uninstall_key" /reg:32 >/dev/null 2>&1; then echo "a second entry in the 32-bit view" >&2; return 1; fi
  local expected line
  for expected in "DisplayName    REG_SZ    ZOLT Video Unsharp Mask Filter" "DisplayVersion    REG_SZ    $want" \
    "Publisher    REG_SZ    Zoltware" "DisplayIcon    REG_SZ    $win_dir32\\QTZUsMsk.dll,-5241" \
    "UninstallString    REG_SZ    \"$win_dir32\\uninstall.exe\"" \
    "QuietUninstallString    REG_SZ    \"$win_dir32\\uninstall.exe\" /S" \
    "InstallLocation    REG_SZ    $win_dir32" "Readme    REG_SZ    $win_dir32\\README.txt" \
    "URLInfoAbout    REG_SZ    $about_url"; do
    grep -qxF "    $expected" <<<"$entry" || { echo "entry lacks: $expected" >&2; echo "$entry" >&2; return 1; }
  done
  grep -qF "    Comments    REG_SZ    A DirectShow filter that sharpens video. 32-bit files in $win_dir32, 64-bit files in $win_dir64. Its stored settings (HKEY_LOCAL_MACHINE\\SOFTWARE\\Zoltware\\DShow\\Filters\\UnsharpMask) stay" <<<"$entry" ||
    { echo "entry's Comments: $(grep Comments <<<"$entry")" >&2; return 1; }
  # Offline, an address or a number to call says nothing.
  ! grep -qE "^    (HelpLink|HelpTelephone) " <<<"$entry" || { echo "entry has $(grep -E 'HelpLink|HelpTelephone' <<<"$entry")" >&2; return 1; }
  grep -q "EstimatedSize    REG_DWORD    0x" <<<"$entry" || { echo "no size" >&2; return 1; }
}

# The installed files are the staged ones and nothing else (DEVELOPER: with the include folder), in
# the folders DIR32 and DIR64 (by default the suggested ones; DIR64 may lie inside DIR32).
current_files() {
  local developer=${1:-} dir32=${2:-$dir32} dir64=${3:-$dir64} expected actual name
  expected=$( (cd "$stage/x86" && ls) | sed "s|^|$dir32/|"; (cd "$stage/x64" && ls) | sed "s|^|$dir64/|"
              echo "$dir32/README.txt"; echo "$dir32/LICENSE.txt"; echo "$dir32/uninstall.exe"
              [ -n "$developer" ] && (cd "$stage/include" && ls) | sed "s|^|$dir32/include/|"; true)
  actual=$(find "$dir32" "$dir64" -type f)
  diff <(sort -u <<<"$expected") <(sort -u <<<"$actual") >&2 || return 1
  for name in $(cd "$stage/x86" && ls); do cmp "$stage/x86/$name" "$dir32/$name" >&2 || return 1; done
  for name in $(cd "$stage/x64" && ls); do cmp "$stage/x64/$name" "$dir64/$name" >&2 || return 1; done
  cmp "$stage/README.txt" "$dir32/README.txt" >&2 && readme_shortcut "$dir32" && [ -f "$menu/Uninstall.lnk" ] &&
    settings_shortcut "$dir64"
}
# The Start menu's settings program is the one of the system's bitness (the prefix is 64-bit).
settings_shortcut() {
  local dir=$1 win_dir text
  win_dir="C:${dir#"$drive"}"
  win_dir=${win_dir//\//\\}
  text=$(strings -el "$menu/ZOLT Unsharp Mask Settings.lnk"; strings -a "$menu/ZOLT Unsharp Mask Settings.lnk")
  grep -qiF "$win_dir\\zolt-settings.exe" <<<"$text" ||
    { echo "ZOLT Unsharp Mask Settings.lnk: $text" >&2; return 1; }
}
# The Start menu's README opens in Notepad, whatever .txt files are associated with.
readme_shortcut() {
  local dir=$1 win_dir text
  win_dir="C:${dir#"$drive"}"
  win_dir=${win_dir//\//\\}
  text=$(strings -el "$menu/README.lnk"; strings -a "$menu/README.lnk")
  grep -qiF 'windows\notepad.exe' <<<"$text" && grep -qF "\"$win_dir\\README.txt\"" <<<"$text" ||
    { echo "README.lnk: $text" >&2; return 1; }
}
# The filter's InprocServer32 in the 32-bit and the 64-bit view names these DLLs ("" for none).
registered_as() {
  local want32=$1 want64=$2 bits want got
  for bits in 32 64; do
    if [ $bits = 32 ]; then want=$want32; else want=$want64; fi
    got=$(wine32 reg query "HKCR\\CLSID\\{$filter}\\InprocServer32" /ve /reg:$bits 2>/dev/null | tr -d '\r' |
          sed -n 's/^    (Default)    REG_SZ    //p')
    [ "$got" = "$want" ] || { echo "the $bits-bit registration names \"$got\", not \"$want\"" >&2; return 1; }
  done
}

# Nothing of the installation is left, in the suggested folders and in those given.
gone() {
  local path
  for path in "$dir32" "$dir64" "$menu" "$drive/Program Files (x86)/Zoltware" "$drive/Program Files/Zoltware" "$@"; do
    [ ! -e "$path" ] || { echo "left: $path" >&2; return 1; }
  done
}

run_installer() { wine32 "$@" /S; }
uninstall() { wine32 "$win_dir32\\uninstall.exe" /S && settle; }
uninstall_from() { wine32 "$1\\uninstall.exe" /S && settle; }
# NSIS takes /D= only unquoted and last on the command line, which Wine's quoting of an argument
# with spaces would break: a batch file holds the command line as a user types it.
install_into() {
  printf '@"%s" /S /D=%s\r\n' "Z:${setup//\//\\}" "$1" >"$work/install-into.cmd"
  wine32 cmd /c "$win_work\\install-into.cmd"
}

echo "== the installer, silently"
check "the installer ends with 0 and says so in its log" run_installer "$setup" "/LOG=$win_work\\install.log"
check "the log" grep -qF "ZOLT Video Unsharp Mask Filter $version is installed in $win_dir32." "$work/install.log"
check "32- and 64-bit files in their Program Files, a Start-menu folder" current_files
check "the installed-programs entry" one_entry "$version"
check "both device enumerators find the filter in both categories" enumerators_find both
check "32-bit zolt-sharpen sharpens through the registered 32-bit DLL, exact frames" \
  sharpens_through_registered 32 "$dir32" "$win_dir32"
check "64-bit zolt-sharpen sharpens through the registered 64-bit DLL, exact frames" \
  sharpens_through_registered 64 "$dir64" "$win_dir64"

echo "== the same version again, with the developer files"
check "a repeat install ends with 0" wine32 "$setup" /S /DEVELOPER
check "one entry" one_entry "$version"
check "the current files, with include/" current_files developer
check "still registered" enumerators_find both

echo "== uninstall"
check "the uninstaller ends with 0" uninstall
check "no file or folder of it" gone
check "no class key, category entry or installed-programs entry" nothing_left
check "the file tree is the fresh prefix's" same_files_as_fresh
check "no temporary copy of the uninstaller, nothing scheduled for a restart" no_temporary_copy
check "neither enumerator finds the filter" enumerators_find none

echo "== folders of the user's choice, with /D="
chosen32="$drive/Program Files (x86)/Zoltware/Sharpen Test"
chosen64="$drive/Program Files/Zoltware/Sharpen Test"
win_chosen32='C:\Program Files (x86)\Zoltware\Sharpen Test'
win_chosen64='C:\Program Files\Zoltware\Sharpen Test'
check "/D= under Program Files (x86) ends with 0" install_into "$win_chosen32"
check "the 32-bit files there, the 64-bit ones at the same path under Program Files" \
  current_files "" "$chosen32" "$chosen64"
check "each DLL registered from its folder" registered_as "$win_chosen32\\QTZUsMsk.dll" "$win_chosen64\\QTZUsMsk.dll"
check "the entry names both folders" one_entry "$version" "$win_chosen32" "$win_chosen64"
check "a repair without /D= ends with 0" run_installer "$setup"
check "and stays in the chosen folders" current_files "" "$chosen32" "$chosen64"
check "the uninstaller of the chosen folder ends with 0" uninstall_from "$win_chosen32"
check "no file or folder of it" gone "$chosen32" "$chosen64"
own="$drive/Filters/QTZ Sharpen"
win_own='C:\Filters\QTZ Sharpen'
check "/D= outside Program Files ends with 0" install_into "$win_own"
check "the 64-bit files in its x64 folder" current_files "" "$own" "$own/x64"
check "each DLL registered from its folder" registered_as "$win_own\\QTZUsMsk.dll" "$win_own\\x64\\QTZUsMsk.dll"
check "the entry names both folders" one_entry "$version" "$win_own" "$win_own\\x64"
check "64-bit zolt-sharpen sharpens through the DLL registered from the x64 folder" \
  sharpens_through_registered 64 "$own/x64" "$win_own\\x64"
check "the uninstaller of that folder ends with 0" uninstall_from "$win_own"
check "no file or folder of it" gone "$own"
check "the folder that held it, the user's, stays" test -d "$drive/Filters"
rmdir "$drive/Filters"
check "nothing of it in the registry" nothing_left
check "the file tree is the fresh prefix's" same_files_as_fresh

echo "== an upgrade over an older build"
old=$work/old-stage
cp -r "$stage" "$old"
echo "a file that only the older build had" >"$old/x86/obsolete.txt"
echo "a file that only the older build had" >"$old/x64/obsolete.txt"
packaging/make-installer.sh "$old" 0.9.0 "$work/QTZUsMsk-0.9.0-setup.exe"
check "the older build installs" run_installer "$work/QTZUsMsk-0.9.0-setup.exe"
check "its entry says 0.9.0" one_entry 0.9.0
check "the current version installs over it" run_installer "$setup"
check "one entry, of the current version" one_entry "$version"
check "the current files only: the older build's own are gone" current_files
settled_current_files() { settle && current_files; }
check "and still so once every program of the prefix has ended" settled_current_files
check "registered" enumerators_find both

echo "== stored settings outlive the uninstaller"
check "64-bit zolt-sharpen --save stores settings" wine64 "$dir64/zolt-sharpen.exe" --save --radius 4 --amount 120
check "the uninstaller ends with 0" uninstall
check "no file or folder of it" gone
check "nothing else of it in the registry" nothing_left
stored_settings() {
  local values
  values=$(wine32 reg query "$settings_key" /reg:64 | tr -d '\r')
  grep -q "Radius    REG_DWORD    0x4" <<<"$values" && grep -q "Unsharp Mask    REG_DWORD    0x78" <<<"$values" &&
    ! grep -q Version <<<"$values" || { echo "$values" >&2; return 1; }
  ! wine32 reg query "$settings_key" /reg:32 >/dev/null 2>&1 || { echo "an empty 32-bit settings key" >&2; return 1; }
}
check "the stored settings stay, the registration's Version goes" stored_settings
check "no temporary copy of the uninstaller" no_temporary_copy
wine32 reg delete 'HKLM\Software\Zoltware' /reg:64 /f >/dev/null 2>&1 || true
check "the file tree is the fresh prefix's" same_files_as_fresh

echo "== the zip, through Wine's cmd"
portable="$drive/Filters (portable)"
mkdir -p "$portable"
unzip -q "$zip" -d "$portable"
zipdir="$portable/QTZUsMsk-$version-win"
win_zipdir="C:\\Filters (portable)\\QTZUsMsk-$version-win"
check "the zip holds x86/, x64/, include/, the scripts, LICENSE.txt and README.txt" \
  test -f "$zipdir/x86/QTZUsMsk.dll" -a -f "$zipdir/x64/QTZUsMsk.dll" -a -f "$zipdir/x86/zolt-sharpen.exe" \
  -a -f "$zipdir/x86/zolt-settings.exe" -a -f "$zipdir/x64/zolt-settings.exe" -a -f "$zipdir/x64/usm-sharpen.exe" -a -f "$zipdir/include/QTZUsMsk.h" -a -f "$zipdir/include/QTZUsMsk_i.c" \
  -a -f "$zipdir/include/QTZUsMsk.idl" -a -f "$zipdir/include/QTZUsMsk.tlb" -a -f "$zipdir/install.cmd" \
  -a -f "$zipdir/uninstall.cmd" -a -f "$zipdir/LICENSE.txt" -a -f "$zipdir/README.txt"
# After the title block a paragraph is one line, which the licence box and Notepad wrap.
licence_in_paragraphs() {
  tr -d '\r' <"$zipdir/LICENSE.txt" | awk '
    /^$/ { blocks++; lines = 0; next }
    { lines++ }
    blocks > 0 && lines > 1 { print "LICENSE.txt line " NR " breaks a paragraph: " $0; broken = 1 }
    END { exit broken || blocks < 3 }' >&2
}
check "the licence's paragraphs have no line breaks" licence_in_paragraphs
check "SHA256SUMS matches both artefacts" bash -c "cd '$root/dist' && sha256sum --quiet -c SHA256SUMS"
# Wine's account may write every machine key; a key that it may not write stands for an account
# without administrator rights.
refused_without_rights() {
  local script err status check_key='SOFTWARE\Classes\QTZUsMsk.RightsCheck'
  wine64 "$work/read-only-key.exe" "$check_key" || return 1
  for script in install.cmd uninstall.cmd; do
    # A Wine process that could not start under load ends at once, silent, with status 1: one
    # more try tells that from a script that answered.
    for attempt in 1 2; do
      status=0
      err=$(cd "$zipdir" && timeout 120 /usr/lib/wine/wine64 cmd /c $script 2>&1 >/dev/null) || status=$?
      [ "$status" = 1 ] && [ -z "$err" ] || break
    done
    [ "$status" = 5 ] && grep -qF "This needs administrator rights" <<<"$err" ||
      { echo "$script: exit $status: $err" >&2; wine64 "$work/read-only-key.exe" --remove "$check_key"; return 1; }
  done
  wine64 "$work/read-only-key.exe" --remove "$check_key"
}
check "without administrator rights install.cmd and uninstall.cmd say so" refused_without_rights

# The zip's scripts as Explorer starts them, cmd /c ""<full path>" ": Wine 8's cmd leaves
# %CMDCMDLINE% empty, so a variable of that name carries the line (as Windows lets it). Standard
# input is a pipe that stays open and says nothing until a key is sent.
start_script() {
  local how=$1 script=$2 line
  shift 2
  line="C:\\windows\\system32\\cmd.exe /c \"\"$win_zipdir\\$script\" $*\""
  rm -f "$work/keys" "$work/script.out"
  mkfifo "$work/keys"
  exec 9<>"$work/keys"
  if [ "$how" = explorer ]; then
    (cd "$zipdir" && CMDCMDLINE=$line exec timeout 60 /usr/lib/wine/wine64 cmd /c "$script" "$@" <"$work/keys" >"$work/script.out" 2>&1) &
  else
    (cd "$zipdir" && exec timeout 60 /usr/lib/wine/wine64 cmd /c "$script" "$@" <"$work/keys" >"$work/script.out" 2>&1) &
  fi
  script_pid=$!
}
# Started from Explorer, SCRIPT says it waits, is still running a moment later, and ends with
# STATUS after a key.
waits_for_key() {
  local want=$1 status=0 i
  shift
  start_script explorer "$@"
  for i in $(seq 120); do
    grep -q "Press any key to close this window." "$work/script.out" && break
    kill -0 "$script_pid" 2>/dev/null || break
    sleep 0.5
  done
  sleep 1
  if ! kill -0 "$script_pid" 2>/dev/null; then
    wait "$script_pid" || true
    exec 9>&-
    echo "$1 ended without waiting for a key: $(cat "$work/script.out")" >&2
    return 1
  fi
  echo >&9
  wait "$script_pid" || status=$?
  exec 9>&-
  [ "$status" = "$want" ] || { echo "$1: exit $status: $(cat "$work/script.out")" >&2; return 1; }
}
# Started from Explorer or a prompt (HOW), SCRIPT ends by itself with STATUS, and says it waits for nothing.
never_waits() {
  local want=$1 status=0
  shift
  start_script "$@"
  wait "$script_pid" || status=$?
  exec 9>&-
  [ "$status" = "$want" ] && ! grep -q "Press any key" "$work/script.out" ||
    { echo "$2: exit $status: $(cat "$work/script.out")" >&2; return 1; }
}
rights_refusal_waits() {
  local check_key='SOFTWARE\Classes\QTZUsMsk.RightsCheck' result=0
  wine64 "$work/read-only-key.exe" "$check_key" || return 1
  waits_for_key 5 install.cmd && grep -qF "This needs administrator rights" "$work/script.out" || result=1
  wine64 "$work/read-only-key.exe" --remove "$check_key"
  return $result
}
check "started from Explorer, the refusal without rights waits for a key before the window closes" rights_refusal_waits
check "and nothing is registered" enumerators_find none
# The 32-bit cmd reaches the 64-bit regsvr32 through Sysnative, the 64-bit cmd directly.
check "install.cmd in a 32-bit cmd ends with 0" bash -c "cd '$zipdir' && timeout 120 /usr/lib/wine/wine cmd /c install.cmd >/dev/null"
check "both enumerators find the filter" enumerators_find both
check "32-bit zolt-sharpen of the zip through its registered DLL" sharpens_through_registered 32 "$zipdir/x86" "$win_zipdir\\x86"
check "64-bit zolt-sharpen of the zip through its registered DLL" sharpens_through_registered 64 "$zipdir/x64" "$win_zipdir\\x64"
check "uninstall.cmd in a 64-bit cmd ends with 0" bash -c "cd '$zipdir' && timeout 120 /usr/lib/wine/wine64 cmd /c uninstall.cmd >/dev/null"
check "nothing of it left in the registry but the empty category" nothing_left category

echo "== the zip's scripts as Explorer starts them"
check "install.cmd registers and waits for a key" waits_for_key 0 install.cmd
check "registered from the zip" registered_as "$win_zipdir\\x86\\QTZUsMsk.dll" "$win_zipdir\\x64\\QTZUsMsk.dll"
check "uninstall.cmd /quiet ends without waiting" never_waits 0 explorer uninstall.cmd /quiet
check "and leaves nothing registered" nothing_left category
unknown_option() {
  never_waits 1 prompt install.cmd /force &&
    grep -qF "install.cmd: unknown option /force; the only option is /quiet." "$work/script.out"
}
check "from a prompt, install.cmd refuses an unknown option, without waiting" unknown_option
check "and registers nothing" nothing_left category

echo "== the zip beside an installed copy"
check "the installer ends with 0" run_installer "$setup"
# install.cmd refuses, exit status 2, naming the DLL of BITS that another copy registered.
zip_refuses() {
  local err status=0
  err=$(cd "$zipdir" && timeout 120 /usr/lib/wine/wine64 cmd /c install.cmd 2>&1 >/dev/null) || status=$?
  [ "$status" = 2 ] && grep -qF "The filter's $1-bit registration belongs to another copy: $2" <<<"$err" ||
    { echo "exit $status: $err" >&2; return 1; }
}
check "install.cmd refuses and names the installed 32-bit DLL" zip_refuses 32 "$win_dir32\\QTZUsMsk.dll"
check "and leaves both registrations as they were" registered_as "$win_dir32\\QTZUsMsk.dll" "$win_dir64\\QTZUsMsk.dll"
zip_leaves() {
  local out status=0 bits dir
  out=$(cd "$zipdir" && timeout 120 /usr/lib/wine/wine64 cmd /c uninstall.cmd 2>&1) || status=$?
  [ "$status" = 0 ] || { echo "exit $status: $out" >&2; return 1; }
  for bits in 32 64; do
    if [ $bits = 32 ]; then dir=$win_dir32; else dir=$win_dir64; fi
    grep -qF "The filter's $bits-bit registration belongs to another copy, $dir\\QTZUsMsk.dll: it stays as it is." <<<"$out" ||
      { echo "$out" >&2; return 1; }
  done
}
check "uninstall.cmd of the zip says the registrations are another copy's" zip_leaves
check "and leaves them as they were" registered_as "$win_dir32\\QTZUsMsk.dll" "$win_dir64\\QTZUsMsk.dll"
check "both enumerators still find the filter" enumerators_find both
wine32 regsvr32 /u /s "$win_dir32\\QTZUsMsk.dll"
check "with only the 64-bit registration another copy's, install.cmd refuses and names it" \
  zip_refuses 64 "$win_dir64\\QTZUsMsk.dll"
check "and registers nothing, not even the 32-bit DLL" registered_as "" "$win_dir64\\QTZUsMsk.dll"
check "the installed copy's uninstaller ends with 0" uninstall
check "nothing of either left in the registry" nothing_left
elsewhere="$portable/elsewhere"
cp -r "$zipdir" "$elsewhere"
check "a copy in another folder registers" bash -c "cd '$elsewhere' && timeout 120 /usr/lib/wine/wine64 cmd /c install.cmd >/dev/null"
rm -rf "$elsewhere"
takes_over_gone() {
  local out status=0
  out=$(cd "$zipdir" && timeout 120 /usr/lib/wine/wine64 cmd /c install.cmd 2>&1) || status=$?
  [ "$status" = 0 ] && grep -qF "The 64-bit registration names C:\\Filters (portable)\\elsewhere\\x64\\QTZUsMsk.dll, which is gone" <<<"$out" ||
    { echo "exit $status: $out" >&2; return 1; }
}
check "install.cmd takes over a registration whose DLL is gone, and says so" takes_over_gone
check "registered from the zip" registered_as "$win_zipdir\\x86\\QTZUsMsk.dll" "$win_zipdir\\x64\\QTZUsMsk.dll"
check "uninstall.cmd ends with 0" bash -c "cd '$zipdir' && timeout 120 /usr/lib/wine/wine64 cmd /c uninstall.cmd >/dev/null"
check "and leaves nothing but the empty category" nothing_left category

echo "== registrations that fail leave nothing behind"
broken="$portable/broken"
cp -r "$zipdir" "$broken"
echo "not a DLL" >"$broken/x64/QTZUsMsk.dll"
zip_failure() {
  local err status=0
  err=$(cd "$broken" && timeout 120 /usr/lib/wine/wine64 cmd /c install.cmd 2>&1 >/dev/null) || status=$?
  [ "$status" != 0 ] && grep -qF 'Filters (portable)\broken\x64\QTZUsMsk.dll failed: the DLL cannot be loaded' <<<"$err" ||
    { echo "exit $status: $err" >&2; return 1; }
}
check "install.cmd names the DLL that does not load and fails" zip_failure
check "and leaves nothing registered" nothing_left category
rm -rf "$portable"
cp -r "$stage" "$work/broken-stage"
echo "not a DLL" >"$work/broken-stage/x64/QTZUsMsk.dll"
packaging/make-installer.sh "$work/broken-stage" "$version" "$work/broken-setup.exe"
installer_failure() {
  local status=0
  wine32 "$work/broken-setup.exe" /S "/LOG=$win_work\\setup.log" || status=$?
  [ "$status" != 0 ] && tr -d '\r' <"$work/setup.log" | grep -qxF \
    "Registering $win_dir64\QTZUsMsk.dll failed: the DLL cannot be loaded (regsvr32 exit code 3). The installation is undone." ||
    { echo "exit $status, log: $(cat "$work/setup.log" 2>&1)" >&2; return 1; }
}
check "an installer whose 64-bit DLL does not load fails and says which DLL and why" installer_failure
check "and leaves no file or folder" gone
check "and nothing in the registry" nothing_left
check "the file tree is the fresh prefix's" same_files_as_fresh

if [ "$failures" -ne 0 ]; then
  echo "test-packages: $failures checks failed" >&2
  exit 1
fi
echo "test-packages: all checks passed"
