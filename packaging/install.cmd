@echo off
rem Registers the filter from this folder: x86\QTZUsMsk.dll with the 32-bit regsvr32 and, on
rem 64-bit Windows, x64\QTZUsMsk.dll with the 64-bit regsvr32.
setlocal
set "here=%~dp0"
call :rights
if errorlevel 1 exit /b 5
call :regsvr32s
call :register "%regsvr32_32%" "%here%x86\QTZUsMsk.dll"
if errorlevel 1 exit /b 1
if not defined regsvr32_64 goto :registered
call :register "%regsvr32_64%" "%here%x64\QTZUsMsk.dll"
if not errorlevel 1 goto :registered
rem Nothing stays half registered: the 32-bit DLL goes again.
"%regsvr32_32%" /u /s "%here%x86\QTZUsMsk.dll"
echo Nothing was registered. 1>&2
exit /b 1
:registered
echo The ZOLT Video Unsharp Mask Filter is registered.
exit /b 0

rem Paths may hold parentheses ("Program Files (x86)"), so no message is inside a block.
:register
if exist "%~2" goto :register_present
echo Cannot register %~2: the file is missing. 1>&2
exit /b 1
:register_present
"%~1" /s "%~2"
set code=%errorlevel%
if "%code%"=="0" goto :register_done
set "why=regsvr32 exit code %code%"
if "%code%"=="3" set "why=the DLL cannot be loaded, regsvr32 exit code 3"
if "%code%"=="4" set "why=it has no DllRegisterServer, regsvr32 exit code 4"
if "%code%"=="5" set "why=its DllRegisterServer failed, regsvr32 exit code 5"
echo Registering %~2 failed: %why% 1>&2
exit /b 1
:register_done
echo Registered %~2
exit /b 0

rem Registration writes machine-wide keys, which only an administrator may.
:rights
reg add "HKLM\SOFTWARE\Classes\QTZUsMsk.RightsCheck" /f >nul 2>&1
if errorlevel 1 goto :no_rights
reg delete "HKLM\SOFTWARE\Classes\QTZUsMsk.RightsCheck" /f >nul 2>&1
exit /b 0
:no_rights
echo This needs administrator rights: registering the filter writes machine-wide keys. 1>&2
echo Run it again from a command prompt opened with "Run as administrator". 1>&2
exit /b 1

rem The regsvr32 of each bitness, whichever bitness this cmd has.
:regsvr32s
set "regsvr32_64="
set "regsvr32_32=%SystemRoot%\System32\regsvr32.exe"
if not exist "%SystemRoot%\SysWOW64\regsvr32.exe" exit /b 0
set "regsvr32_32=%SystemRoot%\SysWOW64\regsvr32.exe"
set "regsvr32_64=%SystemRoot%\System32\regsvr32.exe"
if defined PROCESSOR_ARCHITEW6432 set "regsvr32_64=%SystemRoot%\Sysnative\regsvr32.exe"
exit /b 0
