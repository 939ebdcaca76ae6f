; The Windows installer of the launcher, per user and without elevation:
; the launcher and its "version.json" in <install>\launcher\ (the launcher
; writes everything else beside it and replaces itself when it updates, so it
; lives in the user's local application data, never in Program Files), the
; "morvik:" link scheme under the user's classes, a Start-menu entry that
; starts the launcher without a command line, a Start-menu entry "Repair" that
; verifies and repairs the installation ("repair=1"), and an uninstaller.
;
; Built by the Windows build's target morvik-installer, which defines
;   LAUNCHER_EXE   the MorvikLauncher.exe to install
;   VERSION_JSON   its "version.json"
;   ICON           the launcher's icon (.ico)
;   OUTFILE        the installer to write
;   VERSION        the launcherVersion, shown in the list of installed programs
;   TARGET         the installer's own architecture: amd64-unicode or x86-unicode
; Silent use: "MorvikLauncherSetup.exe /S" installs, "Uninstall.exe /S" removes.

Unicode true
Target "${TARGET}"
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "MUI2.nsh"

!define PRODUCT "Morvik Launcher"
!define SCHEME "morvik"
!define CLASSES_KEY "Software\Classes\${SCHEME}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\MorvikLauncher"
!define EXE_NAME "MorvikLauncher.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define REPAIR_SHORTCUT "$SMPROGRAMS\${PRODUCT} Repair.lnk"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\MorvikLauncher"
ShowInstDetails nevershow
ShowUninstDetails nevershow

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\launcher\${EXE_NAME}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The launcher's own languages; the installer takes the user's.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "Spanish"
!insertmacro MUI_LANGUAGE "PortugueseBR"
!insertmacro MUI_LANGUAGE "Indonesian"
!insertmacro MUI_LANGUAGE "Vietnamese"

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Launcher"
  SetOutPath "$INSTDIR\launcher"
  ; The executable and its version go together: an installation that had
  ; updated itself is taken back to this version and updates itself again.
  File "/oname=${EXE_NAME}" "${LAUNCHER_EXE}"
  File "/oname=version.json" "${VERSION_JSON}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The link scheme: a browser hands the whole link to the launcher as its one argument.
  WriteRegStr HKCU "${CLASSES_KEY}" "" "URL:${PRODUCT} link"
  WriteRegStr HKCU "${CLASSES_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${CLASSES_KEY}\DefaultIcon" "" '"$INSTDIR\launcher\${EXE_NAME}",0'
  WriteRegStr HKCU "${CLASSES_KEY}\shell\open\command" "" '"$INSTDIR\launcher\${EXE_NAME}" "%1"'

  CreateShortcut "${SHORTCUT}" "$INSTDIR\launcher\${EXE_NAME}" "" "$INSTDIR\launcher\${EXE_NAME}" 0
  CreateShortcut "${REPAIR_SHORTCUT}" "$INSTDIR\launcher\${EXE_NAME}" "repair=1" "$INSTDIR\launcher\${EXE_NAME}" 0 \
    SW_SHOWNORMAL "" "Repair"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\launcher\${EXE_NAME}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; The scheme first, so no link starts the launcher while its files go.
  DeleteRegKey HKCU "${CLASSES_KEY}"
  Delete "${SHORTCUT}"
  Delete "${REPAIR_SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; Only the directories and files the launcher and this installer make:
  ; the installation directory may have been chosen by the user (/D=) and
  ; may hold other things, which stay.
  RMDir /r "$INSTDIR\launcher"
  RMDir /r "$INSTDIR\client"
  RMDir /r "$INSTDIR\engine2"
  RMDir /r "$INSTDIR\download"
  RMDir /r "$INSTDIR\garbage"
  RMDir /r "$INSTDIR\manifests"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
