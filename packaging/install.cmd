@echo off
rem Registers the filter from this folder: x86\QTZUsMsk.dll with the 32-bit regsvr32 and, on
rem 64-bit Windows, x64\QTZUsMsk.dll with the 64-bit regsvr32. It refuses, registering nothing,
rem while either registration belongs to a copy in another folder.
rem usage: install.cmd [/quiet]   (/quiet: never wait for a key before the window closes)
setlocal
set "here=%~dp0"
set "self=%~f0"
set "key=HKCR\CLSID\{EDF367C9-2217-4845-9D3F-E90C8A621966}\InprocServer32"
set code=0
set quiet=0
call :arguments %*
set bad=%errorlevel%
call :double_click
if not "%bad%"=="0" set code=1& goto :end
call :rights
if errorlevel 1 set code=5& goto :end
call :regsvr32s
call :foreign 32
if errorlevel 1 set code=2& goto :end
if not defined regsvr32_64 goto :checked
call :foreign 64
if errorlevel 1 set code=2& goto :end
:checked
call :register "%regsvr32_32%" "%here%x86\QTZUsMsk.dll"
if errorlevel 1 set code=1& goto :end
if not defined regsvr32_64 goto :registered
call :register "%regsvr32_64%" "%here%x64\QTZUsMsk.dll"
if not errorlevel 1 goto :registered
rem Nothing stays half registered: the 32-bit DLL goes again.
"%regsvr32_32%" /u /s "%here%x86\QTZUsMsk.dll"
echo Nothing was registered. 1>&2
set code=1
goto :end
:registered
echo The ZOLT Video Unsharp Mask Filter is registered.
goto :end

rem A window that closes as the script ends is read first.
:end
if "%wait%"=="1" echo.
if "%wait%"=="1" echo Press any key to close this window.
if "%wait%"=="1" pause >nul
exit /b %code%

:arguments
if "%~1"=="" exit /b 0
if /i "%~1"=="/quiet" set quiet=1& shift& goto :arguments
echo install.cmd: unknown option %1; the only option is /quiet. 1>&2
exit /b 1

rem Explorer runs a script as cmd /c ""<its full path>" ", in a window that closes with the script;
rem at a prompt the command line is the prompt's own. An environment variable of that name, where
rem set, stands in for it.
:double_click
set wait=0
if "%quiet%"=="1" exit /b 0
if not defined CMDCMDLINE exit /b 0
set "line=%CMDCMDLINE:"=%"
if /i "%line:/c=%"=="%line%" exit /b 0
call set "rest=%%line:%self%=%%"
if /i not "%rest%"=="%line%" set wait=1
exit /b 0

rem The DLL that the registration of one bitness (32 or 64) names, in dll; none: dll is not defined.
:registered_dll
set "dll="
set "line="
for /f "delims=" %%l in ('reg query "%key%" /ve /reg:%1 2^>nul ^| find "REG_"') do set "line=%%l"
if not defined line exit /b 0
rem The value follows its type, REG_SZ or REG_EXPAND_SZ; the value's name is in the system's language.
set "expand=0"
if not "%line:REG_EXPAND_SZ=%"=="%line%" set expand=1
set "line=%line:*_SZ=%"
for /f "tokens=* delims= " %%v in ("%line%") do set "dll=%%v"
if not defined dll exit /b 0
set "dll=%dll:"=%"
if "%expand%"=="1" call set "dll=%dll%"
exit /b 0

rem Fails when the registration of this bitness names a DLL outside this folder that still exists.
:foreign
call :registered_dll %1
if not defined dll exit /b 0
for %%d in ("%dll%") do set "dll_dir=%%~dpd"
if /i "%dll_dir%"=="%here%x86\" exit /b 0
if /i "%dll_dir%"=="%here%x64\" exit /b 0
if exist "%dll%" goto :foreign_copy
echo The %1-bit registration names %dll%, which is gone: this folder's DLL takes its place.
exit /b 0
:foreign_copy
echo The filter's %1-bit registration belongs to another copy: %dll% 1>&2
echo Uninstall that copy first, from the installed programs or with its own uninstall.cmd. Nothing was registered. 1>&2
exit /b 1

rem Paths may hold parentheses ("Program Files (x86)"), so no message is inside a block.
:register
if exist "%~2" goto :register_present
echo Cannot register %~2: the file is missing. 1>&2
exit /b 1
:register_present
"%~1" /s "%~2"
set status=%errorlevel%
if "%status%"=="0" goto :register_done
set "why=regsvr32 exit code %status%"
if "%status%"=="3" set "why=the DLL cannot be loaded, regsvr32 exit code 3"
if "%status%"=="4" set "why=it has no DllRegisterServer, regsvr32 exit code 4"
if "%status%"=="5" set "why=its DllRegisterServer failed, regsvr32 exit code 5"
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
echo Run it again from a command prompt opened with "Run as administrator", or right-click it and choose "Run as administrator". 1>&2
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
