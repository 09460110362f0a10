// HRESULTs as the tools show them to people.
#pragma once

#include "Platform.h"

#include <string>

// "0x80040217 (text)": the HRESULT with DirectShow's or the system's text for it.
std::wstring HResultText(HRESULT hr);
