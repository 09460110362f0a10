/*
 * Turns an HRESULT into one line for display: the hex code, then a description in parentheses when
 * one is found. The sources are tried in order: a fixed table, DirectShow's text, then the
 * system's message text. A code in the table therefore reads the same on every system, and a code
 * that no source describes comes back bare.
 */
#include "ErrorText.h"

#include <errors.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>

namespace {

// System messages usually end in a full stop and a line break, which would look odd before the
// closing parenthesis: "Access is denied.\r\n" becomes "Access is denied".
std::wstring Trimmed(std::wstring text) {
    while (!text.empty() && (std::iswspace(text.back()) || text.back() == L'.')) text.pop_back();
    return text;
}

// The documented texts of the failures a graph most often gives, for systems whose DirectShow has
// no text for them.
const wchar_t* KnownText(HRESULT hr) {
    switch (hr) {
        case VFW_E_CANNOT_CONNECT: return L"No combination of intermediate filters could be found to make the connection";
        case VFW_E_NO_ACCEPTABLE_TYPES: return L"There is no common media type between these pins";
        case VFW_E_CANNOT_RENDER: return L"No combination of filters could be found to render the stream";
        case VFW_E_UNSUPPORTED_STREAM: return L"The file format is invalid or not supported";
        case VFW_E_INVALID_FILE_FORMAT: return L"The file format is invalid";
        case VFW_E_UNKNOWN_FILE_TYPE: return L"The media type of this file is not recognized";
        case VFW_E_TYPE_NOT_ACCEPTED: return L"This media type is not accepted by the pin";
        case VFW_E_NOT_FOUND: return L"An object or name was not found";
        default: return nullptr;
    }
}

}  // namespace

std::wstring HResultText(HRESULT hr) {
    wchar_t code[16];
    std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    if (const wchar_t* known = KnownText(hr)) return std::wstring(code) + L" (" + known + L")";
    // The search for code + 2 skips the "0x", so a text that merely quotes the eight digits counts
    // as no text.
    wchar_t text[MAX_ERROR_TEXT_LEN] = {};
    // DirectShow's text for its own codes; for others it may only repeat the number.
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32 || AMGetErrorTextW(hr, text, MAX_ERROR_TEXT_LEN) == 0 ||
        text[0] == L'\0' || std::wcsstr(text, code + 2) != nullptr) {
        wchar_t* system = nullptr;
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&system), 0, nullptr);
        // On failure the length is 0 and system may still be null, so the length is tested before
        // a string is built from it.
        std::wstring message = length != 0 ? Trimmed(system) : L"";
        if (system != nullptr) LocalFree(system);
        return message.empty() ? code : std::wstring(code) + L" (" + message + L")";
    }
    return std::wstring(code) + L" (" + Trimmed(text) + L")";
}
