// Input: width, height, radius, amount (two bytes), threshold, threads and layout, path, then
// pixels, repeated to fill the frame. The fast path must give the reference's bytes and leave
// padding alone. The layout byte's low two bits give the threads; when the others are not all
// zero, the destination has rows of its own: bit 2 stores them bottom-up, bits 3 to 7 add that
// many bytes after each row.
#include "FrameSharpener.h"
#include "FrameWorkspace.h"
#include "SharpenEngine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace SharpenEngine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 8;
    if (size < kHeader) return 0;
    const int32_t width = 1 + data[0] % 96;
    const int32_t height = 1 + data[1] % 64;
    const int32_t radius = 1 + data[2] % kMaxRadius;
    const int32_t amount = (data[3] | (data[4] << 8)) % (kMaxAmount + 1);
    const int32_t threshold = data[5];
    const int32_t threads = 1 + data[6] % 4;
    const bool ownLayout = (data[6] >> 2) != 0;
    const bool bottomUp = ((data[6] >> 2) & 1) != 0;
    const std::size_t rowGap = data[6] >> 3;
    const InstructionSet path = InstructionSets()[data[7] % InstructionSets().size()];

    const std::size_t stride = RowStride(width);
    std::vector<uint8_t> source(stride * static_cast<std::size_t>(height));
    const std::size_t pixels = size - kHeader;
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = pixels == 0 ? static_cast<uint8_t>(i) : data[kHeader + i % pixels];
    }

    std::vector<uint8_t> expected(source.size(), 0xA5);
    FrameWorkspace workspace(width, height);
    workspace.Sharpen(source.data(), expected.data(), radius, amount, threshold);

    FrameSharpener sharpener;
    sharpener.UseInstructionSet(path);
    if (!sharpener.Start(width, height, threads)) std::abort();
    if (!ownLayout) {
        std::vector<uint8_t> result(source.size(), 0xA5);
        sharpener.Sharpen(source.data(), result.data(), radius, amount, threshold);
        if (result != expected) std::abort();
        return 0;
    }

    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    const std::size_t pitch = rowBytes + rowGap;
    const std::size_t rows = static_cast<std::size_t>(height);
    std::vector<uint8_t> buffer(pitch * rows, 0xA5);
    uint8_t* const row0 = bottomUp ? buffer.data() + pitch * (rows - 1) : buffer.data();
    const std::ptrdiff_t step =
        bottomUp ? -static_cast<std::ptrdiff_t>(pitch) : static_cast<std::ptrdiff_t>(pitch);
    sharpener.Sharpen(source.data(), row0, step, radius, amount, threshold);
    for (std::size_t y = 0; y < rows; ++y) {
        const uint8_t* row = buffer.data() + (bottomUp ? rows - 1 - y : y) * pitch;
        if (std::memcmp(row, expected.data() + y * stride, rowBytes) != 0) std::abort();
        for (std::size_t i = rowBytes; i < pitch; ++i) {
            if (row[i] != 0xA5) std::abort();
        }
    }
    return 0;
}
