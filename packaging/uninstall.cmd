@echo off
rem Unregisters the filter of this folder with the regsvr32 of each DLL's bitness. A registration
rem that names a DLL in another folder belongs to another copy and stays. The filter's stored
rem settings stay.
rem usage: uninstall.cmd [/quiet]   (/quiet: never wait for a key before the window closes)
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
set others=0
call :unregister 32 "%regsvr32_32%" "%here%x86\QTZUsMsk.dll"
if errorlevel 1 set code=1
if not defined regsvr32_64 goto :unregistered
call :unregister 64 "%regsvr32_64%" "%here%x64\QTZUsMsk.dll"
if errorlevel 1 set code=1
:unregistered
if not "%code%"=="0" goto :end
if "%others%"=="1" echo Nothing registered names a DLL of this folder any more; this folder can be deleted.
if "%others%"=="0" echo The ZOLT Video Unsharp Mask Filter is unregistered; this folder can be deleted.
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
echo uninstall.cmd: unknown option %1; the only option is /quiet. 1>&2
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

rem Bitness, regsvr32 and DLL; a registration of that bitness that names another folder stays.
rem Paths may hold parentheses ("Program Files (x86)"), so no message is inside a block.
:unregister
call :registered_dll %1
if not defined dll goto :unregister_own
for %%d in ("%dll%") do set "dll_dir=%%~dpd"
if /i "%dll_dir%"=="%here%x86\" goto :unregister_own
if /i "%dll_dir%"=="%here%x64\" goto :unregister_own
echo The filter's %1-bit registration belongs to another copy, %dll%: it stays as it is.
set others=1
exit /b 0
:unregister_own
if exist "%~3" goto :unregister_present
echo Cannot unregister %~3: the file is missing. 1>&2
exit /b 1
:unregister_present
"%~2" /u /s "%~3"
set status=%errorlevel%
if "%status%"=="0" goto :unregister_done
set "why=regsvr32 exit code %status%"
if "%status%"=="3" set "why=the DLL cannot be loaded, regsvr32 exit code 3"
if "%status%"=="4" set "why=it has no DllUnregisterServer, regsvr32 exit code 4"
if "%status%"=="5" set "why=its DllUnregisterServer failed, regsvr32 exit code 5"
echo Unregistering %~3 failed: %why% 1>&2
exit /b 1
:unregister_done
echo Unregistered %~3
exit /b 0

rem Unregistration removes machine-wide keys, which only an administrator may.
:rights
reg add "HKLM\SOFTWARE\Classes\QTZUsMsk.RightsCheck" /f >nul 2>&1
if errorlevel 1 goto :no_rights
reg delete "HKLM\SOFTWARE\Classes\QTZUsMsk.RightsCheck" /f >nul 2>&1
exit /b 0
:no_rights
echo This needs administrator rights: unregistering the filter removes machine-wide keys. 1>&2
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
