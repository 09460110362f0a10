// Progress on standard error: one line rewritten in place on a terminal, a plain line about once
// a second otherwise.
#pragma once

#include "Platform.h"

class Progress {
public:
    Progress(long total, bool shown);
    void Update(long done);
    // The last state, and the end of the updating line.
    void Finish(long done);
    double Seconds() const;

private:
    void Print(long done, bool last);

    long total_;
    bool shown_;
    bool terminal_;
    LARGE_INTEGER frequency_{};
    LARGE_INTEGER start_{};
    double lastPrinted_ = -1.0;
    int lastWidth_ = 0;
};
