// The built-in moving test picture: fine text, sharp edges, smooth gradients, noise and motion, so
// that sharpening shows without a video file. Frames are computed from their index alone.
#pragma once

#include "Platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

constexpr int kTestPictureWidth = 640;
constexpr int kTestPictureHeight = 360;
constexpr int kTestPictureFramesPerSecond = 25;
constexpr int kTestPictureFrameCount = 250;
constexpr REFERENCE_TIME kTestPictureFrameTime = 10000000 / kTestPictureFramesPerSecond;
// Rows of BGR pixels, bottom row first, each padded to a multiple of four bytes, as an AVI stores them.
constexpr std::size_t kTestPictureStride = (static_cast<std::size_t>(kTestPictureWidth) * 3 + 3) & ~std::size_t{3};
constexpr std::size_t kTestPictureFrameBytes = kTestPictureStride * kTestPictureHeight;

// Renders frames with GDI resources made once. One thread at a time may use an instance.
class TestPicture {
public:
    TestPicture();
    ~TestPicture();
    TestPicture(const TestPicture&) = delete;
    TestPicture& operator=(const TestPicture&) = delete;

    // Writes frame `index` (0 to kTestPictureFrameCount - 1) to `pixels`, which holds
    // kTestPictureFrameBytes. E_INVALIDARG for another index, E_FAIL if GDI could not be had.
    HRESULT Render(int index, uint8_t* pixels);

private:
    struct Gdi;
    void PaintStill();
    void PaintMotion(int index);

    std::unique_ptr<Gdi> gdi_;
    // What does not move, painted once; every frame starts as a copy of it.
    std::vector<uint8_t> still_;
};

// One frame on its own (a TestPicture for the call); empty if it could not be rendered.
std::vector<uint8_t> RenderTestPictureFrame(int index);
