/*
 * Measures time from construction with the performance counter and prints frame counts and speed
 * from it. Update drops calls that come too soon after the last printed one, while Finish prints
 * in any case unless output is switched off. Whether standard error is a character device decides
 * the interval and the line style.
 */
#include "Progress.h"

#include <cstdio>

Progress::Progress(long total, bool shown)
    : total_(total), shown_(shown), terminal_(GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR) {
    QueryPerformanceFrequency(&frequency_);
    QueryPerformanceCounter(&start_);
}

double Progress::Seconds() const {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start_.QuadPart) / static_cast<double>(frequency_.QuadPart);
}

void Progress::Update(long done) {
    if (!shown_) return;
    const double now = Seconds();
    const double interval = terminal_ ? 0.2 : 1.0;
    // The initial -1 lets the first call print at once.
    if (lastPrinted_ >= 0 && now - lastPrinted_ < interval) return;
    lastPrinted_ = now;
    Print(done, false);
}

void Progress::Finish(long done) {
    if (!shown_) return;
    Print(done, true);
    if (terminal_) std::fputc('\n', stderr);
    std::fflush(stderr);
}

void Progress::Print(long done, bool last) {
    const double seconds = Seconds();
    const double fps = seconds > 0 ? done / seconds : 0.0;
    char line[160];
    int length = 0;
    if (total_ > 0) {
        // 50 of 200 frames after 2 s show 25% and 25.0 fps, and the part below adds (200 - 50) /
        // 25 = 6.0 s to go.
        length = std::snprintf(line, sizeof line, "frame %ld of %ld (%3ld%%), %.1f fps", done, total_,
                               done * 100 / total_, fps);
        if (!last && fps > 0 && done < total_) {
            length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), ", ETA %.1f s",
                                    (total_ - done) / fps);
        }
    } else {
        length = std::snprintf(line, sizeof line, "frame %ld, %.1f fps", done, fps);
    }
    if (terminal_) {
        // Spaces cover what a longer previous line left behind.
        const int pad = lastWidth_ > length ? lastWidth_ - length : 0;
        // The empty string padded to `pad` columns prints just that many spaces.
        std::fprintf(stderr, "\r%s%*s", line, pad, "");
        lastWidth_ = length;
    } else {
        std::fprintf(stderr, "%s\n", line);
    }
    std::fflush(stderr);
}
