// PNG pictures of RGB24 frames through the Windows Imaging Component.
#pragma once

#include "Platform.h"

#include <cstdint>
#include <string>
#include <vector>

// Writes a frame of packed rows (each padded to 4 bytes) as a top-down PNG; `height` is the
// frame's biHeight, positive for bottom-up rows.
HRESULT WritePng(const std::wstring& path, const std::vector<uint8_t>& frame, int width, int height);
