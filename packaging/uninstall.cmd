@echo off
rem Unregisters the filter of this folder with the regsvr32 of each DLL's bitness. The filter's
rem stored settings stay.
setlocal
set "here=%~dp0"
call :rights
if errorlevel 1 exit /b 5
call :regsvr32s
set failed=0
call :unregister "%regsvr32_32%" "%here%x86\QTZUsMsk.dll"
if errorlevel 1 set failed=1
if not defined regsvr32_64 goto :unregistered
call :unregister "%regsvr32_64%" "%here%x64\QTZUsMsk.dll"
if errorlevel 1 set failed=1
:unregistered
if "%failed%"=="1" exit /b 1
echo The ZOLT Video Unsharp Mask Filter is unregistered; this folder can be deleted.
exit /b 0

rem Paths may hold parentheses ("Program Files (x86)"), so no message is inside a block.
:unregister
if exist "%~2" goto :unregister_present
echo Cannot unregister %~2: the file is missing. 1>&2
exit /b 1
:unregister_present
"%~1" /u /s "%~2"
set code=%errorlevel%
if "%code%"=="0" goto :unregister_done
set "why=regsvr32 exit code %code%"
if "%code%"=="3" set "why=the DLL cannot be loaded, regsvr32 exit code 3"
if "%code%"=="4" set "why=it has no DllUnregisterServer, regsvr32 exit code 4"
if "%code%"=="5" set "why=its DllUnregisterServer failed, regsvr32 exit code 5"
echo Unregistering %~2 failed: %why% 1>&2
exit /b 1
:unregister_done
echo Unregistered %~2
exit /b 0

rem Unregistration removes machine-wide keys, which only an administrator may.
:rights
reg add "HKLM\SOFTWARE\Classes\QTZUsMsk.RightsCheck" /f >nul 2>&1
if errorlevel 1 goto :no_rights
reg delete "HKLM\SOFTWARE\Classes\QTZUsMsk.RightsCheck" /f >nul 2>&1
exit /b 0
:no_rights
echo This needs administrator rights: unregistering the filter removes machine-wide keys. 1>&2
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
