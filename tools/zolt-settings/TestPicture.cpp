/*
 * Draws the frames of a synthetic test clip into a 24-bit bitmap that both GDI and plain memory
 * writes can reach. The constructor paints the unmoving parts once and keeps a copy; Render puts
 * that copy back, paints the moving parts for one index over it and copies the result out. A frame
 * therefore depends on its index and not on the frames drawn before it, and they can be asked for
 * in any order. GDI may queue its drawing, so it is flushed before the bitmap's memory is read
 * directly.
 */
#include "TestPicture.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr int kWidth = kTestPictureWidth;
constexpr int kHeight = kTestPictureHeight;

// Blue comes first, as in the bitmap's bytes. Braced colours in this file are thus in the opposite
// order to the RGB() values given to the text calls.
struct Colour {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
};

uint8_t* PixelAt(uint8_t* bits, int x, int y) {
    // y counts from the top, as one draws; the rows are stored from the bottom.
    return bits + static_cast<std::size_t>(kHeight - 1 - y) * kTestPictureStride + static_cast<std::size_t>(x) * 3;
}

void Put(uint8_t* bits, int x, int y, Colour colour) {
    uint8_t* pixel = PixelAt(bits, x, y);
    pixel[0] = colour.blue;
    pixel[1] = colour.green;
    pixel[2] = colour.red;
}

// Clamps rather than wraps, so a sum that runs out of range ends as black or full brightness and
// not as a stray tone.
uint8_t Grey(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// The angle of (x, y) in 1/65536 turns, by integer CORDIC: no floating-point library call whose last
// bit might differ between the 32-bit and the 64-bit runtime.
int TurnAngle(int x, int y) {
    // Entry i is the angle whose tangent is 1/2^i, in 1/65536 turns: the first is an eighth of a
    // turn, 8192.
    static constexpr int kSteps[] = {8192, 4836, 2555, 1297, 651, 326, 163, 81, 41, 20, 10, 5, 3, 1};
    int angle = 0;
    // The steps add up to 18181, little more than a quarter turn, so a point on the left is first
    // turned by half a turn to bring it within reach.
    if (x < 0) {
        x = -x;
        y = -y;
        angle = 32768;
    }
    x *= 256;
    y *= 256;
    for (int i = 0; i < static_cast<int>(sizeof kSteps / sizeof kSteps[0]); ++i) {
        // Both parts are taken before x and y change, as a rotation needs the old pair. Division
        // rounds towards zero for either sign, which a shift would not do.
        const int dx = x / (1 << i);
        const int dy = y / (1 << i);
        if (y > 0) {
            x += dy;
            y -= dx;
            angle += kSteps[i];
        } else {
            x -= dy;
            y += dx;
            angle -= kSteps[i];
        }
    }
    // Wraps negative angles into 0 to 65535. The centre (0, 0) needs no special case: it takes the
    // lower branch throughout and yields 47355.
    return angle & 0xFFFF;
}

// Unsigned arithmetic wraps by definition, so the same position and seed give the same noise in
// each run and build.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Right and bottom are exclusive, as the loops that fill the boxes use them.
struct Box {
    int left;
    int top;
    int right;
    int bottom;
};

constexpr Box kStar{20, 70, 200, 250};
constexpr int kStarRadius = 88;
constexpr Box kWedge{220, 70, 420, 130};
constexpr Box kBars{220, 136, 420, 176};
constexpr Box kFinePrint{220, 182, 432, 270};
constexpr Box kRamps{440, 70, 620, 190};
constexpr Box kBlob{440, 196, 620, 270};
constexpr Box kNoise{0, 278, kWidth, 308};
constexpr int kTickerTop = 312;
constexpr int kCounterTop = 336;

}  // namespace

// Owns the memory device context, the bitmap and the fonts. The bits pointer belongs to the bitmap
// and is not freed by itself. The constructor leaves null for what could not be made, and Ready
// tells whether the set is complete.
struct TestPicture::Gdi {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ oldBitmap = nullptr;
    uint8_t* bits = nullptr;
    HFONT title = nullptr;
    HFONT label = nullptr;
    HFONT fine[3] = {};

    Gdi() {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = kWidth;
        info.bmiHeader.biHeight = kHeight;  // bottom-up, as the AVI stores its rows
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biCompression = BI_RGB;
        void* memory = nullptr;
        if (dc != nullptr) bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &memory, nullptr, 0);
        if (bitmap != nullptr) {
            bits = static_cast<uint8_t*>(memory);
            oldBitmap = SelectObject(dc, bitmap);
        }
        title = Font(40, FW_BOLD);
        label = Font(15, FW_NORMAL);
        fine[0] = Font(9, FW_NORMAL);
        fine[1] = Font(11, FW_NORMAL);
        fine[2] = Font(13, FW_NORMAL);
    }
    ~Gdi() {
        if (dc != nullptr) {
            // A bitmap cannot be deleted while it is selected, so the old one goes back first.
            // Deleting the context also lets go of the last font before the fonts are deleted.
            if (oldBitmap != nullptr) SelectObject(dc, oldBitmap);
            DeleteDC(dc);
        }
        if (bitmap != nullptr) DeleteObject(bitmap);
        for (HFONT font : {title, label, fine[0], fine[1], fine[2]}) {
            if (font != nullptr) DeleteObject(font);
        }
    }
    Gdi(const Gdi&) = delete;
    Gdi& operator=(const Gdi&) = delete;

    bool Ready() const {
        return bits != nullptr && title != nullptr && label != nullptr && fine[0] != nullptr && fine[1] != nullptr &&
               fine[2] != nullptr;
    }

    static HFONT Font(int height, int weight) {
        // A negative height asks for the height of the characters rather than of the whole line
        // cell. Antialiased quality gives smooth grey edges.
        return CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma");
    }

    void Text(HFONT font, COLORREF colour, int x, int y, const std::wstring& text, const RECT* clip = nullptr) {
        SelectObject(dc, font);
        SetTextColor(dc, colour);
        ExtTextOutW(dc, x, y, clip != nullptr ? ETO_CLIPPED : 0, clip, text.c_str(), static_cast<UINT>(text.size()),
                    nullptr);
    }
};

TestPicture::TestPicture() : gdi_(std::make_unique<Gdi>()) {
    // On failure still_ stays empty, which Render later answers with E_FAIL.
    if (!gdi_->Ready()) return;
    SetBkMode(gdi_->dc, TRANSPARENT);
    SetTextAlign(gdi_->dc, TA_LEFT | TA_TOP | TA_NOUPDATECP);
    PaintStill();
    GdiFlush();
    still_.assign(gdi_->bits, gdi_->bits + kTestPictureFrameBytes);
}

TestPicture::~TestPicture() = default;

HRESULT TestPicture::Render(int index, uint8_t* pixels) {
    if (pixels == nullptr) return E_POINTER;
    if (index < 0 || index >= kTestPictureFrameCount) return E_INVALIDARG;
    if (still_.empty()) return E_FAIL;
    std::memcpy(gdi_->bits, still_.data(), still_.size());
    PaintMotion(index);
    GdiFlush();
    std::memcpy(pixels, gdi_->bits, kTestPictureFrameBytes);
    return S_OK;
}

void TestPicture::PaintStill() {
    uint8_t* bits = gdi_->bits;
    std::memset(bits, 0, kTestPictureFrameBytes);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) Put(bits, x, y, {Grey(48 + y / 8), Grey(36 + y / 12), Grey(30 + x / 40)});
    }
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < kWidth; ++x) Put(bits, x, y, {Grey(24 + x / 8), Grey(20 + x / 10), Grey(20)});
    }
    // A chirp: stripes from broad to one pixel wide, where ringing and aliasing show first.
    for (int y = kWedge.top; y < kWedge.bottom; ++y) {
        for (int x = kWedge.left; x < kWedge.right; ++x) {
            const int u = x - kWedge.left;
            // The colour flips whenever u * u * 10 passes a multiple of 4096. The first stripe
            // covers u from 0 to 20, and near u = 199 a stripe is about one pixel wide.
            const bool white = (((u * u * 10) >> 12) & 1) != 0;
            Put(bits, x, y, white ? Colour{235, 235, 235} : Colour{20, 20, 20});
        }
    }
    // Line pairs of one to four pixels, upright in the first half and lying in the second.
    for (int y = kBars.top; y < kBars.bottom; ++y) {
        for (int x = kBars.left; x < kBars.right; ++x) {
            const int u = x - kBars.left;
            // The 200 columns make eight groups of 25. At u = 60 the group is 2 and the line width
            // 3; 60 / 3 is even, so the pixel is dark.
            const int group = u / 25;
            const int width = group % 4 + 1;
            const bool white = group < 4 ? ((u / width) & 1) != 0 : (((y - kBars.top) / width) & 1) != 0;
            Put(bits, x, y, white ? Colour{220, 220, 220} : Colour{35, 35, 35});
        }
    }
    for (int y = kRamps.top; y < kRamps.bottom; ++y) {
        // The box is 120 rows high, which gives bands 0 to 3 for grey, red, green and blue. A
        // taller box would index past the four colours.
        const int band = (y - kRamps.top) / 30;
        for (int x = kRamps.left; x < kRamps.right; ++x) {
            // Dividing by the width less one makes the last column reach exactly 255.
            const uint8_t v = Grey((x - kRamps.left) * 255 / (kRamps.right - kRamps.left - 1));
            const Colour colours[] = {{v, v, v}, {0, 0, v}, {0, v, 0}, {v, 0, 0}};
            Put(bits, x, y, colours[band]);
        }
    }
    // A soft spot: a smooth surface the unsharp mask should leave nearly alone.
    const int cx = (kBlob.left + kBlob.right) / 2;
    const int cy = (kBlob.top + kBlob.bottom) / 2;
    for (int y = kBlob.top; y < kBlob.bottom; ++y) {
        for (int x = kBlob.left; x < kBlob.right; ++x) {
            // The factor 4 makes the spot twice as wide as it is high. It falls from 230 at the
            // centre to 5 at the middle of the left edge, and goes negative in the corners, where
            // Grey stops it at 0.
            const int d = (x - cx) * (x - cx) + 4 * (y - cy) * (y - cy);
            const int v = 230 - d / 36;
            Put(bits, x, y, {Grey(v), Grey(v * 3 / 4), Grey(60 + v / 4)});
        }
    }

    gdi_->Text(gdi_->title, RGB(250, 250, 250), 16, 6, L"ZOLT Unsharp Mask");
    gdi_->Text(gdi_->label, RGB(200, 210, 220), 440, 10, L"built-in test picture");
    gdi_->Text(gdi_->label, RGB(200, 210, 220), 440, 30, L"640 \u00D7 360, 25 frames/s");
    const wchar_t* const lines[] = {
        L"The quick brown fox jumps over the lazy dog.",
        L"Sphinx of black quartz, judge my vow! 0123456789 (){}[] %&@#",
    };
    const RECT finePrint{kFinePrint.left, kFinePrint.top, kFinePrint.right, kFinePrint.bottom};
    int y = kFinePrint.top;
    for (int size = 0; size < 3; ++size) {
        for (const wchar_t* line : lines) {
            gdi_->Text(gdi_->fine[size], RGB(235, 235, 225), kFinePrint.left, y, line, &finePrint);
            y += 10 + 3 * size;
        }
    }
}

void TestPicture::PaintMotion(int index) {
    uint8_t* bits = gdi_->bits;
    // A Siemens star that turns once in the whole clip, so the loop has no jump.
    const int turn = index * 65536 / kTestPictureFrameCount;
    const int cx = (kStar.left + kStar.right) / 2;
    const int cy = (kStar.top + kStar.bottom) / 2;
    for (int y = kStar.top; y < kStar.bottom; ++y) {
        for (int x = kStar.left; x < kStar.right; ++x) {
            const int dx = x - cx;
            const int dy = cy - y;
            if (dx * dx + dy * dy > kStarRadius * kStarRadius) continue;
            // There are 48 sectors, alternately dark and light. An angle of 10000 falls in sector
            // 7, which is odd and therefore light.
            const int sector = ((TurnAngle(dx, dy) + turn) & 0xFFFF) * 48 / 65536;
            Put(bits, x, y, (sector & 1) != 0 ? Colour{245, 245, 245} : Colour{10, 10, 10});
        }
    }
    // Noise that drifts two pixels a frame.
    for (int y = kNoise.top; y < kNoise.bottom; ++y) {
        for (int x = kNoise.left; x < kNoise.right; ++x) {
            // Adding 2 * index to x moves the same pattern two pixels to the left per frame.
            const uint32_t h = Hash(static_cast<uint32_t>(x + 2 * index), static_cast<uint32_t>(y), 7u);
            // Grey lies between 70 and 197, and the tints add at most 15 from other bits of the
            // hash, so nothing here is clamped.
            const int grey = 70 + static_cast<int>(h & 0x7F);
            Put(bits, x, y, {Grey(grey + static_cast<int>((h >> 8) & 15)), Grey(grey), Grey(grey + static_cast<int>((h >> 12) & 15))});
        }
    }
    // A bar that sweeps across the ramps.
    const int barX = kRamps.left + (index * 3) % (kRamps.right - kRamps.left - 4);
    for (int y = kRamps.top; y < kBlob.bottom; ++y) {
        for (int x = barX; x < barX + 4; ++x) Put(bits, x, y, {255, 255, 255});
    }

    const std::wstring ticker = L"ZOLT Unsharp Mask  \u2022  sharp edges, smooth gradients, fine print  \u2022  ";
    SelectObject(gdi_->dc, gdi_->label);
    SIZE extent{};
    GetTextExtentPoint32W(gdi_->dc, ticker.c_str(), static_cast<int>(ticker.size()), &extent);
    // At least 1, so that a failed measurement cannot cause a division by zero or an endless loop.
    const int period = std::max<int>(extent.cx, 1);
    // Starts at or left of the edge and repeats the text until the width is filled. With a period
    // of 500, index 130 gives copies at -20 and 480.
    for (int x = -((index * 4) % period); x < kWidth; x += period) {
        gdi_->Text(gdi_->label, RGB(255, 230, 120), x, kTickerTop, ticker);
    }

    // At 25 frames a second, index 30 gives 120 hundredths, shown as 00:01.20 beside frame number
    // 31.
    const int hundredths = index * 100 / kTestPictureFramesPerSecond;
    wchar_t counter[64];
    swprintf(counter, sizeof counter / sizeof counter[0], L"frame %3d / %d    %02d:%02d.%02d", index + 1,
             kTestPictureFrameCount, hundredths / 6000, hundredths / 100 % 60, hundredths % 100);
    gdi_->Text(gdi_->label, RGB(255, 255, 255), 16, kCounterTop, counter);
}

// Builds and drops a whole TestPicture for one frame, so for a run of frames it is cheaper to keep
// one and call Render. An index out of range or a GDI failure gives an empty vector.
std::vector<uint8_t> RenderTestPictureFrame(int index) {
    TestPicture picture;
    std::vector<uint8_t> frame(kTestPictureFrameBytes);
    if (FAILED(picture.Render(index, frame.data()))) frame.clear();
    return frame;
}
