// The settings page's help line: the help string of the control under the mouse pointer.
#pragma once

#include <windows.h>

class HoverHelpText {
public:
    // The window that contains the pointer, and the help line to write to. The help strings are keyed
    // by control identifier in this module's string table; a control without one clears the line.
    void ShowHelpFor(HWND hovered, HWND helpLine);

private:
    HWND lastHoveredWindow_ = nullptr;
};
