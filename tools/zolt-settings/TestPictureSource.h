// The test picture as a source filter, for graphs that must play with no video file: its one output
// pin ("Output") offers MEDIATYPE_Stream / MEDIASUBTYPE_Avi and reads, through IAsyncReader, an
// uncompressed AVI file that exists only virtually: frames are rendered when their bytes are read.
// The platform's AVI Splitter then parses, seeks and times it as it would a file on disk.
// The filter is not registered; a program creates it directly.
#pragma once

#include "ComPtr.h"

// The name to give the filter in a graph.
constexpr wchar_t kTestPictureSourceName[] = L"ZOLT test picture";

HRESULT CreateTestPictureSource(ComPtr<IBaseFilter>& source);

// The size in bytes of the virtual AVI file the output pin reads.
LONGLONG TestPictureFileLength();
