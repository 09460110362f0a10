// zolt-settings: sets the unsharp mask filter's stored settings while the user watches what they
// do to a picture.
//   zolt-settings [VIDEO]                 plays VIDEO (or the built-in test picture) through the filter
//   zolt-settings --save-defaults VALUES  the elevated half of "Save as defaults": writes VALUES into
//                                         both registry views and answers the registry's status
#include "ErrorText.h"
#include "FilterSettings.h"
#include "SettingsWindow.h"

#include <shellapi.h>

#include <string>
#include <vector>

namespace {

const wchar_t kTitle[] = L"ZOLT Unsharp Mask Settings";

// Starts at 1 to leave out the program's own name. If the command line cannot be split, `list` is
// null and the result is empty; LocalFree accepts that null, and otherwise frees the strings and
// the array as one block.
std::vector<std::wstring> Arguments() {
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> arguments;
    for (int i = 1; list != nullptr && i < count; ++i) arguments.emplace_back(list[i]);
    LocalFree(list);
    return arguments;
}

const wchar_t kUsage[] =
    L"Usage: zolt-settings [VIDEO]\n\n"
    L"Plays VIDEO, or the built-in test picture, through the ZOLT Video Unsharp Mask Filter, with the "
    L"filter's settings page beside it. \"Save as defaults\" stores the settings for every program that "
    L"uses the filter.";

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
    const std::vector<std::wstring> arguments = Arguments();
    // Handled before COM or any window starts, so this mode shows nothing and reports through its
    // exit code alone. Without VALUES the count does not match, and the loop below rejects the
    // option with the usage text and exit code 2.
    if (arguments.size() == 2 && arguments[0] == L"--save-defaults") {
        SettingValues values{};
        if (!ParseValues(arguments[1], values)) return ERROR_INVALID_PARAMETER;
        return static_cast<int>(SaveDefaults(values));
    }
    std::wstring file;
    for (const std::wstring& argument : arguments) {
        const bool help = argument == L"--help" || argument == L"-h" || argument == L"/?";
        const bool option = argument.size() > 1 && argument[0] == L'-' && argument[1] == L'-';
        // A second file name is an error too: for `a.avi b.avi`, `file` is already set when the
        // second argument comes.
        if (help || option || !file.empty()) {
            MessageBoxW(nullptr, kUsage, kTitle, MB_OK | (help ? MB_ICONINFORMATION : MB_ICONERROR));
            return help ? 0 : 2;
        }
        file = argument;
    }

    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) {
        MessageBoxW(nullptr, (L"COM cannot start: " + HResultText(com)).c_str(), kTitle, MB_OK | MB_ICONERROR);
        return 1;
    }
    int status = 0;
    {
        // The inner scope destroys the window before CoUninitialize runs, so that what it holds of
        // COM is released while COM still works.
        SettingsWindow window;
        SettingsWindowOptions options;
        options.file = file;
        std::wstring error;
        if (!window.Create(options, show, error)) {
            MessageBoxW(nullptr, (L"The settings window cannot open: " + error).c_str(), kTitle, MB_OK | MB_ICONERROR);
            status = 1;
        } else {
            MSG message;
            // GetMessageW returns 0 for WM_QUIT and -1 on an error, and comparing with 0 ends the
            // loop on both.
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                if (window.PreTranslate(&message)) continue;
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
    }
    CoUninitialize();
    return status;
}
