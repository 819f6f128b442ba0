; The Windows installer of the Kelvo restore client: the program and its PowerShell restore scripts
; into Program Files, a Start-menu shortcut and an uninstaller that Windows lists under its apps.
; Built by packaging/windows/CMakeLists.txt, which defines:
;   KELVO_VERSION       the program's version ("1.0")
;   KELVO_FILE_VERSION  the same with four numbers, for the version resource ("1.0.0.0")
;   KELVO_PROGRAM       the built kelvo-restore.exe
;   KELVO_SCRIPTS_NSH   a generated file whose KELVO_SCRIPTS macro names the sql/*.ps1 scripts
;   KELVO_SCRIPTS_DIR   the folder they are taken from
;   KELVO_LANGUAGE_DIR  NSIS's Turkish language files with the Turkish letters written plain
;   KELVO_SETUP         the installer to write
;
; Per machine, into "$PROGRAMFILES64\Kelvo Geri Yukleme" unless /D= names another folder; a second
; install goes where the first one went and replaces the program files. Silent: "/S" for both the
; installer and the uninstaller. Exit codes: 0 done; 1 cancelled; 2 stopped by an error;
; 3 (KELVO_EXIT_IN_USE) refused because the program runs or its file is in use, nothing changed;
; 740 refused because it does not run as an administrator.
;
; What the program keeps apart from its files is never touched: the configuration in the machine
; folder (ProgramData\Korvessa), in the user's folder (APPDATA\Korvessa) and in a "config" folder
; beside the program. The uninstaller deletes the files it installed one by one and then the folders
; that became empty, so anything else in them stays.

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include LogicLib.nsh
!include MUI2.nsh
!include "${KELVO_SCRIPTS_NSH}"

!define KELVO_PRODUCT "Kelvo Geri Yukleme"
!define KELVO_PUBLISHER "Korvessa"
!define KELVO_EXE "kelvo-restore.exe"
!define KELVO_UNINSTALLER "uninstall.exe"
!define KELVO_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KelvoGeriYukleme"
!define KELVO_SHORTCUT "$SMPROGRAMS\${KELVO_PRODUCT}.lnk"
!define KELVO_EXIT_IN_USE 3
; The mark a running program leaves (src/platform/win32/RunningMark.cpp): global first, then the one
; of this session.
!define KELVO_MARK_GLOBAL "Global\KelvoGeriYukleme"
!define KELVO_MARK_LOCAL "Local\KelvoGeriYukleme"

Name "${KELVO_PRODUCT}"
OutFile "${KELVO_SETUP}"
InstallDir "$PROGRAMFILES64\${KELVO_PRODUCT}"
InstallDirRegKey HKLM "${KELVO_UNINSTALL_KEY}" "InstallLocation"
BrandingText "${KELVO_PUBLISHER}"
ShowInstDetails show
ShowUninstDetails show
; A file that cannot be written stops the installation: no "Ignore" that leaves an old program
; beside new scripts.
AllowSkipFiles off

!define MUI_ABORTWARNING
!define MUI_UNABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGEEX "${KELVO_LANGUAGE_DIR}" "Turkish"

LangString KelvoInUse ${LANG_TURKISH} "${KELVO_PRODUCT} su anda calisiyor ya da dosyasi baska bir program tarafindan kullaniliyor.$\r$\n$\r$\nProgrami kapatip (baska kullanicilarda da) tekrar deneyin. Hicbir dosya degistirilmedi."
LangString KelvoNeedsAdmin ${LANG_TURKISH} "${KELVO_PRODUCT} kurulumu ve kaldirilmasi yonetici haklari ister."
LangString KelvoNotRemoved ${LANG_TURKISH} "$INSTDIR\${KELVO_EXE} silinemedi. Hicbir dosya kaldirilmadi; programi kapatip tekrar deneyin."

VIProductVersion ${KELVO_FILE_VERSION}
VIFileVersion ${KELVO_FILE_VERSION}
VIAddVersionKey /LANG=${LANG_TURKISH} ProductName "${KELVO_PRODUCT}"
VIAddVersionKey /LANG=${LANG_TURKISH} CompanyName "${KELVO_PUBLISHER}"
VIAddVersionKey /LANG=${LANG_TURKISH} FileDescription "${KELVO_PRODUCT} kurulumu"
VIAddVersionKey /LANG=${LANG_TURKISH} FileVersion "${KELVO_VERSION}"
VIAddVersionKey /LANG=${LANG_TURKISH} ProductVersion "${KELVO_VERSION}"
VIAddVersionKey /LANG=${LANG_TURKISH} LegalCopyright "${KELVO_PUBLISHER}"

; Installer and uninstaller each get the function (the uninstaller's names start with "un.").
; KelvoInUse leaves 1 in $R0 when the program runs anywhere on this computer or its file in $INSTDIR
; is held open, else 0.
!macro KELVO_IN_USE_FUNCTION UN
Function ${UN}KelvoInUse
  Push $R1
  Push $R2
  StrCpy $R0 0
  ; A mark that exists counts even when its access list keeps us from opening it.
  !insertmacro KELVO_MARK_SEEN "${KELVO_MARK_GLOBAL}"
  !insertmacro KELVO_MARK_SEEN "${KELVO_MARK_LOCAL}"
  ; A program that runs is mapped from its file, and a file that another process holds open cannot
  ; be opened for writing without sharing: what cannot be opened so is not replaced or removed.
  ${If} ${FileExists} "$INSTDIR\${KELVO_EXE}"
    System::Call 'kernel32::CreateFileW(w "$INSTDIR\${KELVO_EXE}", i 0x40000000, i 0, p 0, i 3, i 0x80, p 0) p.R1'
    ${If} $R1 P= -1
      StrCpy $R0 1
    ${Else}
      System::Call 'kernel32::CloseHandle(p R1)'
    ${EndIf}
  ${EndIf}
  Pop $R2
  Pop $R1
FunctionEnd
!macroend

!macro KELVO_MARK_SEEN NAME
  ; SYNCHRONIZE; ERROR_ACCESS_DENIED (5) when it exists but is not ours to open.
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${NAME}") p.R1 ?e'
  Pop $R2
  ${If} $R1 P<> 0
    System::Call 'kernel32::CloseHandle(p R1)'
    StrCpy $R0 1
  ${ElseIf} $R2 = 5
    StrCpy $R0 1
  ${EndIf}
!macroend

!insertmacro KELVO_IN_USE_FUNCTION ""
!insertmacro KELVO_IN_USE_FUNCTION "un."

; Says why and ends with CODE (silently when silent).
!macro KELVO_END_WITH TEXT CODE
  MessageBox MB_OK|MB_ICONSTOP "${TEXT}" /SD IDOK
  SetErrorLevel ${CODE}
  Quit
!macroend
!define KELVO_REFUSE "!insertmacro KELVO_END_WITH"

; Program Files and the machine's registry need an administrator: without one (an elevation that
; Windows did not grant), end at once with ERROR_ELEVATION_REQUIRED instead of failing half-way.
!macro KELVO_ADMIN_ONLY
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    ${KELVO_REFUSE} "$(KelvoNeedsAdmin)" 740
  ${EndIf}
!macroend

!macro KELVO_INSTALL_SCRIPT NAME
  File "${KELVO_SCRIPTS_DIR}/${NAME}"
!macroend

!macro KELVO_DELETE_SCRIPT NAME
  Delete "$INSTDIR\sql\${NAME}"
!macroend

Function .onInit
  !insertmacro KELVO_ADMIN_ONLY
  SetShellVarContext all
  Call KelvoInUse
  ${If} $R0 = 1
    ${KELVO_REFUSE} "$(KelvoInUse)" ${KELVO_EXIT_IN_USE}
  ${EndIf}
FunctionEnd

Section "-Program"
  ; Again: the folder may have changed on the directory page, and the program may have started since.
  Call KelvoInUse
  ${If} $R0 = 1
    ${KELVO_REFUSE} "$(KelvoInUse)" ${KELVO_EXIT_IN_USE}
  ${EndIf}
  SetOutPath "$INSTDIR"
  File "/oname=${KELVO_EXE}" "${KELVO_PROGRAM}"
  ; The program finds its restore scripts in the "sql" folder beside it.
  SetOutPath "$INSTDIR\sql"
  !insertmacro KELVO_SCRIPTS KELVO_INSTALL_SCRIPT
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${KELVO_UNINSTALLER}"
  CreateShortCut "${KELVO_SHORTCUT}" "$INSTDIR\${KELVO_EXE}"

  WriteRegStr HKLM "${KELVO_UNINSTALL_KEY}" "DisplayName" "${KELVO_PRODUCT}"
  WriteRegStr HKLM "${KELVO_UNINSTALL_KEY}" "DisplayVersion" "${KELVO_VERSION}"
  WriteRegStr HKLM "${KELVO_UNINSTALL_KEY}" "Publisher" "${KELVO_PUBLISHER}"
  WriteRegStr HKLM "${KELVO_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${KELVO_EXE}"
  WriteRegStr HKLM "${KELVO_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${KELVO_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${KELVO_UNINSTALLER}"'
  WriteRegStr HKLM "${KELVO_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${KELVO_UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${KELVO_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${KELVO_UNINSTALL_KEY}" "NoRepair" 1
  ; What this section installs, in KiB, as makensis counted it.
  SectionGetSize 0 $0
  WriteRegDWORD HKLM "${KELVO_UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
  !insertmacro KELVO_ADMIN_ONLY
  SetShellVarContext all
  Call un.KelvoInUse
  ${If} $R0 = 1
    ${KELVO_REFUSE} "$(KelvoInUse)" ${KELVO_EXIT_IN_USE}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ; Again, right before anything goes: the confirmation page may have stood open for a while.
  Call un.KelvoInUse
  ${If} $R0 = 1
    ${KELVO_REFUSE} "$(KelvoInUse)" ${KELVO_EXIT_IN_USE}
  ${EndIf}
  ; The program first: if it cannot go, nothing else goes either.
  ClearErrors
  Delete "$INSTDIR\${KELVO_EXE}"
  ${If} ${Errors}
    ${KELVO_REFUSE} "$(KelvoNotRemoved)" ${KELVO_EXIT_IN_USE}
  ${EndIf}
  !insertmacro KELVO_SCRIPTS KELVO_DELETE_SCRIPT
  RMDir "$INSTDIR\sql"
  Delete "${KELVO_SHORTCUT}"
  DeleteRegKey HKLM "${KELVO_UNINSTALL_KEY}"
  Delete "$INSTDIR\${KELVO_UNINSTALLER}"
  ; Without /r: a folder that still holds the configuration or the operator's own files stays.
  RMDir "$INSTDIR"
SectionEnd
