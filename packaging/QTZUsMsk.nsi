; The installer of the ZOLT Video Unsharp Mask Filter, both builds in one. make-installer.sh builds it:
;   makensis -DVERSION=1.0.0 -DSTAGE=dir -DFILES=files.nsh -DICON=icon.ico -DOUTFILE=setup.exe QTZUsMsk.nsi
; STAGE holds x86/, x64/, include/, README.txt and LICENSE.txt; FILES lists the files of the first three.
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all
ManifestDPIAware true

!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh
!include Sections.nsh
!include MUI2.nsh
!include "${FILES}"

!define PRODUCT "ZOLT Video Unsharp Mask Filter"
!define COMPANY "Zoltware"
!define FOLDER "Zoltware\QTZUsMsk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QTZUsMsk"
!define SETTINGS_KEY "Software\Zoltware\DShow\Filters\UnsharpMask"
!define CATEGORY "{8768B541-8ED5-4FC2-8D17-8D281A0F8A73}"
!define CATEGORIES "CLSID\{DA4E3DA0-D07D-11d0-BD50-00A0C911CE86}\Instance"
!define MENU "$SMPROGRAMS\${PRODUCT}"
!define LIBRARY_ICON 5241
; What the About page opens: the maker's portal, with the filter's name as the origin.
!define ABOUT_URL "http://www.zoltware.com/adtk/zoltportal.asp?SrcOrigin=ZOLT%20Video%20Unsharp%20Mask%20Filter&Dest=/video-codec.htm"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES32\${FOLDER}"
BrandingText "${COMPANY}  -  ${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

; The folder of the 64-bit files, which follows the folder of the 32-bit ones ($INSTDIR).
Var Folder64
; The directory page's and the uninstall confirmation's text, which names both folders.
Var FolderText

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
; The details list stays in view until Next, for whoever wants to read what was done.
!define MUI_FINISHPAGE_NOAUTOCLOSE
!define MUI_UNFINISHPAGE_NOAUTOCLOSE
!define MUI_WELCOMEPAGE_TEXT "This installs the ${PRODUCT} ${VERSION}, a DirectShow filter that sharpens video, for 32-bit programs and, on 64-bit Windows, for 64-bit programs too.$\r$\n$\r$\nInstalling needs administrator rights: registering the filter writes machine-wide keys.$\r$\n$\r$\n$_CLICK"
!define MUI_COMPONENTSPAGE_NODESC
; Notepad, whatever program .txt files are associated with: the README is laid out for it.
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the README"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION ShowReadme
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!define MUI_DIRECTORYPAGE_TEXT_TOP "$FolderText"
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "Folder of the 32-bit files"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!define MUI_UNCONFIRMPAGE_TEXT_TOP "$FolderText"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.ConfirmShow
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright (C) Zoltware"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"

; /LOG=FILE: the outcome of the installation is also appended to FILE, for silent installations.
Var LogFile

!define SETTINGS_NAME "HKEY_LOCAL_MACHINE\SOFTWARE\Zoltware\DShow\Filters\UnsharpMask"

; On 64-bit Windows, $Folder64 is the same path under the 64-bit Program Files when $INSTDIR is
; under the 32-bit one, and otherwise the x64 folder inside $INSTDIR, so that the two never meet.
!macro FindFolder64 un
Function ${un}FindFolder64
  Push $0
  Push $1
  StrCpy $Folder64 "$INSTDIR\x64"
  StrCmp "$PROGRAMFILES32" "$PROGRAMFILES64" done
  StrLen $0 "$PROGRAMFILES32"
  StrCpy $1 "$INSTDIR" $0
  StrCmp $1 "$PROGRAMFILES32" 0 done
  StrCpy $1 "$INSTDIR" "" $0
  StrCmp $1 "" 0 below
    StrCpy $Folder64 "$PROGRAMFILES64"
    Goto done
  below:
  ; "C:\Program Files (x86)x" is not under it.
  StrCpy $0 $1 1
  StrCmp $0 "\" 0 done
  StrCpy $Folder64 "$PROGRAMFILES64$1"
  done:
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro FindFolder64 ""
!insertmacro FindFolder64 "un."

; The installed-programs entry lives in the system's own registry view.
!macro NativeRegView
  ${If} ${RunningX64}
    SetRegView 64
  ${Else}
    SetRegView 32
  ${EndIf}
!macroend

; A repair or an upgrade proposes the folder of the installed version, unless /D= names one. NSIS
; cuts /D= off its own copy of the command line, so the process's is searched.
Function ProposeInstalledFolder
  System::Call 'kernel32::GetCommandLineW() w .r0'
  StrLen $1 $0
  StrCpy $2 0
  ${DoWhile} $2 < $1
    StrCpy $3 $0 4 $2
    ${If} $3 S== " /D="
      Return
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
  !insertmacro NativeRegView
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  SetRegView 32
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
FunctionEnd

; The directory page's text, for $INSTDIR.
Function FolderPageText
  Call FindFolder64
  ${If} ${RunningX64}
    StrCpy $FolderText "The 32-bit files go in the folder below. The 64-bit files go in:$\r$\n      $Folder64$\r$\nthat is, for a folder under $PROGRAMFILES32, the same path under $PROGRAMFILES64, and for any other folder, its x64 folder."
  ${Else}
    StrCpy $FolderText "Setup installs the ${PRODUCT} in the folder below. To install it in another folder, click Browse and select it."
  ${EndIf}
FunctionEnd

; Called at every change of the folder on the directory page: the text follows it.
Function .onVerifyInstDir
  Call FolderPageText
  ${If} $mui.DirectoryPage.Text != ""
    SendMessage $mui.DirectoryPage.Text ${WM_SETTEXT} 0 "STR:$FolderText"
  ${EndIf}
FunctionEnd

; The confirmation's text names both folders, which takes more lines than the page gives it; the
; field below it, with the 32-bit folder alone, would say less, so the text takes its place.
Function un.ConfirmShow
  ShowWindow $mui.UnConfirmPage.DirectoryText ${SW_HIDE}
  ShowWindow $mui.UnConfirmPage.Directory ${SW_HIDE}
  System::Call '*(i, i, i, i) p .r1'
  System::Call 'user32::GetWindowRect(p $mui.UnConfirmPage.Text, p r1)'
  System::Call 'user32::MapWindowPoints(p 0, p $mui.UnConfirmPage, p r1, i 2)'
  System::Call '*$1(i .r2, i .r3, i .r4, i .r5)'
  System::Call 'user32::GetWindowRect(p $mui.UnConfirmPage.Directory, p r1)'
  System::Call 'user32::MapWindowPoints(p 0, p $mui.UnConfirmPage, p r1, i 2)'
  System::Call '*$1(i, i, i, i .r6)'
  System::Free $1
  ; As wide as it was, down to the field's bottom and its own height further.
  IntOp $4 $4 - $2
  IntOp $5 $5 - $3
  IntOp $6 $6 - $3
  IntOp $6 $6 + $5
  System::Call 'user32::SetWindowPos(p $mui.UnConfirmPage.Text, p 0, i r2, i r3, i r4, i r6, i 0x14)'
FunctionEnd

Function ShowReadme
  Exec '"$WINDIR\notepad.exe" "$INSTDIR\README.txt"'
FunctionEnd

; Appends $9 to the log file, when there is one.
Function Log
  StrCmp $LogFile "" done
  ClearErrors
  FileOpen $8 $LogFile a
  IfErrors done
  FileSeek $8 0 END
  FileWrite $8 "$9$\r$\n"
  FileClose $8
  done:
FunctionEnd

; regsvr32 of the given bitness (32 or 64) with ARGS on DLL; $0 is its exit code. The details
; list says WHAT in words instead of the command line.
!macro Regsvr32 BITS ARGS DLL WHAT
  DetailPrint "${WHAT}"
  ClearErrors
  !if ${BITS} == 64
    ${DisableX64FSRedirection}
  !endif
  SetDetailsPrint none
  ExecWait '"$SYSDIR\regsvr32.exe" ${ARGS} "${DLL}"' $0
  SetDetailsPrint lastused
  !if ${BITS} == 64
    ${EnableX64FSRedirection}
  !endif
  ${If} ${Errors}
    StrCpy $0 "not started"
  ${EndIf}
!macroend

; What regsvr32's exit code $0 means, into $1.
!macro Regsvr32Reason un
Function ${un}Regsvr32Reason
  ${Select} $0
  ${Case} 3
    StrCpy $1 "the DLL cannot be loaded (regsvr32 exit code 3)"
  ${Case} 4
    StrCpy $1 "it has no DllRegisterServer or DllUnregisterServer (regsvr32 exit code 4)"
  ${Case} 5
    StrCpy $1 "its DllRegisterServer or DllUnregisterServer failed (regsvr32 exit code 5)"
  ${Case} "not started"
    StrCpy $1 "regsvr32 could not be started"
  ${CaseElse}
    StrCpy $1 "regsvr32 exit code $0"
  ${EndSelect}
FunctionEnd
!macroend
!insertmacro Regsvr32Reason ""
!insertmacro Regsvr32Reason "un."

; Keys that registration made and unregistration leaves, removed when nothing is left in them: the
; settings key unless the filter's settings are stored there, and the maker's category once no
; filter is in it.
!macro RemoveEmptyKeys
  DeleteRegKey /ifnosubkeys /ifnovalues HKLM "${SETTINGS_KEY}"
  DeleteRegKey /ifnosubkeys /ifnovalues HKLM "Software\Zoltware\DShow\Filters"
  DeleteRegKey /ifnosubkeys /ifnovalues HKLM "Software\Zoltware\DShow"
  DeleteRegKey /ifnosubkeys /ifnovalues HKLM "Software\Zoltware"
  DeleteRegKey /ifnosubkeys /ifnovalues HKCR "CLSID\${CATEGORY}\Instance"
  DeleteRegKey /ifnosubkeys /ifnovalues HKCR "CLSID\${CATEGORY}"
  ClearErrors
  EnumRegKey $1 HKCR "CLSID\${CATEGORY}" 0
  ${If} ${Errors}
    DeleteRegKey HKCR "${CATEGORIES}\${CATEGORY}"
  ${EndIf}
!macroend

;  The folder that holds FOLDER goes too when it is the maker's and empty; a folder of the user's stays.
!macro RemoveMakersFolder FOLDER
  Push $0
  Push $1
  ${GetParent} "${FOLDER}" $0
  ${GetFileName} $0 $1
  ${If} $1 == "${COMPANY}"
    RMDir $0
  ${EndIf}
  Pop $1
  Pop $0
!macroend

; Everything an installation puts on the machine, taken off again: by the uninstaller, and by the
; installer when its registration fails.
!macro RemoveInstallation un
Function ${un}RemoveInstallation
  ; Not in a folder that is to go: a working folder cannot be removed.
  SetDetailsPrint none
  SetOutPath "$TEMP"
  SetDetailsPrint lastused
  SetShellVarContext all
  Call ${un}FindFolder64
  ${If} ${RunningX64}
  ${AndIf} ${FileExists} "$Folder64\QTZUsMsk.dll"
    !insertmacro Regsvr32 64 "/u /s" "$Folder64\QTZUsMsk.dll" "Unregistering the 64-bit filter, $Folder64\QTZUsMsk.dll"
    ${If} $0 != 0
      Call ${un}Regsvr32Reason
      DetailPrint "Unregistering $Folder64\QTZUsMsk.dll failed: $1"
    ${EndIf}
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\QTZUsMsk.dll"
    !insertmacro Regsvr32 32 "/u /s" "$INSTDIR\QTZUsMsk.dll" "Unregistering the 32-bit filter, $INSTDIR\QTZUsMsk.dll"
    ${If} $0 != 0
      Call ${un}Regsvr32Reason
      DetailPrint "Unregistering $INSTDIR\QTZUsMsk.dll failed: $1"
    ${EndIf}
  ${EndIf}

  ; The 64-bit folder first: it may be inside the 32-bit one.
  ${If} ${RunningX64}
    !insertmacro DeleteFiles_x64 "$Folder64"
    RMDir "$Folder64"
    !insertmacro RemoveMakersFolder "$Folder64"
  ${EndIf}
  !insertmacro DeleteFiles_include "$INSTDIR\include"
  RMDir "$INSTDIR\include"
  !insertmacro DeleteFiles_x86 "$INSTDIR"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  !insertmacro RemoveMakersFolder "$INSTDIR"

  Delete "${MENU}\ZOLT Unsharp Mask Settings.lnk"
  Delete "${MENU}\README.lnk"
  Delete "${MENU}\Uninstall.lnk"
  RMDir "${MENU}"

  !insertmacro NativeRegView
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  SetRegView 32
  !insertmacro RemoveEmptyKeys
  ${If} ${RunningX64}
    SetRegView 64
    !insertmacro RemoveEmptyKeys
  ${EndIf}
  SetRegView 32
FunctionEnd
!macroend
!insertmacro RemoveInstallation ""
!insertmacro RemoveInstallation "un."

!macro RequireAdministrator un
Function ${un}.onInit
  !if "${un}" == ""
    ${GetParameters} $R0
    ${GetOptions} $R0 "/LOG=" $LogFile
  !endif
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    StrCpy $9 "${PRODUCT} needs administrator rights: registering the filter writes machine-wide keys. Run this program as an administrator."
    !if "${un}" == ""
      Call Log
    !endif
    MessageBox MB_OK|MB_ICONSTOP "$9" /SD IDOK
    SetErrorLevel 740
    Quit
  ${EndIf}
  !if "${un}" == ""
    ; /DEVELOPER selects the developer files, for silent installations too.
    ClearErrors
    ${GetOptions} $R0 "/DEVELOPER" $R1
    ${IfNot} ${Errors}
      !insertmacro SelectSection ${SectionDeveloper}
    ${EndIf}
    Call ProposeInstalledFolder
    Call FolderPageText
  !else
    Call un.FindFolder64
    ${If} ${RunningX64}
      StrCpy $FolderText "This unregisters the ${PRODUCT} and deletes its files from its two folders:$\r$\n      $INSTDIR  (32-bit files)$\r$\n      $Folder64  (64-bit files)$\r$\n$\r$\nThe filter's stored settings, in ${SETTINGS_NAME}, stay; delete that key to forget them."
    ${Else}
      StrCpy $FolderText "This unregisters the ${PRODUCT} and deletes its files from:$\r$\n      $INSTDIR$\r$\n$\r$\nThe filter's stored settings, in ${SETTINGS_NAME}, stay; delete that key to forget them."
    ${EndIf}
  !endif
FunctionEnd
!macroend

; The installation found in the installed-programs entry goes first, by its own uninstaller, so that
; a newer version replaces an older one in place and the same version repairs itself.
Function RemovePrevious
  !insertmacro NativeRegView
  ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $R1 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  SetRegView 32
  ${If} $R0 == ""
    Return
  ${EndIf}
  DetailPrint "Removing version $R1 from $R0"
  ${If} ${FileExists} "$R0\uninstall.exe"
    ; _? runs it in place and waits for it.
    SetDetailsPrint none
    ExecWait '"$R0\uninstall.exe" /S _?=$R0' $0
    SetDetailsPrint lastused
    Delete "$R0\uninstall.exe"
    RMDir "$R0"
  ${EndIf}
  !insertmacro NativeRegView
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  SetRegView 32
FunctionEnd

; $2 is the DLL, $0 regsvr32's exit code.
Function RegistrationFailed
  Call Regsvr32Reason
  StrCpy $9 "Registering $2 failed: $1. The installation is undone."
  DetailPrint "$9"
  Call Log
  MessageBox MB_OK|MB_ICONSTOP "$9" /SD IDOK
  Call RemoveInstallation
  SetErrorLevel 3
  Abort
FunctionEnd

Section "${PRODUCT}" SectionFilter
  SectionIn RO
  SetShellVarContext all
  Call RemovePrevious

  Call FindFolder64
  SetOutPath "$INSTDIR"
  !insertmacro Files_x86
  File "${STAGE}/README.txt"
  File "${STAGE}/LICENSE.txt"
  ${If} ${RunningX64}
    SetOutPath "$Folder64"
    !insertmacro Files_x64
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"

  StrCpy $2 "$INSTDIR\QTZUsMsk.dll"
  !insertmacro Regsvr32 32 "/s" "$2" "Registering the 32-bit filter, $2"
  ${If} $0 != 0
    Call RegistrationFailed
  ${EndIf}
  ${If} ${RunningX64}
    StrCpy $2 "$Folder64\QTZUsMsk.dll"
    !insertmacro Regsvr32 64 "/s" "$2" "Registering the 64-bit filter, $2"
    ${If} $0 != 0
      Call RegistrationFailed
    ${EndIf}
  ${EndIf}

  CreateDirectory "${MENU}"
  ; The settings program of the system's bitness: the stored settings it saves serve both.
  ${If} ${RunningX64}
    CreateShortCut "${MENU}\ZOLT Unsharp Mask Settings.lnk" "$Folder64\zolt-settings.exe"
  ${Else}
    CreateShortCut "${MENU}\ZOLT Unsharp Mask Settings.lnk" "$INSTDIR\zolt-settings.exe"
  ${EndIf}
  CreateShortCut "${MENU}\README.lnk" "$WINDIR\notepad.exe" '"$INSTDIR\README.txt"'
  CreateShortCut "${MENU}\Uninstall.lnk" "$INSTDIR\uninstall.exe"
SectionEnd

Section /o "For developers: header, GUID file, IDL and type library" SectionDeveloper
  SetOutPath "$INSTDIR\include"
  !insertmacro Files_include
SectionEnd

Section "-Installed programs entry"
  ${GetSize} "$INSTDIR" "/S=0K" $3 $4 $5
  ${If} ${RunningX64}
  ${AndIf} "$Folder64" != "$INSTDIR\x64"
    ${GetSize} "$Folder64" "/S=0K" $6 $4 $5
    IntOp $3 $3 + $6
  ${EndIf}
  ${If} ${RunningX64}
    StrCpy $7 "32-bit files in $INSTDIR, 64-bit files in $Folder64."
  ${Else}
    StrCpy $7 "Files in $INSTDIR."
  ${EndIf}
  !insertmacro NativeRegView
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\QTZUsMsk.dll,-${LIBRARY_ICON}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${ABOUT_URL}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Readme" "$INSTDIR\README.txt"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Comments" "A DirectShow filter that sharpens video. $7 Its stored settings (${SETTINGS_NAME}) stay when it is uninstalled."
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $3
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  SetRegView 32
  StrCpy $9 "${PRODUCT} ${VERSION} is installed in $INSTDIR."
  Call Log
SectionEnd

; The uninstaller runs from a copy of itself in a temporary folder, which it schedules for deletion
; at the next restart. That folder goes as soon as the copy has ended instead, and the scheduled
; deletion is forgotten when it is all that is scheduled.
Function un.RemoveTemporaryCopy
  ; Only ever a copy in a folder of its own in the temporary folder, never the installation.
  StrCmp "$EXEDIR" "$INSTDIR" done
  StrLen $R7 "$TEMP\~nsu"
  StrCpy $R6 "$EXEDIR" $R7
  StrCmp $R6 "$TEMP\~nsu" 0 done
  StrCpy $R9 "\??\$EXEDIR"
  StrLen $R8 $R9
  System::Call 'advapi32::RegOpenKeyExW(p 0x80000002, w "SYSTEM\CurrentControlSet\Control\Session Manager", i 0, i 0x20007, *p .R0) i .R1'
  IntCmp $R1 0 0 delete delete
  System::Call 'advapi32::RegQueryValueExW(p R0, w "PendingFileRenameOperations", p 0, *i .R2, p 0, *i 0 R3) i .R1'
  IntCmp $R1 0 0 close close
  System::Alloc $R3
  Pop $R4
  System::Call 'advapi32::RegQueryValueExW(p R0, w "PendingFileRenameOperations", p 0, *i .R2, p R4, *i R3 R3) i .R1'
  IntCmp $R1 0 0 free free
  ; Every name in the list must be in the temporary folder (the targets are empty: deletions).
  StrCpy $R5 $R4
  IntOp $R6 $R4 + $R3
  next:
    IntCmp $R5 $R6 forget forget
    System::Call 'kernel32::lstrlenW(p R5) i .R7'
    IntCmp $R7 0 empty
    System::Call '*$R5(&w${NSIS_MAX_STRLEN} .R1)'
    StrCpy $R1 $R1 $R8
    StrCmp $R1 $R9 0 free
    IntOp $R7 $R7 + 1
    IntOp $R7 $R7 * 2
    IntOp $R5 $R5 + $R7
    Goto next
  empty:
    IntOp $R5 $R5 + 2
    Goto next
  forget:
    System::Call 'advapi32::RegDeleteValueW(p R0, w "PendingFileRenameOperations") i .R1'
  free:
    System::Free $R4
  close:
    System::Call 'advapi32::RegCloseKey(p R0)'
  delete:
    ; After the copy has ended: ping waits about two seconds. Housekeeping, kept out of the details.
    SetDetailsPrint none
    ExecShell "open" "$SYSDIR\cmd.exe" '/c ping -n 3 127.0.0.1 >nul & rd /s /q "$EXEDIR"' SW_HIDE
    SetDetailsPrint lastused
  done:
FunctionEnd

Section "Uninstall"
  Call un.RemoveInstallation
  Call un.RemoveTemporaryCopy
SectionEnd

!insertmacro RequireAdministrator ""
!insertmacro RequireAdministrator "un"
