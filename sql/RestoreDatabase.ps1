# Kelvo: SQL Server connection test and restore through sqlcmd (Windows; RestoreDatabase.sh elsewhere).
#   RestoreDatabase.ps1 -Mode test|restore|prove -ConfigPath FILE -PayloadPath FILE -ResultPath FILE
# The config file holds "server", "port", "userName", "password"; the payload of a restore holds
# "backupFilePath", "targetDatabaseName", "restoreToOriginal", "overwriteExisting" and, when the
# restored database is to be checked, "checkDatabase". Whatever happens, the result file ends up
# holding {"success": true|false, "message": "..."}. Nothing is ever asked.
#
# The server verifies the backup (RESTORE VERIFYONLY) before anything changes, so a damaged backup
# never costs the database it was meant to replace.
param([string]$Mode = '', [string]$ConfigPath = '', [string]$PayloadPath = '', [string]$ResultPath = '')

$ScriptTitle = 'Restore script'
. (Join-Path $PSScriptRoot 'ScriptCommon.ps1')

Invoke-RestoreScript {
  $Config = Read-Json $ConfigPath
  if ($null -eq $Config) { Fail "Baglanti bilgileri okunamadi: $ConfigPath" }
  $Server = Get-Text $Config 'server'
  $Port = Get-Text $Config 'port'
  $UserName = Get-Text $Config 'userName'
  $Password = Get-Text $Config 'password'

  $Sqlcmd = Get-Command sqlcmd.exe -CommandType Application -ErrorAction SilentlyContinue |
    Select-Object -First 1 -ExpandProperty Path
  if (-not $Sqlcmd) {
    $Sqlcmd = Get-ChildItem "$env:ProgramFiles\Microsoft SQL Server\Client SDK\ODBC\*\Tools\Binn\sqlcmd.exe" `
      -ErrorAction SilentlyContinue | Sort-Object FullName -Descending | Select-Object -First 1 -ExpandProperty FullName
  }
  if (-not $Sqlcmd) { Fail 'sqlcmd bulunamadi. SQL Server komut satiri araclari kurulu olmali.' }

  if ($Server -eq '') { Fail 'SQL Server adi bos.' }
  if ($Server -match "^-|$Control") { Fail "Gecersiz SQL Server adi: $Server" }
  if ($Port -notmatch '^[0-9]{1,9}\z') { $Port = '0' }
  $Target = $Server
  if ($Port.Length -le 5 -and [int]$Port -gt 0) {
    # A named instance on the default port is found through the SQL Server Browser.
    if (-not $Server.Contains('\') -or [int]$Port -ne 1433) { $Target = "$Server,$Port" }
  }

  $Work = New-WorkFolder 'sql'
  $BatchFile = [System.IO.Path]::Combine($Work, 'batch.sql')
  $OutFile = [System.IO.Path]::Combine($Work, 'out')

  # The password travels in sqlcmd's environment only, never on a command line. Every batch is
  # written on one line: sqlcmd reads commands (":r", ":!!", "GO") only at the start of a line, and -x
  # turns off its $(variable) substitution, so names and paths stay plain T-SQL literals.
  function Get-SqlLogin { # the login switches and sqlcmd's environment
    if ($UserName -ne '') { return @{ Switches = @('-U', $UserName); Environment = @{ SQLCMDPASSWORD = $Password } } }
    return @{ Switches = @('-E'); Environment = @{ SQLCMDPASSWORD = $null } }
  }
  function Get-SqlArguments([string]$Batch, [string[]]$Login) {
    [System.IO.File]::WriteAllText($BatchFile, "$Batch`n", $Utf8)
    return @('-S', $Target) + $Login + @('-C', '-b', '-x', '-f', '65001', '-h', '-1', '-W', '-s', "`t", '-i', $BatchFile)
  }
  function Invoke-Sql([string]$Batch) { # the exit code and output of one one-line T-SQL batch
    $Login = Get-SqlLogin
    return Invoke-Tool $Sqlcmd (Get-SqlArguments $Batch $Login.Switches) $Login.Environment
  }
  # What a watched sqlcmd has written so far: it writes into a file (-o), because the output it
  # hands back is read only when it ends.
  function Read-SqlOutput {
    try {
      $Stream = New-Object System.IO.FileStream($OutFile, [System.IO.FileMode]::Open, [System.IO.FileAccess]::Read,
        [System.IO.FileShare]::ReadWrite)
      try {
        return (New-Object System.IO.StreamReader($Stream, $Utf8)).ReadToEnd()
      } finally {
        $Stream.Dispose()
      }
    } catch {
      return ''
    }
  }
  # The long steps ask for "STATS = 5": the last "N percent processed" so far is their progress.
  $SqlTick = {
    if ($Phase -eq 'check') { Set-RestoreProgress 'check'; return }
    $Percent = 0
    foreach ($Line in (Read-SqlOutput) -split "`r?`n") {
      if ($Line -match '^\s*([0-9]{1,3}) percent processed') { $Percent = [int]$Matches[1] }
    }
    Set-RestoreProgress $Phase $Percent 100
  }
  function Invoke-WatchedSql([string]$Phase, [string]$Batch) { # the same, watched; the code 143 when stopped
    [System.IO.File]::WriteAllText($OutFile, '', $Utf8)
    & $SqlTick
    $Login = Get-SqlLogin
    $Arguments = (Get-SqlArguments $Batch $Login.Switches) + @('-o', $OutFile)
    $Run = Invoke-WatchedTool $SqlTick $Sqlcmd $Arguments $Login.Environment
    # The progress lines of STATS say nothing in a message.
    $Output = ((Read-SqlOutput) + $Run.Output) -split "`r?`n" |
      Where-Object { $_ -notmatch '^\s*[0-9]+ percent processed\.\s*$' }
    return @{ Code = $Run.Code; Output = ($Output -join "`n") }
  }
  function Get-Field([string]$Output, [int]$Number) { # field Number of the first line that has it
    foreach ($Line in $Output -split "`r?`n") {
      $Fields = $Line -split "`t"
      if ($Line -ne '' -and $Fields.Count -ge $Number) { return $Fields[$Number - 1] }
    }
    return ''
  }
  function ConvertTo-SqlName([string]$Name) { return '[' + $Name.Replace(']', ']]') + ']' }
  function ConvertTo-SqlText([string]$Text) { return "N'" + $Text.Replace("'", "''") + "'" }

  if ($Mode -ceq 'test') {
    $Run = Invoke-Sql 'SET NOCOUNT ON; SELECT @@VERSION;'
    if ($Run.Code -ne 0) { Fail "SQL Server baglantisi kurulamadi: $(Format-Output $Run.Output)" }
    $Version = ($Run.Output -split "`r?`n" | Where-Object { $_ -match '\S' } | Select-Object -First 1)
    Succeed "SQL Server baglantisi basarili. $("$Version".Trim())"
  }
  if ($Mode -cne 'restore' -and $Mode -cne 'prove') { Fail "Bilinmeyen islem: $Mode" }

  $Payload = Read-Json $PayloadPath
  if ($null -eq $Payload) { Fail "Geri yukleme bilgileri okunamadi: $PayloadPath" }
  $Backup = Get-Text $Payload 'backupFilePath'
  $DbName = Get-Text $Payload 'targetDatabaseName'
  $ToOriginal = Get-Flag $Payload 'restoreToOriginal'
  $Overwrite = Get-Flag $Payload 'overwriteExisting'
  $Check = Get-Flag $Payload 'checkDatabase'
  $ScratchName = Get-Text $Payload 'scratchDatabaseName'
  if ($Mode -ceq 'prove') {
    # Only the scratch database is ever named: new files under its name, never a replace, always checked.
    if ($ScratchName -eq '') { Fail 'Gecici veritabani adi belirtilmedi.' }
    $DbName = $ScratchName
    $ToOriginal = $false
    $Overwrite = $false
    $Check = $true
  }
  if ($Backup -eq '') { Fail 'Yedek dosyasi belirtilmedi.' }
  if ("$Backup$DbName" -match $Control) {
    Fail 'Yedek dosyasi yolu veya veritabani adi gecersiz karakter iceriyor.'
  }
  $Disk = ConvertTo-SqlText $Backup

  $Run = Invoke-Sql "SET NOCOUNT ON; RESTORE HEADERONLY FROM DISK = $Disk;"
  if ($Run.Code -ne 0) { Fail "Yedek dosyasi okunamadi ($Backup): $(Format-Output $Run.Output)" }
  if ($DbName -eq '') { $DbName = Get-Field $Run.Output 10 }
  # Columns of RESTORE HEADERONLY: 26 SoftwareVersionMajor, 39 HasBackupChecksums.
  $BackupMajor = Get-Field $Run.Output 26
  $Checksums = Get-Field $Run.Output 39
  if ($DbName -eq '' -or $DbName -ceq 'NULL') { Fail "Yedekteki veritabani adi okunamadi: $Backup" }
  if ($DbName -match $Control) { Fail 'Veritabani adi gecersiz karakter iceriyor.' }

  $Run = Invoke-Sql ("SET NOCOUNT ON; SELECT CASE WHEN DB_ID($(ConvertTo-SqlText $DbName)) IS NULL THEN 0 ELSE 1 END, " +
    "COALESCE(CAST(SERVERPROPERTY('InstanceDefaultDataPath') AS nvarchar(4000)), N''), " +
    "COALESCE(CAST(SERVERPROPERTY('InstanceDefaultLogPath') AS nvarchar(4000)), N''), " +
    "CAST(PARSENAME(CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(128)), 4) AS int);")
  if ($Run.Code -ne 0) { Fail "SQL Server bilgileri okunamadi: $(Format-Output $Run.Output)" }
  $Exists = Get-Field $Run.Output 1
  $DataDir = Get-Field $Run.Output 2
  $LogDir = Get-Field $Run.Output 3
  $ServerMajor = Get-Field $Run.Output 4
  if ($Exists -eq '1' -and $Mode -ceq 'prove') { Fail "Gecici veritabani zaten var: $DbName. Dokunulmadi." }
  if ($Exists -eq '1' -and -not $Overwrite) {
    Fail ("Veritabani zaten var: $DbName. Uzerine yazmak icin `"Mevcut veritabanlarinin uzerine yaz`" " +
      'secenegini isaretleyin.')
  }
  # A server never restores a backup of a later version; said plainly here rather than half way. A
  # value that is no number is left to the server to judge.
  if ($BackupMajor -match '^[0-9]{1,9}\z' -and $ServerMajor -match '^[0-9]{1,9}\z' -and
    [int]$BackupMajor -gt [int]$ServerMajor) {
    Fail ("Yedek daha yeni bir SQL Server surumunde alinmis (yedek $BackupMajor, sunucu $ServerMajor); " +
      'bu sunucuya geri yuklenemez.')
  }

  $Moves = ''
  if (-not $ToOriginal) {
    $Run = Invoke-Sql "SET NOCOUNT ON; RESTORE FILELISTONLY FROM DISK = $Disk;"
    if ($Run.Code -ne 0) { Fail "Yedekteki dosya listesi okunamadi ($Backup): $(Format-Output $Run.Output)" }
    # Files are named after the target database, in the server's default data and log folders (or
    # the original file's folder when the server names none), with the original extensions.
    $Base = $DbName -replace '[\\/:*?"<>|]', '_'
    $DataCount = 0
    $LogCount = 0
    foreach ($Line in $Run.Output -split "`r?`n") {
      $Fields = $Line -split "`t"
      if ($Fields.Count -lt 3 -or $Fields[0] -eq '') { continue }
      $Logical = $Fields[0]
      $Physical = $Fields[1]
      $Type = $Fields[2]
      if ("$Logical$Physical" -match $Control) { Fail "Yedekteki dosya adi gecersiz karakter iceriyor: $Logical" }
      $Name = ($Physical -split '[\\/]')[-1]
      $Ext = ''
      if ($Name.Contains('.')) { $Ext = $Name.Substring($Name.LastIndexOf('.')) }
      if ($Type -ceq 'L') {
        $Dir = $LogDir
        $LogCount++
        $File = $Base + '_log'
        if ($LogCount -ne 1) { $File += "$LogCount" }
        if ($Ext) { $File += $Ext } else { $File += '.ldf' }
      } elseif ($Type -ceq 'D') {
        $Dir = $DataDir
        $DataCount++
        if ($DataCount -eq 1) {
          $File = $Base
          if ($Ext) { $File += $Ext } else { $File += '.mdf' }
        } else {
          $File = $Base + '_' + $DataCount
          if ($Ext) { $File += $Ext } else { $File += '.ndf' }
        }
      } else {
        $Dir = $DataDir
        $File = $Base + '_' + ($Logical -replace '[\\/:*?"<>|]', '_')
      }
      if ($Dir -eq '' -or $Dir -ceq 'NULL') { $Dir = $Physical.Substring(0, $Physical.Length - $Name.Length) }
      $Sep = '/'
      if ($Dir.Contains('\')) { $Sep = '\' }
      if ($Dir -notmatch '[\\/]\z') { $Dir += $Sep }
      $Moves += ", MOVE $(ConvertTo-SqlText $Logical) TO $(ConvertTo-SqlText ($Dir + $File))"
    }
    if ($Moves -eq '') { Fail "Yedekteki dosya listesi bos: $Backup" }
  }

  # The whole backup is read and checked (against its checksums when it has them) while nothing has
  # changed yet.
  $Verify = "SET NOCOUNT ON; RESTORE VERIFYONLY FROM DISK = $Disk WITH"
  if ($Checksums -ceq '1') { $Verify += ' CHECKSUM,' }
  $Run = Invoke-WatchedSql 'verify' "$Verify STATS = 5;"
  if ($Run.Code -eq 143) { Stopped }
  if ($Run.Code -ne 0) { Fail "Yedek dosyasi dogrulanamadi ($Backup): $(Format-Output $Run.Output)" }

  $Db = ConvertTo-SqlName $DbName
  # $true while a database of this run's own making is half restored: however the script ends then, it goes.
  $script:Creating = $false
  function Remove-CreatedDatabase {
    if ($null -ne $script:Tool -and -not $script:Tool.HasExited) {
      try { $script:Tool.Kill() } catch { }
      $script:Tool.WaitForExit()
    }
    $script:Cancellable = $false
    Set-RestoreProgress 'cleanup'
    # The server lets go of the database a moment after the end of the restore's connection.
    for ($Try = 1; $Try -le 10; $Try++) {
      $Run = Invoke-Sql "IF DB_ID($(ConvertTo-SqlText $DbName)) IS NOT NULL DROP DATABASE $Db;"
      if ($Run.Code -eq 0 -or $Run.Output -notmatch 'in use') { break }
      Start-Sleep -Seconds 1
    }
  }
  try {
    $Batch = 'SET NOCOUNT ON;'
    # Open connections would keep the restore from replacing the database.
    if ($Exists -eq '1') { $Batch += " ALTER DATABASE $Db SET SINGLE_USER WITH ROLLBACK IMMEDIATE;" }
    $Batch += " RESTORE DATABASE $Db FROM DISK = $Disk WITH RECOVERY$Moves"
    if ($Overwrite) { $Batch += ', REPLACE' }
    # A replace is never broken off: the old database would be gone and the new one incomplete. A new
    # database may be stopped; it is dropped then.
    if ($Exists -eq '1') { $script:Cancellable = $false } else { $script:Creating = $true }
    $Run = Invoke-WatchedSql 'restore' "$Batch, STATS = 5;"
    if ($Run.Code -eq 143) { Stopped }
    # A scratch database stays this run's to drop, whatever comes next.
    if ($Mode -cne 'prove') { $script:Creating = $false }
    $script:Cancellable = $true
    if ($Run.Code -ne 0) {
      $Failure = Format-Output $Run.Output
      if ($Exists -eq '1') {
        Invoke-Sql "IF DB_ID($(ConvertTo-SqlText $DbName)) IS NOT NULL ALTER DATABASE $Db SET MULTI_USER;" | Out-Null
      }
      Fail "Geri yukleme basarisiz ($DbName): $Failure"
    }
    if (-not $Check) { Succeed "Veritabani geri yuklendi: $DbName" }

    # A database with consistency errors is no success, however well the restore itself went.
    $Run = Invoke-WatchedSql 'check' "DBCC CHECKDB ($Db) WITH NO_INFOMSGS, ALL_ERRORMSGS;"
    # The restore itself is done: a stop now ends only the check, and the answer says both.
    if ($Run.Code -eq 143 -and $Mode -cne 'prove') {
      Succeed "Veritabani geri yuklendi: $DbName. Denetim durduruldu (DBCC CHECKDB)."
    }
    if ($Run.Code -eq 143) { Stopped }
    $Found = Format-Output $Run.Output
    if ($Mode -ceq 'prove') {
      if ($Run.Code -ne 0 -or $Found -ne '') { Fail "Gecici veritabaninda denetim hata buldu (DBCC CHECKDB): $Found" }
      Remove-CreatedDatabase
      $Run = Invoke-Sql "SET NOCOUNT ON; SELECT CASE WHEN DB_ID($(ConvertTo-SqlText $DbName)) IS NULL THEN 0 ELSE 1 END;"
      if ($Run.Code -ne 0 -or (Get-Field $Run.Output 1) -ne '0') {
        Fail "Gecici veritabani silinemedi: $DbName ($(Format-Output $Run.Output))"
      }
      $script:Creating = $false
      Succeed "SQL Server yedegi kanitlandi: gecici veritabani $DbName geri yuklendi, denetim temiz (DBCC CHECKDB), silindi."
    }
    if ($Run.Code -ne 0 -or $Found -ne '') {
      Fail "Veritabani geri yuklendi: $DbName, ancak denetim hata buldu (DBCC CHECKDB): $Found"
    }
    Succeed "Veritabani geri yuklendi: $DbName. Denetim temiz (DBCC CHECKDB)."
  } finally {
    if ($script:Creating) { Remove-CreatedDatabase }
  }
}
