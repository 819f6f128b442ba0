#!/usr/bin/env bash
# The Windows installer under Wine, in a Wine prefix of its own made afresh in WORK:
# - a silent install into the default folder and one into a folder with spaces and Turkish letters;
#   the program there answers --version; the shortcut and the uninstall entry are there;
# - a second install replaces the program's files and keeps the configuration and the operator's own
#   files;
# - installing or uninstalling while the program runs from its folder, while a copy of it runs from
#   elsewhere (only its mark tells) or while another process holds its file open (no mark) is refused
#   with exit code 3 and changes nothing;
# - a silent uninstall removes the program, its scripts, the shortcut and the entry, and keeps the
#   configuration folders and the operator's files.
# Usage: installer-test.sh SETUP HELPER VERSION WORK WINE WINESERVER (InstallerTests.cmake)
set -uo pipefail
if [ $# -ne 6 ]; then
  echo "usage: $0 SETUP HELPER VERSION WORK WINE WINESERVER" >&2
  exit 2
fi
setup=$1 helper=$2 version=$3 work=$4 wine=$5 wineserver=$6
scripts_dir=$(cd "$(dirname "$0")/../../sql" && pwd)

# Wine hands arguments and paths to Windows in the locale's encoding.
export LC_ALL=C.UTF-8
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko prompts, and no menu entries on this computer's desktop for the shortcut.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# The system's own folders, not ones a caller moved.
unset PROGRAMDATA APPDATA KELVO_LOCK_DIR

drive_c=$WINEPREFIX/drive_c
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KelvoGeriYukleme'
shortcut="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kelvo Geri Yukleme.lnk"
default_win='C:\Program Files\Kelvo Geri Yukleme'
turkish_win='C:\Program Files\Kelvo Geri Yukleme Dener ÇĞİÖŞÜ çğıöşü'
exit_in_use=3

passed=0
failed=0
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what" >&2
  fi
}

background=()
stop_all() {
  local pid
  for pid in "${background[@]}"; do kill "$pid" 2>/dev/null; done
  "$wineserver" -k 2>/dev/null
}
trap stop_all EXIT

# A Windows path as this computer sees it (drive C only).
unix_path() {
  local path=${1#C:\\}
  echo "$drive_c/${path//\\//}"
}

# Runs a Windows program; its exit code.
win() { "$wine" "$@"; }

# NSIS takes "/D=folder" and "_?=folder" only unquoted, and Wine quotes an argument that has spaces:
# the option goes as words (in $words), which Wine joins with single spaces.
words=()
as_words() { read -ra words <<<"$1"; }

# Waits until every process of the prefix has ended: an uninstaller started without _?= copies itself
# to TEMP and returns at once, the copy doing the work.
settle() { "$wineserver" -w; }

# Values of the uninstall entry as "name=value" lines ("reg export" writes UTF-16), empty when absent.
entry() {
  rm -f "$drive_c/entry.reg"
  win reg export "$key" 'C:\entry.reg' /y >/dev/null 2>&1 || return 0
  iconv -f UTF-16 -t UTF-8 "$drive_c/entry.reg" | tr -d '\r' | sed -n 's/^"\([^"]*\)"=/\1=/p'
}

# What an install put in FOLDER (files, their content and change time), the entry and the shortcut.
state() {
  local folder=$1
  (cd "$folder" && find . -path ./config -prune -o -type f -printf '%p %C@ ' -exec md5sum {} \; | sort)
  entry
  ls -l --time-style=+%s.%N "$shortcut" 2>&1
}

# The installed files of FOLDER are the program, the .ps1 scripts as the sources have them and the
# uninstaller, and nothing else.
installed_files_complete() {
  local folder=$1 script
  [ "$(cd "$folder/sql" && ls)" = "$(cd "$scripts_dir" && printf '%s\n' *.ps1)" ] || return 1
  for script in "$scripts_dir"/*.ps1; do
    cmp -s "$script" "$folder/sql/$(basename "$script")" || return 1
  done
  [ -f "$folder/kelvo-restore.exe" ] && [ -f "$folder/uninstall.exe" ]
}

answers_version() {
  local out rc=0
  out=$(win "$1/kelvo-restore.exe" --version 2>&1) || rc=$?
  [ "$rc" -eq 0 ] && [ "$(echo "$out" | tr -d '\r')" = "kelvo-restore $version" ]
}

# Registry strings as "reg export" writes them: backslashes doubled, in quotes.
reg_text() {
  local text=${1//\\/\\\\}
  echo "\"${text//\"/\\\"}\""
}

entry_complete() {
  local folder=$1 values size
  values=$(entry)
  local expected=(
    "DisplayName=$(reg_text 'Kelvo Geri Yukleme')"
    "DisplayVersion=$(reg_text "$version")"
    "Publisher=$(reg_text Korvessa)"
    "InstallLocation=$(reg_text "$folder")"
    "UninstallString=$(reg_text "\"$folder\\uninstall.exe\"")"
    "QuietUninstallString=$(reg_text "\"$folder\\uninstall.exe\" /S")"
    "NoModify=dword:00000001"
    "NoRepair=dword:00000001"
  )
  local line
  for line in "${expected[@]}"; do
    grep -qxF "$line" <<<"$values" || { echo "entry lacks $line in:" >&2; echo "$values" >&2; return 1; }
  done
  # In KiB, at least the program's own size.
  size=$(sed -n 's/^EstimatedSize=dword://p' <<<"$values")
  [ -n "$size" ] && [ $((16#$size)) -ge $(($(stat -c %s "$(unix_path "$folder")/kelvo-restore.exe") / 1024)) ]
}

shortcut_to() { [ -f "$shortcut" ] && grep -qa "kelvo-restore.exe" "$shortcut"; }
no_shortcut() { [ ! -e "$shortcut" ]; }
no_entry() { [ -z "$(entry)" ]; }

# Starts a Windows program in the background with its standard input open until stop_input; its
# standard output goes to $work/out.
input_fd=""
start_held() {
  rm -f "$work/input" "$work/out"
  mkfifo "$work/input"
  win "$@" <"$work/input" >"$work/out" 2>&1 &
  background+=($!)
  exec {input_fd}>"$work/input"
}
stop_input() {
  exec {input_fd}>&-
  wait "${background[-1]}"
  unset 'background[-1]'
}

# Installing and uninstalling FOLDER are both refused and change nothing.
refused_and_unchanged() {
  local folder=$1 unix before rc_setup=0 rc_uninstall=0
  unix=$(unix_path "$folder")
  before=$(state "$unix")
  win "$setup" /S || rc_setup=$?
  as_words "_?=$folder"
  win "$unix/uninstall.exe" /S "${words[@]}" || rc_uninstall=$?
  if [ "$rc_setup" -ne "$exit_in_use" ] || [ "$rc_uninstall" -ne "$exit_in_use" ]; then
    echo "install exit $rc_setup, uninstall exit $rc_uninstall (expected $exit_in_use)" >&2
    return 1
  fi
  [ "$(state "$unix")" = "$before" ]
}

rm -rf "$work"
mkdir -p "$work"
win wineboot -i >/dev/null 2>&1
settle

# --- A folder with spaces and Turkish letters, then removed without a trace ---
turkish=$(unix_path "$turkish_win")
rc=0
as_words "/D=$turkish_win"
win "$setup" /S "${words[@]}" || rc=$?
check "install into a folder with Turkish letters ends with 0 (was $rc)" [ "$rc" -eq 0 ]
check "the program and its scripts are in $turkish" installed_files_complete "$turkish"
check "the program there answers --version" answers_version "$turkish"
check "the uninstall entry names that folder" entry_complete "$turkish_win"
check "the Start-menu shortcut is there" shortcut_to
win "$turkish/uninstall.exe" /S
settle
check "uninstalling leaves no folder" [ ! -e "$turkish" ]
check "uninstalling removes the entry" no_entry
check "uninstalling removes the shortcut" no_shortcut

# --- The default folder ---
default=$(unix_path "$default_win")
rc=0
win "$setup" /S || rc=$?
check "install into the default folder ends with 0 (was $rc)" [ "$rc" -eq 0 ]
check "the program and its scripts are in $default" installed_files_complete "$default"
check "the program there answers --version" answers_version "$default"
check "the uninstall entry names the default folder" entry_complete "$default_win"
check "the Start-menu shortcut is there" shortcut_to

# The configuration of the machine, of the user and beside the program, and a file of the operator's.
appdata=$(unix_path "$(win cmd /c echo %APPDATA% | tr -d '\r')")
configs=("$drive_c/ProgramData/Korvessa/config.ini" "$appdata/Korvessa/config.ini" "$default/config/config.ini")
for file in "${configs[@]}"; do
  mkdir -p "$(dirname "$file")"
  printf '[Genel]\nKaynak=%s\n' "$file" >"$file"
done
echo "operatorun notu" >"$default/notlar.txt"
configuration_kept() {
  local file
  for file in "${configs[@]}"; do
    [ "$(cat "$file" 2>/dev/null)" = "$(printf '[Genel]\nKaynak=%s' "$file")" ] || { echo "lost: $file" >&2; return 1; }
  done
  [ "$(cat "$default/notlar.txt" 2>/dev/null)" = "operatorun notu" ] || { echo "lost: notlar.txt" >&2; return 1; }
}

# --- A second install over the first: the program's files again, everything else kept ---
echo "eski" >"$default/sql/ScriptCommon.ps1"
rm "$default/sql/BackupFirebird.ps1"
rc=0
win "$setup" /S || rc=$?
check "the second install ends with 0 (was $rc)" [ "$rc" -eq 0 ]
check "the second install puts back the program's files" installed_files_complete "$default"
check "the second install keeps the configuration and the operator's file" configuration_kept
check "the entry still names the default folder" entry_complete "$default_win"

# --- While the program runs, or its file is held, nothing is installed or removed ---
# The drill waits for its password on standard input: the program stays up until that input ends.
start_held "$default/kelvo-restore.exe" --drill --login denetim --password-stdin
check "the running program leaves its mark" win "$helper" --wait-for-mark 120
check "while the installed program runs" refused_and_unchanged "$default_win"
stop_input

elsewhere="$drive_c/Kelvo Kopya"
mkdir -p "$elsewhere"
cp "$default/kelvo-restore.exe" "$elsewhere/"
start_held "$elsewhere/kelvo-restore.exe" --drill --login denetim --password-stdin
check "the copy leaves its mark" win "$helper" --wait-for-mark 120
check "while a copy of the program runs from another folder" refused_and_unchanged "$default_win"
stop_input

check "no program is left running" [ "$(win "$helper" --wait-for-mark 0; echo $?)" = 1 ]
start_held "$helper" --hold "$default_win\\kelvo-restore.exe"
for _ in $(seq 600); do grep -q ready "$work/out" 2>/dev/null && break; sleep 0.1; done
check "the helper holds the program file" grep -q ready "$work/out"
check "while another process holds the program file open" refused_and_unchanged "$default_win"
stop_input

# --- Uninstalling as Windows does (QuietUninstallString), waiting for the copy in TEMP ---
win "$default/uninstall.exe" /S
settle
check "uninstalling removes the program, its scripts and the uninstaller" \
  [ ! -e "$default/kelvo-restore.exe" -a ! -e "$default/sql" -a ! -e "$default/uninstall.exe" ]
check "uninstalling keeps only the configuration and the operator's file in the folder" \
  [ "$(cd "$default" && ls)" = "$(printf 'config\nnotlar.txt')" ]
check "uninstalling keeps the configuration folders" configuration_kept
check "uninstalling removes the entry" no_entry
check "uninstalling removes the shortcut" no_shortcut

echo "installer: $passed passed, $failed failed"
if [ "$failed" -eq 0 ]; then
  "$wineserver" -k 2>/dev/null
  rm -rf "$WINEPREFIX"
fi
[ "$failed" -eq 0 ]
