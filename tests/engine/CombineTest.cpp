#include "SharpenEngine.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace SharpenEngine;

namespace {

struct CombineCase {
    uint8_t source;
    uint8_t blur;
    int32_t amount;
    int32_t threshold;
    uint8_t expected;
};

std::ostream& operator<<(std::ostream& out, const CombineCase& c) {
    return out << "source" << int{c.source} << "_blur" << int{c.blur} << "_amount" << c.amount
               << "_threshold" << c.threshold;
}

class Combine : public testing::TestWithParam<CombineCase> {};

TEST_P(Combine, OneByte) {
    const CombineCase& c = GetParam();
    // The same byte in all three channels: each is combined on its own and alike.
    const uint8_t source[3] = {c.source, c.source, c.source};
    uint8_t destination[3] = {c.blur, c.blur, c.blur};
    CombineUnsharpLine(source, 1, destination, c.amount, c.threshold);
    for (uint8_t byte : destination) EXPECT_EQ(byte, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Examples, Combine, testing::Values(
    CombineCase{100, 90, 250, 0, 125},     // 100 + 25
    CombineCase{100, 90, 250, 10, 115},    // the detail shrinks by the threshold
    CombineCase{100, 110, 250, 10, 85},    // 100 - 25 + 10
    CombineCase{250, 200, 500, 0, 255},    // 500 clamps high
    CombineCase{5, 60, 100, 0, 0},         // -50 clamps low
    CombineCase{10, 9, 250, 0, 13},        // 12.5 rounds half up
    CombineCase{10, 11, 250, 0, 8},        // 7.5 rounds half up too
    CombineCase{100, 90, 100, 10, 100},    // |d x F| equal to the threshold: unchanged
    CombineCase{100, 90, 100, 9, 101},     // just above it
    CombineCase{100, 110, 100, 10, 100},
    CombineCase{0, 255, 100, 255, 0},      // the largest detail never exceeds 255 at amount 100
    CombineCase{255, 0, 100, 255, 255},
    CombineCase{255, 0, 101, 255, 255},    // 257.55 - 255 + 255, clamped
    CombineCase{17, 200, 0, 0, 17},        // amount 0 leaves the source
    CombineCase{123, 123, 500, 0, 123},    // no difference, no change
    CombineCase{200, 100, 1, 0, 201},      // 200 + 1
    CombineCase{200, 100, 1, 1, 200}),
    testing::PrintToStringParamName());    // 1.0 is not above 1

TEST(CombineLine, AmountZeroAndThreshold255KeepTheSource) {
    uint8_t source[48];
    uint8_t blur[48];
    for (int i = 0; i < 48; ++i) {
        source[i] = static_cast<uint8_t>(i * 53);
        blur[i] = static_cast<uint8_t>(255 - i * 29);
    }
    for (int32_t amount = 0; amount <= 100; amount += 25) {
        uint8_t destination[48];
        std::copy(blur, blur + 48, destination);
        CombineUnsharpLine(source, 16, destination, amount, amount == 0 ? 0 : 255);
        for (int i = 0; i < 48; ++i) EXPECT_EQ(destination[i], source[i]) << "amount " << amount;
    }
}

TEST(CombineLine, WritesExactlyThreeBytesAPixel) {
    const uint8_t source[6] = {100, 100, 100, 100, 100, 100};
    uint8_t destination[7] = {90, 90, 90, 90, 90, 90, 42};
    CombineUnsharpLine(source, 2, destination, 250, 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(destination[i], 125);
    EXPECT_EQ(destination[6], 42);
}

}  // namespace
