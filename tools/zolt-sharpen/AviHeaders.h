// The stream headers of an AVI file, read directly: what kind each stream is and, for video, its
// compression, so that a file the AVI Splitter cannot describe still gets a clear answer.
#pragma once

#include "Platform.h"

#include <string>
#include <vector>

struct AviStream {
    DWORD type = 0;         // 'vids', 'auds', ...
    DWORD compression = 0;  // biCompression of a video stream
    WORD bits = 0;          // biBitCount of a video stream
};

// False when the file is not an AVI file (no RIFF 'AVI ' form with a header list).
bool ReadAviStreams(HANDLE file, std::vector<AviStream>& streams);
// The same for the file at `path`: S_OK, S_FALSE for a file that is no AVI file, or the failure to
// open it.
HRESULT ReadAviStreams(const std::wstring& path, std::vector<AviStream>& streams);
// The first video stream of `streams`, or null.
const AviStream* FirstVideo(const std::vector<AviStream>& streams);

// How a video stream is named to the user: its FourCC, or RGB with its bit depth.
std::wstring DescribeVideo(DWORD compression, WORD bits);

// The refusal of a file that nothing on this system decodes to RGB24, with the command that
// converts it; `video` names its video when known.
std::wstring CannotDecode(const std::wstring& path, const std::wstring& video);
