/*
 * Turns a file of packed, top-down frames into padded, bottom-up ones that tests can compare byte
 * for byte.
 */
#include "RawFrames.h"

#include "IndependentUnsharpMask.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace TestSupport {

std::vector<std::vector<uint8_t>> RawFramesBottomUp(const std::string& path, int width, int height, int count) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    const std::size_t stride = PaddedStride(width);
    std::vector<std::vector<uint8_t>> frames;
    // Stops at the last whole frame: a cut-off tail is dropped, and an unreadable file gives an
    // empty list.
    for (int f = 0; f < count && raw.size() >= (static_cast<std::size_t>(f) + 1) * height * row; ++f) {
        std::vector<uint8_t> frame(stride * height, 0);
        for (int y = 0; y < height; ++y) {
            const auto* from = raw.data() + (static_cast<std::size_t>(f) * height + y) * row;
            // With height 2, row 0 lands at offset stride and row 1 at 0; padding stays zero.
            std::copy(from, from + row, frame.begin() + static_cast<std::ptrdiff_t>((height - 1 - y) * stride));
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace TestSupport
