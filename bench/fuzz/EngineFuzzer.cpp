// Input: width, height, radius, amount (two bytes), threshold, threads and path, then pixels,
// repeated to fill the frame. The fast path must give the reference's bytes and leave padding alone.
#include "FrameSharpener.h"
#include "FrameWorkspace.h"
#include "SharpenEngine.h"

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
    const InstructionSet path = static_cast<InstructionSet>(data[7] % 3);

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
    std::vector<uint8_t> result(source.size(), 0xA5);
    sharpener.Sharpen(source.data(), result.data(), radius, amount, threshold);
    if (result != expected) std::abort();
    return 0;
}
