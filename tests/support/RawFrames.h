// Raw bgr24 frames that ffmpeg wrote (top row first, rows packed), as a renderer receives them
// from an AVI: bottom-up rows padded to four bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// The first `count` frames of the file; fewer when the file holds fewer.
std::vector<std::vector<uint8_t>> RawFramesBottomUp(const std::string& path, int width, int height, int count);

}  // namespace TestSupport
