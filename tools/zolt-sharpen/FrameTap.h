// What a Sample Grabber sees pass: the number of frames so far, and a copy of one chosen frame.
#pragma once

#include "ComPtr.h"
#include "Unknown.h"

#include <qedit.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class FrameTap : public Implements<ComObject, ISampleGrabberCB> {
public:
    // Keeps frame `keep` (counting from 0; -1 keeps none).
    static ComPtr<FrameTap> Create(long keep);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE SampleCB(double time, IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE BufferCB(double time, BYTE* buffer, LONG length) override;

    long Frames() const { return frames_.load(); }
    // The kept frame's bytes; empty until it has passed.
    std::vector<uint8_t> KeptFrame();

private:
    explicit FrameTap(long keep) : keep_(keep) {}

    const long keep_;
    std::atomic<long> frames_{0};
    std::mutex mutex_;
    std::vector<uint8_t> kept_;
};
