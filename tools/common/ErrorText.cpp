#include "ErrorText.h"

#include <errors.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>

namespace {

std::wstring Trimmed(std::wstring text) {
    while (!text.empty() && (std::iswspace(text.back()) || text.back() == L'.')) text.pop_back();
    return text;
}

}  // namespace

std::wstring HResultText(HRESULT hr) {
    wchar_t code[16];
    std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    wchar_t text[MAX_ERROR_TEXT_LEN] = {};
    // DirectShow's text for its own codes; for others it may only repeat the number.
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32 || AMGetErrorTextW(hr, text, MAX_ERROR_TEXT_LEN) == 0 ||
        text[0] == L'\0' || std::wcsstr(text, code + 2) != nullptr) {
        wchar_t* system = nullptr;
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&system), 0, nullptr);
        std::wstring message = length != 0 ? Trimmed(system) : L"";
        if (system != nullptr) LocalFree(system);
        return message.empty() ? code : std::wstring(code) + L" (" + message + L")";
    }
    return std::wstring(code) + L" (" + Trimmed(text) + L")";
}
