# Kelvo: Firebird restore through gbak (Windows; BackupFirebird.sh elsewhere).
#   BackupFirebird.ps1 -Mode restore|prove -ConfigPath FILE -PayloadPath FILE -ResultPath FILE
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
param([string]$Mode = '', [string]$ConfigPath = '', [string]$PayloadPath = '', [string]$ResultPath = '')

$ScriptTitle = 'Firebird scripti'
. (Join-Path $PSScriptRoot 'ScriptCommon.ps1')

Invoke-RestoreScript {
  if ($Mode -cne 'restore' -and $Mode -cne 'prove') { Fail "Bilinmeyen islem: $Mode" }
  $Config = Read-Json $ConfigPath
  if ($null -eq $Config) { Fail "Firebird baglanti bilgileri okunamadi: $ConfigPath" }
  $Server = Get-Text $Config 'server'
  $Port = Get-Text $Config 'port'
  $UserName = Get-Text $Config 'userName'
  $Password = Get-Text $Config 'password'
  $Gbak = Get-Text $Config 'gbackPath'
  $Payload = Read-Json $PayloadPath
  if ($null -eq $Payload) { Fail "Geri yukleme bilgileri okunamadi: $PayloadPath" }
  $Backup = Get-Text $Payload 'backupFilePath'
  $Target = Get-Text $Payload 'targetDatabasePath'
  $Overwrite = Get-Flag $Payload 'overwriteExisting'
  $ScratchFolder = Get-Text $Payload 'scratchFolder'
  if ($Mode -ceq 'prove') {
    # Only the scratch folder is named: the target is a name in it that is never made, joined with
    # the separator the folder is written with.
    if ($ScratchFolder -eq '') { Fail 'Gecici klasor belirtilmedi.' }
    $Separator = '\'
    if ($ScratchFolder.Contains('/') -and -not $ScratchFolder.Contains('\')) { $Separator = '/' }
    $Target = $ScratchFolder.TrimEnd('\', '/') + $Separator + 'kelvo-drill.fdb'
    $Overwrite = $false
  }

  if ($Backup -eq '') { Fail 'Yedek dosyasi belirtilmedi.' }
  if (-not [System.IO.File]::Exists($Backup)) { Fail "Yedek dosyasi bulunamadi: $Backup" }
  # Absolute, so that a file named like a switch ("-rep.fbk") stays a file name for gbak.
  $Backup = [System.IO.Path]::GetFullPath($Backup)
  if ($Target -eq '') { Fail 'Hedef veritabani yolu belirtilmedi.' }
  if ($Target -match $Control) { Fail 'Hedef veritabani yolu gecersiz karakter iceriyor.' }
  if ($Server -eq '') {
    $Server = 'localhost'
  } elseif ($Server -match "^-|:|$Control") {
    Fail "Gecersiz Firebird sunucu adi: $Server"
  }
  if ($Port -notmatch '^[0-9]{1,9}\z') { $Port = '0' }

  # The scratch database lies beside the target, so the target's folder must be named.
  if ($Target -notmatch '^(.*[\\/])([^\\/]+)\z') {
    Fail "Hedef veritabani icin klasoru ile birlikte tam bir dosya yolu gerekli: $Target"
  }
  $TargetDir = $Matches[1]
  $TargetName = $Matches[2]

  # On this machine's server the target can be checked before gbak runs; elsewhere the server judges.
  # A path of this machine starts with a drive letter, or with "/" where PowerShell runs on a system
  # without drives (the tests run these scripts with PowerShell 7 on Linux).
  $Local = $false
  $Rooted = '^[A-Za-z]:[\\/]'
  if ([System.IO.Path]::DirectorySeparatorChar -eq '/') { $Rooted = '^/' }
  if ($Server -eq 'localhost' -or $Server -like '127.*' -or $Server -eq $env:COMPUTERNAME) {
    if ($Target -match $Rooted) {
      $Local = $true
      $Folder = [System.IO.Path]::GetDirectoryName($Target)
      if (-not [System.IO.Directory]::Exists($Folder)) { Fail "Hedef klasor bulunamadi: $Folder" }
      if ([System.IO.File]::Exists($Target) -and -not $Overwrite) {
        Fail ("Hedef veritabani zaten var: $Target. Uzerine yazmak icin `"Mevcut veritabanlarinin uzerine yaz`" " +
          'secenegini isaretleyin.')
      }
    }
  }
  # Renaming needs the right to write the folder; without it the server does all the work.
  $Renames = $false
  if ($Local) {
    $Probe = [System.IO.Path]::Combine($Folder, '.kelvo-' + [System.IO.Path]::GetRandomFileName())
    try {
      [System.IO.File]::WriteAllText($Probe, '')
      [System.IO.File]::Delete($Probe)
      $Renames = $true
    } catch {
    }
  }

  if ($Gbak -ne '') {
    if ([System.IO.Directory]::Exists($Gbak)) { $Gbak = [System.IO.Path]::Combine($Gbak, 'gbak.exe') }
    if (-not [System.IO.File]::Exists($Gbak)) { Fail "gbak bulunamadi: $Gbak" }
  } else {
    $Gbak = Get-Command gbak.exe -CommandType Application -ErrorAction SilentlyContinue |
      Select-Object -First 1 -ExpandProperty Path
    if (-not $Gbak) { Fail 'gbak bulunamadi. Firebird araclari kurulu olmali.' }
  }
  $Tools = [System.IO.Path]::GetDirectoryName($Gbak)
  $Gfix = [System.IO.Path]::Combine($Tools, 'gfix.exe')
  $Isql = [System.IO.Path]::Combine($Tools, 'isql.exe')
  if (-not [System.IO.File]::Exists($Gfix)) {
    Fail 'gfix bulunamadi. Geri yuklenen veritabani onunla dogrulanir; Firebird araclari kurulu olmali.'
  }
  if ((-not $Renames -or $Mode -ceq 'prove') -and -not [System.IO.File]::Exists($Isql)) {
    Fail 'isql bulunamadi. Gecici veritabani sunucuda onunla silinir; Firebird araclari kurulu olmali.'
  }

  function Get-Database([string]$Path) { # the connection string of a path on the server
    if ([int]$Port -gt 0) { return "$Server/${Port}:$Path" }
    return "${Server}:$Path"
  }
  $Token = [System.IO.Path]::GetRandomFileName().Replace('.', '')
  $Scratch = "$TargetDir.$TargetName.kelvo-$Token.tmp"
  $Aside = "$TargetDir.$TargetName.kelvo-$Token.old"
  $Size = (New-Object System.IO.FileInfo $Backup).Length
  $Work = New-WorkFolder 'fb'
  $Out = [System.IO.Path]::Combine($Work, 'out')

  # The password reaches the tools in their environment only, never on a command line; a login the
  # environment happens to carry must not override the configured one.
  $Login = @{ ISC_USER = $null; ISC_PASSWORD = $Password }
  function Invoke-Firebird([scriptblock]$Tick, [string]$Program, [string]$Database, [string[]]$Arguments) {
    $Run = Invoke-WatchedTool $Tick $Program ($Arguments + @('-user', $UserName, (Get-Database $Database))) $Login
    [System.IO.File]::WriteAllText($Out, $Run.Output, $Utf8)
    return $Run
  }
  function Get-ToolError([string]$Output) {
    # A line the tool repeats is said once.
    $Lines = $Output -split "`r?`n" | Where-Object { $_ -notmatch 'Exiting before completion' } |
      ForEach-Object { $_ -replace '^gbak: *', '' -replace '^ERROR: *', '' } | Select-Object -Unique
    return Format-Output ($Lines -join ' ')
  }
  # gbak reads the backup from start to end: how much it has read is the restore's progress. Where
  # PowerShell runs without Windows' process counters (the tests run these scripts with PowerShell 7
  # on Linux) the kernel's count of the bytes the process read stands in for them.
  $GbakTick = {
    $Read = 0
    try {
      $Found = Get-CimInstance Win32_Process -Filter "ProcessId = $($args[0].Id)" -ErrorAction Stop
      $Read = [Math]::Min([long]$Found.ReadTransferCount, $Size)
    } catch {
      try {
        if ([System.IO.File]::ReadAllText("/proc/$($args[0].Id)/io") -match '(?m)^rchar:\s*([0-9]+)') {
          $Read = [Math]::Min([long]$Matches[1], $Size)
        }
      } catch {
      }
    }
    Set-RestoreProgress 'restore' $Read $Size
  }
  $StillTick = { Set-RestoreProgress 'validate' }
  # gbak, then the checks that tell a whole restore from one that skipped data.
  function Invoke-Restore([string]$Operation, [string]$Database) {
    Set-RestoreProgress 'restore' 0 $Size
    $Run = Invoke-Firebird $GbakTick $Gbak $Database @($Operation, $Backup)
    if ($Run.Code -eq 143) { Stopped }
    $Failure = Get-ToolError $Run.Output
    if ($Run.Code -ne 0) {
      if ($Run.Output -match 'user name and password are not defined') {
        Fail "Firebird kullanici adi veya parolasi hatali. ($Failure)"
      }
      Fail "Firebird geri yukleme basarisiz: $Failure"
    }
    # gbak goes on past data it cannot read and may still end with 0; these are its words for that.
    if ($Run.Output -match 'do not recognize|adjusting an invalid|-- continuing|Database is not online|not online due to') {
      Fail "Firebird yedegi hasarli: gbak bazi verileri okuyamadan atladi ($Failure). Hedef veritabanina dokunulmadi."
    }
  }
  function Test-Database([string]$Database) {
    $Run = Invoke-Firebird $StillTick $Gfix $Database @('-v', '-full')
    if ($Run.Code -eq 143) { Stopped }
    if ($Run.Code -ne 0 -or $Run.Output.Trim() -ne '') {
      Fail ("Geri yuklenen veritabani dogrulamadan gecemedi (gfix): $(Get-ToolError $Run.Output). " +
        'Hedef veritabanina dokunulmadi.')
    }
  }
  function Remove-OnServer([string]$Database) {
    $DropFile = [System.IO.Path]::Combine($Work, 'drop.sql')
    [System.IO.File]::WriteAllText($DropFile, "DROP DATABASE;`n", $Utf8)
    $Run = Invoke-Tool $Isql @('-q', '-i', $DropFile, '-user', $UserName, (Get-Database $Database)) $Login
    return $Run.Code -eq 0
  }
  function Set-Online([string]$Database) {
    Invoke-Tool $Gfix @('-online', '-user', $UserName, (Get-Database $Database)) $Login | Out-Null
  }
  # Firebird lets go of a database file a moment after its last connection: renames are tried again.
  function Move-DatabaseFile([string]$From, [string]$To) {
    for ($Try = 0; $Try -lt 25; $Try++) {
      try {
        [System.IO.File]::Move($From, $To)
        return $true
      } catch {
        if ([System.IO.File]::Exists($To)) { return $false }
        Start-Sleep -Milliseconds 200
      }
    }
    return $false
  }

  # Every user table of a proven database counted (each row read once): the names, then a count each.
  $CountTick = { Set-RestoreProgress 'count' }
  function Measure-Tables([string]$Database) {
    $ListFile = [System.IO.Path]::Combine($Work, 'list.sql')
    [System.IO.File]::WriteAllText($ListFile, ("SET HEADING OFF;`n" +
      'SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND ' +
      "RDB`$VIEW_BLR IS NULL ORDER BY 1;`n"), $Utf8)
    $Run = Invoke-Firebird $CountTick $Isql $Database @('-q', '-b', '-i', $ListFile)
    if ($Run.Code -eq 143) { Stopped }
    if ($Run.Code -ne 0) { Fail "Tablolar okunamadi (isql): $(Get-ToolError $Run.Output)" }
    $Names = @($Run.Output -split "`r?`n" | ForEach-Object { $_.Trim() } | Where-Object { $_ -ne '' })
    $CountFile = [System.IO.Path]::Combine($Work, 'count.sql')
    $Lines = @('SET HEADING OFF;') + @($Names | ForEach-Object { 'SELECT COUNT(*) FROM "' + $_.Replace('"', '""') + '";' })
    [System.IO.File]::WriteAllText($CountFile, ($Lines -join "`n") + "`n", $Utf8)
    $Run = Invoke-Firebird $CountTick $Isql $Database @('-q', '-b', '-i', $CountFile)
    if ($Run.Code -eq 143) { Stopped }
    if ($Run.Code -ne 0) { Fail "Tablo satirlari sayilamadi (isql): $(Get-ToolError $Run.Output)" }
    $Counts = @($Run.Output -split "`r?`n" | ForEach-Object { $_ -replace '[ \t]', '' } | Where-Object { $_ -ne '' })
    if ($Counts.Count -ne $Names.Count -or @($Counts | Where-Object { $_ -notmatch '^[0-9]+\z' }).Count -gt 0) {
      Fail "Tablo satirlari sayilamadi (isql): $(Get-ToolError $Run.Output)"
    }
    $Tables = @()
    for ($I = 0; $I -lt $Names.Count; $I++) { $Tables += [ordered]@{ name = $Names[$I]; rows = [long]$Counts[$I] } }
    return ,$Tables
  }

  $script:ScratchMade = $false
  $script:AsideMade = $false
  # However the script ends, a scratch database goes and a target set aside comes back.
  try {
    # Into the scratch database, then proven.
    $script:ScratchMade = $true
    Invoke-Restore '-c' $Scratch
    Test-Database $Scratch

    if ($Mode -ceq 'prove') {
      $Tables = Measure-Tables $Scratch
      $script:Cancellable = $false
      Set-RestoreProgress 'cleanup'
      if ($Renames) {
        for ($Try = 0; $Try -lt 25 -and [System.IO.File]::Exists($Scratch); $Try++) {
          try { [System.IO.File]::Delete($Scratch) } catch { Start-Sleep -Milliseconds 200 }
        }
      } elseif (-not (Remove-OnServer $Scratch)) {
        Fail "Gecici veritabani silinemedi: $Scratch"
      }
      if ([System.IO.File]::Exists($Scratch)) { Fail "Gecici veritabani silinemedi: $Scratch" }
      $script:ScratchMade = $false
      Succeed "Firebird yedegi kanitlandi: $($Tables.Count) tablo sayildi, gecici veritabani silindi." @{ tables = $Tables }
    }

    if (-not $Renames) {
      # The backup is proven; the server now restores it into the target itself. That is not broken
      # off half way: a replace would leave the old database gone and the new one incomplete.
      if (-not (Remove-OnServer $Scratch)) { Fail "Gecici veritabani silinemedi: $Scratch" }
      $script:ScratchMade = $false
      $script:Cancellable = $false
      if ($Overwrite) { Invoke-Restore '-rep' $Target } else { Invoke-Restore '-c' $Target }
      Succeed "Firebird veritabani geri yuklendi: $Target"
    }

    # From here on the swap must not stop half way; it takes a moment.
    $script:Cancellable = $false
    Set-RestoreProgress 'swap'
    if ([System.IO.File]::Exists($Target)) {
      # Shut for new connections, waiting for none: a database someone uses is not taken away. A file
      # the server cannot open as a database has nobody on it either.
      $Run = Invoke-Tool $Gfix @('-shut', 'full', '-attach', '0', '-user', $UserName, (Get-Database $Target)) $Login
      if ($Run.Code -ne 0 -and $Run.Output -match 'shutdown unsuccessful|in use|lock time-out') {
        Fail "Hedef veritabani kullanimda: $Target. Ona bagli programlari kapatip yeniden deneyin."
      }
      if (-not (Move-DatabaseFile $Target $Aside)) {
        Set-Online $Target
        Fail "Hedef veritabani yerinden alinamadi: $Target. Dokunulmadi."
      }
      $script:AsideMade = $true
    }
    # A database made at the target's name meanwhile is never overwritten: Move refuses a taken name.
    if (-not (Move-DatabaseFile $Scratch $Target)) {
      Fail "Yeni veritabani yerine konulamadi: $Target. Eski veritabani yerinde birakildi."
    }
    $script:ScratchMade = $false
    $script:AsideMade = $false
    try {
      [System.IO.File]::Delete($Aside)
    } catch {
      Succeed "Firebird veritabani geri yuklendi: $Target (eskisi silinemedi: $Aside)"
    }
    Succeed "Firebird veritabani geri yuklendi: $Target"
  } finally {
    if ($null -ne $script:Tool -and -not $script:Tool.HasExited) {
      try { $script:Tool.Kill() } catch { }
      $script:Tool.WaitForExit()
    }
    if ($script:AsideMade -and -not [System.IO.File]::Exists($Target) -and (Move-DatabaseFile $Aside $Target)) {
      Set-Online $Target
    }
    if ($script:ScratchMade) {
      if ($Renames) {
        for ($Try = 0; $Try -lt 25 -and [System.IO.File]::Exists($Scratch); $Try++) {
          try { [System.IO.File]::Delete($Scratch) } catch { Start-Sleep -Milliseconds 200 }
        }
      } else {
        Remove-OnServer $Scratch | Out-Null
      }
    }
  }
}
