/*
 * Finds out which streams an AVI file declares, and words messages about its video, without a
 * splitter or codec. ReadAviStreams checks the fixed 24 bytes at the start, loads the header list
 * into memory and lets Walk go through its chunks, so the frames themselves are not read. Walk
 * calls itself for a stream list, and the chunks inside fill in the entry added last.
 */
#include "AviHeaders.h"

#include <cstring>
#include <cwctype>

namespace {

// The casts to uint8_t keep a negative char from spreading its sign bit. "RIFF" gives 0x46464952,
// as read from the file in little-endian order.
constexpr DWORD Code(const char (&text)[5]) {
    return static_cast<DWORD>(static_cast<uint8_t>(text[0])) | static_cast<DWORD>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<DWORD>(static_cast<uint8_t>(text[2])) << 16 | static_cast<DWORD>(static_cast<uint8_t>(text[3])) << 24;
}

// Copies because a chunk field may be unaligned; the caller makes sure that four bytes exist at
// `at`.
DWORD Word(const std::vector<uint8_t>& data, std::size_t at) {
    DWORD value = 0;
    std::memcpy(&value, &data[at], 4);
    return value;
}

// Walks the chunks of data[begin, end): stream lists inside the header list, and in each list
// the stream header and format.
void Walk(const std::vector<uint8_t>& data, std::size_t begin, std::size_t end, std::vector<AviStream>& streams) {
    std::size_t at = begin;
    while (at + 8 <= end) {
        const DWORD id = Word(data, at);
        const std::size_t size = Word(data, at + 4);
        const std::size_t body = at + 8;
        // Compared this way round because body + size could wrap where size_t has 32 bits. A chunk
        // that claims more than its parent holds ends the walk.
        if (size > end - body) break;
        if (id == Code("LIST") && size >= 4 && Word(data, body) == Code("strl")) {
            streams.emplace_back();
            Walk(data, body + 4, body + size, streams);
        } else if (id == Code("strh") && size >= 4 && !streams.empty()) {
            // Must be known before the format chunk comes, which is read only for a video stream.
            streams.back().type = Word(data, body);
        } else if (id == Code("strf") && !streams.empty() && streams.back().type == Code("vids") &&
                   size >= sizeof(BITMAPINFOHEADER)) {
            BITMAPINFOHEADER header;
            std::memcpy(&header, &data[body], sizeof header);
            streams.back().compression = header.biCompression;
            streams.back().bits = header.biBitCount;
        }
        // Chunks start at even offsets, so a size of 5 moves on by 8 + 6 bytes.
        at = body + size + (size & 1);
    }
}

}  // namespace

bool ReadAviStreams(HANDLE file, std::vector<AviStream>& streams) {
    std::vector<uint8_t> head(24);
    DWORD read = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    if (!ReadFile(file, head.data(), 24, &read, nullptr) || read != 24) return false;
    if (Word(head, 0) != Code("RIFF") || Word(head, 8) != Code("AVI ") || Word(head, 12) != Code("LIST") ||
        Word(head, 20) != Code("hdrl")) {
        return false;
    }
    const DWORD size = Word(head, 16);
    // The size includes the 4 bytes of 'hdrl' already read, so a smaller value would wrap in the
    // subtraction below. The upper limit of 64 MiB bounds the allocation.
    if (size < 4 || size > (64u << 20)) return false;
    std::vector<uint8_t> list(size - 4);
    if (!ReadFile(file, list.data(), size - 4, &read, nullptr) || read != size - 4) return false;
    Walk(list, 0, list.size(), streams);
    return true;
}

// S_FALSE means the file opened but its AVI headers could not be read, so SUCCEEDED alone does not
// tell the two results apart.
HRESULT ReadAviStreams(const std::wstring& path, std::vector<AviStream>& streams) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    const bool avi = ReadAviStreams(file, streams);
    CloseHandle(file);
    return avi ? S_OK : S_FALSE;
}

const AviStream* FirstVideo(const std::vector<AviStream>& streams) {
    for (const AviStream& stream : streams) {
        if (stream.type == mmioFOURCC('v', 'i', 'd', 's')) return &stream;
    }
    return nullptr;
}

std::wstring DescribeVideo(DWORD compression, WORD bits) {
    if (compression == BI_RGB || compression == BI_BITFIELDS) {
        return L"uncompressed " + std::to_wstring(bits) + L"-bit RGB";
    }
    std::wstring fourcc;
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: 0x34363248 reads as 'H264'.
        const wchar_t c = static_cast<wchar_t>((compression >> (8 * i)) & 0xFF);
        fourcc += std::iswprint(c) ? c : L'?';
    }
    return L"'" + fourcc + L"'";
}

std::wstring CannotDecode(const std::wstring& path, const std::wstring& video) {
    const std::wstring what = video.empty() ? L"" : L" (" + video + L" video)";
    return path + what + L" cannot be decoded to RGB24 here; convert it with: ffmpeg -i " + path +
           L" -c:v rawvideo -pix_fmt bgr24 CONVERTED.avi";
}
