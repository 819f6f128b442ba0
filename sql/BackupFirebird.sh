#!/bin/sh
# Kelvo: Firebird restore through gbak.
#   BackupFirebird.sh -Mode restore|prove -ConfigPath FILE -PayloadPath FILE -ResultPath FILE
# The config file holds "server", "port", "userName", "password", "gbackPath", "backupOutputDir"; the
# payload holds "backupFilePath", "targetDatabasePath", "overwriteExisting". Whatever happens, the
# result file ends up holding {"success": true|false, "message": "..."}. Nothing is ever asked.
#
# Mode prove (the restore drill) takes "backupFilePath" and "scratchFolder" (a folder the server may
# write) and never touches any other database: the backup is restored into a scratch database in
# that folder, proven as below, every user table counted, and the scratch database removed however
# the script ends. A proven backup answers with "tables": [{"name": ..., "rows": N}, ...].
#
# gbak never writes over the target. The backup is restored into a scratch database beside it, and
# that one counts only when gbak ended well without reporting skipped data and gfix's full
# validation found nothing. On this machine it then takes the target's place by renames (the old
# database is shut for new connections first, so nobody is cut off, and put back if a rename
# fails). Where the folder cannot be renamed in (another host, or a folder only the server may
# write), the proven scratch database is dropped and the backup restored once more, into the target.
# shellcheck disable=SC2317 # the tick functions and cleanup are called indirectly (watch_run, the EXIT trap)
set -u
umask 077

ScriptTitle="Firebird scripti"
ScriptTitleForJq="Firebird scripti"
case $0 in */*) ScriptDir=${0%/*} ;; *) ScriptDir=. ;; esac
# shellcheck source=ScriptCommon.sh
. "$ScriptDir/ScriptCommon.sh"

[ "$Mode" = restore ] || [ "$Mode" = prove ] || fail "Bilinmeyen islem: $Mode"
Server='' Port='' UserName='' Password='' Gbak='' Backup='' Target='' Overwrite='' ScratchFolder=''
read_json "$ConfigPath" '@sh "Server=\(s("server")) Port=\(s("port")) UserName=\(s("userName")) Password=\(s("password")) Gbak=\(s("gbackPath"))"' ||
  fail "Firebird baglanti bilgileri okunamadi: $ConfigPath"
read_json "$PayloadPath" '@sh "Backup=\(s("backupFilePath")) Target=\(s("targetDatabasePath")) Overwrite=\(b("overwriteExisting")) ScratchFolder=\(s("scratchFolder"))"' ||
  fail "Geri yukleme bilgileri okunamadi: $PayloadPath"
if [ "$Mode" = prove ]; then
  # Only the scratch folder is named: the target is a name in it that is never made.
  [ -n "$ScratchFolder" ] || fail "Gecici klasor belirtilmedi."
  Target=${ScratchFolder%[\\/]}/kelvo-drill.fdb Overwrite=0
fi

[ -n "$Backup" ] || fail "Yedek dosyasi belirtilmedi."
[ -f "$Backup" ] || fail "Yedek dosyasi bulunamadi: $Backup"
# Absolute, so that a file named like a switch ("-rep.fbk") stays a file name for gbak.
case $Backup in /*) ;; *) Backup=$PWD/$Backup ;; esac
[ -n "$Target" ] || fail "Hedef veritabani yolu belirtilmedi."
case $Target in *[[:cntrl:]]*) fail "Hedef veritabani yolu gecersiz karakter iceriyor." ;; esac
case $Server in '') Server=localhost ;; -* | *[[:cntrl:]]* | *:*) fail "Gecersiz Firebird sunucu adi: $Server" ;; esac
case $Port in '' | *[!0-9]*) Port=0 ;; esac

# The scratch database lies beside the target, so the target's folder must be named (the server may
# run on Windows: either separator ends it).
TargetName=${Target##*[\\/]}
TargetDir=${Target%"$TargetName"}
if [ -z "$TargetDir" ] || [ -z "$TargetName" ]; then
  fail "Hedef veritabani icin klasoru ile birlikte tam bir dosya yolu gerekli: $Target"
fi

# On this machine's server the target can be checked before gbak runs; elsewhere the server judges.
Local=0
case $Server in
  localhost | 127.* | "$(uname -n)")
    case $Target in
      /*)
        Local=1
        [ -d "${Target%/*}/" ] || fail "Hedef klasor bulunamadi: ${Target%/*}"
        if [ -e "$Target" ] && [ "$Overwrite" != 1 ]; then
          fail "Hedef veritabani zaten var: $Target. Uzerine yazmak icin \"Mevcut veritabanlarinin uzerine yaz\" secenegini isaretleyin."
        fi ;;
    esac ;;
esac
# Renaming needs the right to write the folder; without it the server does all the work.
Renames=0
[ "$Local" = 1 ] && [ -w "${Target%/*}/" ] && Renames=1

if [ -n "$Gbak" ]; then
  [ -d "$Gbak" ] && Gbak=${Gbak%/}/gbak
  if [ ! -x "$Gbak" ] || [ -d "$Gbak" ]; then fail "gbak bulunamadi: $Gbak"; fi
  Tools=${Gbak%/*}
  Gfix=$Tools/gfix
  Isql=$Tools/isql-fb
  [ -x "$Isql" ] || Isql=$Tools/isql
else
  Gbak=$(command -v gbak 2>/dev/null)
  [ -n "$Gbak" ] || fail "gbak bulunamadi. Firebird araclari (firebird3.0-utils) kurulu olmali."
  Gfix=$(command -v gfix 2>/dev/null)
  Isql=$(command -v isql-fb 2>/dev/null || command -v isql 2>/dev/null)
fi
if [ -z "$Gfix" ] || [ ! -x "$Gfix" ]; then
  fail "gfix bulunamadi. Geri yuklenen veritabani onunla dogrulanir; Firebird araclari kurulu olmali."
fi
if { [ "$Renames" = 0 ] || [ "$Mode" = prove ]; } && { [ -z "$Isql" ] || [ ! -x "$Isql" ]; }; then
  fail "isql bulunamadi. Gecici veritabani sunucuda onunla silinir; Firebird araclari kurulu olmali."
fi

database() { # the connection string of a path on the server
  if [ "$Port" -gt 0 ] 2>/dev/null; then printf '%s/%s:%s' "$Server" "$Port" "$1"; else printf '%s:%s' "$Server" "$1"; fi
}
Token=$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
Scratch=$TargetDir.$TargetName.kelvo-$Token.tmp
Aside=$TargetDir.$TargetName.kelvo-$Token.old
Size=$(wc -c <"$Backup" | tr -d ' ')
BackupReal=$(readlink -f -- "$Backup")

Work=$(mktemp -d "${ResultPath%/*}/fb.XXXXXX" 2>/dev/null || mktemp -d) || fail "Gecici klasor olusturulamadi."
# The password reaches the tools in a file of this user's only, never on a command line; settings in
# the environment must not override the configured login.
printf '%s' "$Password" >"$Work/password"
unset ISC_USER ISC_PASSWORD
# exec_tool PROGRAM DATABASE-PATH ARGUMENT...: becomes a Firebird tool with the login, against a
# database of the server (the tools take their switches anywhere, so the database may come last).
# Called in a subshell or by watch_run, so that the tool's process is the one watched and stopped.
exec_tool() {
  Program=$1 Db=$2
  shift 2
  exec "$Program" "$@" -user "$UserName" -fetch_password "$Work/password" "$(database "$Db")"
}

# A tool's output on one line, for a message; a line it repeats is said once.
tool_error() {
  grep -v 'Exiting before completion' "$Work/out" | sed 's/^gbak: *//; s/^ERROR: *//' | tr -d '\r' | awk '!Seen[$0]++' |
    tr '\n\t' '  ' | tr -s ' ' | sed 's/^ //; s/ $//' | cut -c1-2000
}
# gbak goes on past data it cannot read and may still end with 0; these are its words for that.
skipped_data() { grep -q -e 'do not recognize' -e 'adjusting an invalid' -e '-- continuing' -e 'Database is not online' -e 'not online due to' "$Work/out"; }
gbak_failed() {
  if grep -q 'user name and password are not defined' "$Work/out"; then
    fail "Firebird kullanici adi veya parolasi hatali. ($(tool_error))"
  fi
  fail "Firebird geri yukleme basarisiz: $(tool_error)"
}
# gbak reads the backup from start to end: how far it has read is the restore's progress.
GbakFd=''
gbak_tick() {
  if [ -z "$GbakFd" ]; then
    for Fd in /proc/"$1"/fd/*; do
      if [ "$(readlink "$Fd" 2>/dev/null)" = "$BackupReal" ]; then GbakFd=${Fd##*/}; break; fi
    done
  fi
  Read=0
  [ -z "$GbakFd" ] || Read=$(sed -n 's/^pos:[[:space:]]*//p' "/proc/$1/fdinfo/$GbakFd" 2>/dev/null)
  progress restore "${Read:-0}" "$Size"
}
still() { progress "$Phase" 0 0; }
# gbak, then the checks that tell a whole restore from one that skipped data.
restore_into() { # $1 = gbak's operation, $2 = database path
  GbakFd=''
  progress restore 0 "$Size"
  watch_run gbak_tick exec_tool "$Gbak" "$2" "$1" "$Backup"
  Code=$?
  [ "$Code" != 143 ] || stopped
  [ "$Code" = 0 ] || gbak_failed
  if skipped_data; then
    fail "Firebird yedegi hasarli: gbak bazi verileri okuyamadan atladi ($(tool_error)). Hedef veritabanina dokunulmadi."
  fi
}
validate() { # $1 = database path
  Phase=validate
  watch_run still exec_tool "$Gfix" "$1" -v -full
  Code=$?
  [ "$Code" != 143 ] || stopped
  if [ "$Code" != 0 ] || [ -s "$Work/out" ]; then
    fail "Geri yuklenen veritabani dogrulamadan gecemedi (gfix): $(tool_error). Hedef veritabanina dokunulmadi."
  fi
}
drop_on_server() { # $1 = database path; what isql says goes nowhere (the caller has its own message)
  printf 'DROP DATABASE;\n' >"$Work/drop.sql"
  (exec_tool "$Isql" "$1" -q -i "$Work/drop.sql") </dev/null >/dev/null 2>&1
}

# Every user table of a proven database counted (each row read once): the names, then a count each.
count_tables() { # $1 = database path
  Phase=count
  # shellcheck disable=SC2016 # RDB$ names are Firebird's, not the shell's
  printf '%s\n' 'SET HEADING OFF;' \
    'SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL ORDER BY 1;' \
    >"$Work/list.sql"
  watch_run still exec_tool "$Isql" "$1" -q -b -i "$Work/list.sql"
  Code=$?
  [ "$Code" != 143 ] || stopped
  [ "$Code" = 0 ] || fail "Tablolar okunamadi (isql): $(tool_error)"
  sed 's/^[[:space:]]*//; s/[[:space:]]*$//' "$Work/out" | grep -v '^$' >"$Work/names"
  { echo 'SET HEADING OFF;'; sed 's/"/""/g; s/.*/SELECT COUNT(*) FROM "&";/' "$Work/names"; } >"$Work/count.sql"
  watch_run still exec_tool "$Isql" "$1" -q -b -i "$Work/count.sql"
  Code=$?
  [ "$Code" != 143 ] || stopped
  [ "$Code" = 0 ] || fail "Tablo satirlari sayilamadi (isql): $(tool_error)"
  tr -d ' \t\r' <"$Work/out" | grep -v '^$' >"$Work/counts"
  if grep -q '[^0-9]' "$Work/counts" || [ "$(wc -l <"$Work/counts")" != "$(wc -l <"$Work/names")" ]; then
    fail "Tablo satirlari sayilamadi (isql): $(tool_error)"
  fi
  paste "$Work/names" "$Work/counts" |
    jq -R -s '{tables: [split("\n")[] | select(length > 0) | split("\t") | {name: .[0], rows: (.[1] | tonumber)}]}' \
      >"$Work/tables.json" || fail "Tablo sayilari yazilamadi."
}

ScratchMade=0 AsideMade=0
# However the script ends, a scratch database goes and a target set aside comes back.
cleanup() {
  if [ "$AsideMade" = 1 ] && [ ! -e "$Target" ] && mv -f "$Aside" "$Target"; then
    (exec_tool "$Gfix" "$Target" -online) </dev/null >/dev/null 2>&1
  fi
  if [ "$ScratchMade" = 1 ]; then
    if [ "$Renames" = 1 ]; then rm -f "$Scratch"; else drop_on_server "$Scratch"; fi
  fi
}

# Into the scratch database, then proven.
ScratchMade=1
restore_into -c "$Scratch"
validate "$Scratch"

if [ "$Mode" = prove ]; then
  count_tables "$Scratch"
  Cancellable=0
  progress cleanup 0 0
  if [ "$Renames" = 1 ]; then rm -f "$Scratch"; else drop_on_server "$Scratch" || fail "Gecici veritabani silinemedi: $Scratch"; fi
  [ ! -e "$Scratch" ] || fail "Gecici veritabani silinemedi: $Scratch"
  ScratchMade=0
  succeed "Firebird yedegi kanitlandi: $(wc -l <"$Work/names" | tr -d ' ') tablo sayildi, gecici veritabani silindi." "$Work/tables.json"
fi

if [ "$Renames" = 0 ]; then
  # The backup is proven; the server now restores it into the target itself. That is not broken
  # off half way: a replace would leave the old database gone and the new one incomplete.
  drop_on_server "$Scratch" || fail "Gecici veritabani silinemedi: $Scratch"
  ScratchMade=0
  Cancellable=0
  if [ "$Overwrite" = 1 ]; then restore_into -rep "$Target"; else restore_into -c "$Target"; fi
  succeed "Firebird veritabani geri yuklendi: $Target"
fi

# From here on the swap must not stop half way; it takes a moment.
Cancellable=0
progress swap 0 0
if [ -e "$Target" ]; then
  # Shut for new connections, waiting for none: a database someone uses is not taken away. A file
  # the server cannot open as a database has nobody on it either.
  if ! (exec_tool "$Gfix" "$Target" -shut full -attach 0) </dev/null >"$Work/out" 2>&1; then
    if grep -q -i -e 'shutdown unsuccessful' -e 'in use' -e 'lock time-out' "$Work/out"; then
      fail "Hedef veritabani kullanimda: $Target. Ona bagli programlari kapatip yeniden deneyin."
    fi
  fi
  mv -f "$Target" "$Aside" || {
    (exec_tool "$Gfix" "$Target" -online) </dev/null >/dev/null 2>&1
    fail "Hedef veritabani yerinden alinamadi: $Target. Dokunulmadi."
  }
  AsideMade=1
fi
# -n: a database made at the target's name meanwhile is never overwritten.
mv -n "$Scratch" "$Target" 2>"$Work/out"
if [ -e "$Scratch" ]; then
  fail "Yeni veritabani yerine konulamadi: $Target ($(tool_error)). Eski veritabani yerinde birakildi."
fi
ScratchMade=0
AsideMade=0
rm -f "$Aside" || succeed "Firebird veritabani geri yuklendi: $Target (eskisi silinemedi: $Aside)"
succeed "Firebird veritabani geri yuklendi: $Target"
