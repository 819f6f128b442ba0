#!/bin/sh
# Kelvo: SQL Server connection test and restore through sqlcmd.
#   RestoreDatabase.sh -Mode test|restore|prove -ConfigPath FILE -PayloadPath FILE -ResultPath FILE
# The config file holds "server", "port", "userName", "password"; the payload of a restore holds
# "backupFilePath", "targetDatabaseName", "restoreToOriginal", "overwriteExisting" and, when the
# restored database is to be checked, "checkDatabase". Whatever happens, the result file ends up
# holding {"success": true|false, "message": "..."}. Nothing is ever asked.
#
# The server verifies the backup (RESTORE VERIFYONLY) before anything changes, so a damaged backup
# never costs the database it was meant to replace.
#
# Mode prove (the restore drill) takes "backupFilePath" and "scratchDatabaseName" and never touches
# any other database: a scratch database of that name (refused when it exists) is restored with its
# files moved under its own name, checked with DBCC CHECKDB, and dropped however the script ends.
# shellcheck disable=SC2317 # sql_tick and cleanup are called indirectly (watch_run, the EXIT trap)
set -u
umask 077

ScriptTitle="Restore script"
ScriptTitleForJq="Restore scripti"
case $0 in */*) ScriptDir=${0%/*} ;; *) ScriptDir=. ;; esac
# shellcheck source=ScriptCommon.sh
. "$ScriptDir/ScriptCommon.sh"

Tab=$(printf '\t')
Server='' Port='' UserName='' Password=''
read_json "$ConfigPath" '@sh "Server=\(s("server")) Port=\(s("port")) UserName=\(s("userName")) Password=\(s("password"))"' ||
  fail "Baglanti bilgileri okunamadi: $ConfigPath"

Sqlcmd=$(command -v sqlcmd 2>/dev/null)
for Dir in /opt/mssql-tools18/bin /opt/mssql-tools/bin; do
  [ -n "$Sqlcmd" ] || { [ -x "$Dir/sqlcmd" ] && Sqlcmd=$Dir/sqlcmd; }
done
[ -n "$Sqlcmd" ] || fail "sqlcmd bulunamadi. SQL Server komut satiri araclari (mssql-tools18) kurulu olmali."

case $Server in
  '') fail "SQL Server adi bos." ;;
  -* | *[[:cntrl:]]*) fail "Gecersiz SQL Server adi: $Server" ;;
esac
case $Port in '' | *[!0-9]*) Port=0 ;; esac
Target=$Server
if [ "${#Port}" -le 5 ] && [ "$Port" -gt 0 ]; then
  case $Server in
    # A named instance on the default port is found through the SQL Server Browser.
    *\\*) [ "$Port" -eq 1433 ] || Target="$Server,$Port" ;;
    *) Target="$Server,$Port" ;;
  esac
fi

Work=$(mktemp -d "${ResultPath%/*}/sql.XXXXXX" 2>/dev/null || mktemp -d) || fail "Gecici klasor olusturulamadi."

# The password travels in the environment only, never on a command line. Every batch is written
# on one line: sqlcmd reads commands (":r", ":!!", "GO") only at the start of a line, and -x turns
# off its $(variable) substitution, so names and paths stay plain T-SQL literals.
unset SQLCMDPASSWORD
# sqlcmd takes the place of the (sub)shell that calls this, so that ending that process on a stop
# ends sqlcmd itself, and with it the server's work.
sqlcmd_exec() { # $1 = one-line T-SQL batch
  printf '%s\n' "$1" >"$Work/batch.sql"
  if [ -n "$UserName" ]; then
    SQLCMDPASSWORD=$Password
    export SQLCMDPASSWORD
    exec "$Sqlcmd" -S "$Target" -U "$UserName" -C -b -x -f 65001 -h -1 -W -s "$Tab" -i "$Work/batch.sql"
  fi
  exec "$Sqlcmd" -S "$Target" -E -C -b -x -f 65001 -h -1 -W -s "$Tab" -i "$Work/batch.sql"
}
run_sql() { (sqlcmd_exec "$1") </dev/null >"$Work/out" 2>&1; } # the output lands in $Work/out
# The long steps ask for "STATS = 5": the last "N percent processed" so far is their progress.
Phase=''
sql_tick() {
  if [ "$Phase" = check ]; then progress check 0 0; return; fi
  Percent=$(awk '/^[ \t]*[0-9]+ percent processed/ { P = $1 } END { print P + 0 }' "$Work/out")
  progress "$Phase" "$Percent" 100
}
watch_sql() { # $1 = phase, $2 = one-line batch; its exit code, 143 when a stop was asked for
  Phase=$1
  : >"$Work/out"
  sql_tick
  watch_run sql_tick sqlcmd_exec "$2"
}
is_number() { case $1 in '' | *[!0-9]*) return 1 ;; *) [ "${#1}" -le 9 ] ;; esac; }
# sqlcmd's output on one line, for a message; the progress lines of STATS say nothing there.
sql_output() {
  tr '\r\t' '  ' <"$Work/out" | sed '/^ *[0-9][0-9]* percent processed\. *$/d' | tr '\n' ' ' | tr -s ' ' |
    sed 's/^ //; s/ $//' | cut -c1-2000
}
field() { awk -F'\t' -v n="$1" 'NF >= n { print $n; exit }' "$Work/out"; }

sql_ident() { printf '[%s]' "$(printf '%s' "$1" | sed 's/]/]]/g')"; }
sql_text() { printf "N'%s'" "$(printf '%s' "$1" | sed "s/'/''/g")"; }

if [ "$Mode" = test ]; then
  run_sql "SET NOCOUNT ON; SELECT @@VERSION;" || fail "SQL Server baglantisi kurulamadi: $(sql_output)"
  Version=$(awk 'NF { sub(/^[ \t]+/, ""); print; exit }' "$Work/out")
  succeed "SQL Server baglantisi basarili. $Version"
fi
[ "$Mode" = restore ] || [ "$Mode" = prove ] || fail "Bilinmeyen islem: $Mode"

Backup='' DbName='' ToOriginal='' Overwrite='' Check='' ScratchName=''
read_json "$PayloadPath" '@sh "Backup=\(s("backupFilePath")) DbName=\(s("targetDatabaseName")) ToOriginal=\(b("restoreToOriginal")) Overwrite=\(b("overwriteExisting")) Check=\(b("checkDatabase")) ScratchName=\(s("scratchDatabaseName"))"' ||
  fail "Geri yukleme bilgileri okunamadi: $PayloadPath"
if [ "$Mode" = prove ]; then
  # Only the scratch database is ever named: new files under its name, never a replace, always checked.
  [ -n "$ScratchName" ] || fail "Gecici veritabani adi belirtilmedi."
  DbName=$ScratchName ToOriginal=0 Overwrite=0 Check=1
fi
[ -n "$Backup" ] || fail "Yedek dosyasi belirtilmedi."
case $Backup$DbName in *[[:cntrl:]]*) fail "Yedek dosyasi yolu veya veritabani adi gecersiz karakter iceriyor." ;; esac
Disk=$(sql_text "$Backup")

run_sql "SET NOCOUNT ON; RESTORE HEADERONLY FROM DISK = $Disk;" ||
  fail "Yedek dosyasi okunamadi ($Backup): $(sql_output)"
[ -n "$DbName" ] || DbName=$(field 10)
# Columns of RESTORE HEADERONLY: 26 SoftwareVersionMajor, 39 HasBackupChecksums.
BackupMajor=$(field 26) Checksums=$(field 39)
if [ -z "$DbName" ] || [ "$DbName" = NULL ]; then fail "Yedekteki veritabani adi okunamadi: $Backup"; fi
case $DbName in *[[:cntrl:]]*) fail "Veritabani adi gecersiz karakter iceriyor." ;; esac

run_sql "SET NOCOUNT ON; SELECT CASE WHEN DB_ID($(sql_text "$DbName")) IS NULL THEN 0 ELSE 1 END, COALESCE(CAST(SERVERPROPERTY('InstanceDefaultDataPath') AS nvarchar(4000)), N''), COALESCE(CAST(SERVERPROPERTY('InstanceDefaultLogPath') AS nvarchar(4000)), N''), CAST(PARSENAME(CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(128)), 4) AS int);" ||
  fail "SQL Server bilgileri okunamadi: $(sql_output)"
Exists=$(field 1) DataDir=$(field 2) LogDir=$(field 3) ServerMajor=$(field 4)
[ "$Exists" != 1 ] || [ "$Mode" != prove ] || fail "Gecici veritabani zaten var: $DbName. Dokunulmadi."
if [ "$Exists" = 1 ] && [ "$Overwrite" != 1 ]; then
  fail "Veritabani zaten var: $DbName. Uzerine yazmak icin \"Mevcut veritabanlarinin uzerine yaz\" secenegini isaretleyin."
fi
# A server never restores a backup of a later version; said plainly here rather than half way. A
# value that is no number is left to the server to judge.
if is_number "$BackupMajor" && is_number "$ServerMajor" && [ "$BackupMajor" -gt "$ServerMajor" ]; then
  fail "Yedek daha yeni bir SQL Server surumunde alinmis (yedek $BackupMajor, sunucu $ServerMajor); bu sunucuya geri yuklenemez."
fi

Moves=''
if [ "$ToOriginal" != 1 ]; then
  run_sql "SET NOCOUNT ON; RESTORE FILELISTONLY FROM DISK = $Disk;" ||
    fail "Yedekteki dosya listesi okunamadi ($Backup): $(sql_output)"
  awk -F'\t' 'NF >= 3 && $1 != "" { print $3 "\t" $1 "\t" $2 }' "$Work/out" >"$Work/files"
  # Files are named after the target database, in the server's default data and log folders (or the
  # original file's folder when the server names none), with the original extensions.
  Base=$(printf '%s' "$DbName" | tr '\\/:*?"<>|' '_________')
  DataCount=0 LogCount=0
  while IFS=$Tab read -r Type Logical Physical; do
    case $Logical$Physical in *[[:cntrl:]]*) fail "Yedekteki dosya adi gecersiz karakter iceriyor: $Logical" ;; esac
    Name=${Physical##*[\\/]}
    case $Name in *.*) Ext=.${Name##*.} ;; *) Ext='' ;; esac
    case $Type in
      L) Dir=$LogDir LogCount=$((LogCount + 1))
        [ "$LogCount" = 1 ] && File=${Base}_log${Ext:-.ldf} || File=${Base}_log$LogCount${Ext:-.ldf} ;;
      D) Dir=$DataDir DataCount=$((DataCount + 1))
        [ "$DataCount" = 1 ] && File=$Base${Ext:-.mdf} || File=${Base}_$DataCount${Ext:-.ndf} ;;
      *) Dir=$DataDir File=${Base}_$(printf '%s' "$Logical" | tr '\\/:*?"<>|' '_________') ;;
    esac
    [ -n "$Dir" ] && [ "$Dir" != NULL ] || Dir=${Physical%"$Name"}
    case $Dir in *\\*) Sep=\\ ;; *) Sep=/ ;; esac
    case $Dir in *[\\/]) ;; *) Dir=$Dir$Sep ;; esac
    Moves="$Moves, MOVE $(sql_text "$Logical") TO $(sql_text "$Dir$File")"
  done <"$Work/files"
  [ -n "$Moves" ] || fail "Yedekteki dosya listesi bos: $Backup"
fi

# The whole backup is read and checked (against its checksums when it has them) while nothing has
# changed yet.
Verify="SET NOCOUNT ON; RESTORE VERIFYONLY FROM DISK = $Disk WITH"
[ "$Checksums" = 1 ] && Verify="$Verify CHECKSUM,"
watch_sql verify "$Verify STATS = 5;"
Code=$?
[ "$Code" != 143 ] || stopped
[ "$Code" = 0 ] || fail "Yedek dosyasi dogrulanamadi ($Backup): $(sql_output)"

Db=$(sql_ident "$DbName")
# 1 while a database of this run's own making is half restored: however the script ends then, it goes.
Creating=0
cleanup() {
  [ "$Creating" = 1 ] || return 0
  Cancellable=0
  progress cleanup 0 0
  # The server lets go of the database a moment after the end of the restore's connection.
  Try=1
  until run_sql "IF DB_ID($(sql_text "$DbName")) IS NOT NULL DROP DATABASE $Db;" || [ "$Try" -ge 10 ] ||
    ! grep -q 'in use' "$Work/out"; do
    Try=$((Try + 1))
    sleep 1
  done
}

Batch="SET NOCOUNT ON;"
# Open connections would keep the restore from replacing the database.
[ "$Exists" = 1 ] && Batch="$Batch ALTER DATABASE $Db SET SINGLE_USER WITH ROLLBACK IMMEDIATE;"
Batch="$Batch RESTORE DATABASE $Db FROM DISK = $Disk WITH RECOVERY$Moves"
[ "$Overwrite" = 1 ] && Batch="$Batch, REPLACE"
# A replace is never broken off: the old database would be gone and the new one incomplete. A new
# database may be stopped; it is dropped then.
if [ "$Exists" = 1 ]; then Cancellable=0; else Creating=1; fi
watch_sql restore "$Batch, STATS = 5;"
Code=$?
[ "$Code" != 143 ] || stopped
# A scratch database stays this run's to drop, whatever comes next.
[ "$Mode" = prove ] || Creating=0
Cancellable=1
if [ "$Code" != 0 ]; then
  Error=$(sql_output)
  [ "$Exists" = 1 ] && run_sql "IF DB_ID($(sql_text "$DbName")) IS NOT NULL ALTER DATABASE $Db SET MULTI_USER;"
  fail "Geri yukleme basarisiz ($DbName): $Error"
fi
[ "$Check" = 1 ] || succeed "Veritabani geri yuklendi: $DbName"

# A database with consistency errors is no success, however well the restore itself went.
watch_sql check "DBCC CHECKDB ($Db) WITH NO_INFOMSGS, ALL_ERRORMSGS;"
Code=$?
# The restore itself is done: a stop now ends only the check, and the answer says both.
[ "$Code" != 143 ] || [ "$Mode" = prove ] || succeed "Veritabani geri yuklendi: $DbName. Denetim durduruldu (DBCC CHECKDB)."
[ "$Code" != 143 ] || stopped
Found=$(sql_output)
if [ "$Mode" = prove ]; then
  if [ "$Code" != 0 ] || [ -n "$Found" ]; then fail "Gecici veritabaninda denetim hata buldu (DBCC CHECKDB): $Found"; fi
  cleanup
  { run_sql "SET NOCOUNT ON; SELECT CASE WHEN DB_ID($(sql_text "$DbName")) IS NULL THEN 0 ELSE 1 END;" &&
    [ "$(field 1)" = 0 ]; } || fail "Gecici veritabani silinemedi: $DbName ($(sql_output))"
  Creating=0
  succeed "SQL Server yedegi kanitlandi: gecici veritabani $DbName geri yuklendi, denetim temiz (DBCC CHECKDB), silindi."
fi
if [ "$Code" != 0 ] || [ -n "$Found" ]; then
  fail "Veritabani geri yuklendi: $DbName, ancak denetim hata buldu (DBCC CHECKDB): $Found"
fi
succeed "Veritabani geri yuklendi: $DbName. Denetim temiz (DBCC CHECKDB)."
