/*
 * Shows the hovered control's help string, and rewrites the line only when the hovered window
 * changes, since the page calls this on every WM_SETCURSOR.
 */
#include "HoverHelpText.h"

#include "Unknown.h"

void HoverHelpText::ShowHelpFor(HWND hovered, HWND helpLine) {
    if (hovered == lastHoveredWindow_) return;
    lastHoveredWindow_ = hovered;
    wchar_t text[256] = {};
    const int id = GetDlgCtrlID(hovered);
    if (id <= 0 || LoadStringW(ModuleLifetime::ModuleHandle(), static_cast<UINT>(id), text, 256) <= 0) {
        text[0] = L'\0';
    }
    SetWindowTextW(helpLine, text);
}
