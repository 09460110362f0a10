/*
 * Counts the samples that pass a Sample Grabber and copies the bytes of the one picked at
 * creation. The count is atomic and the copy is held under a mutex, so another thread may ask for
 * both while the graph runs.
 */
#include "FrameTap.h"

ComPtr<FrameTap> FrameTap::Create(long keep) {
    return ComPtr<FrameTap>(new FrameTap(keep));
}

HRESULT STDMETHODCALLTYPE FrameTap::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_ISampleGrabberCB) return Answer(static_cast<ISampleGrabberCB*>(this), out);
    return ComObject::NonDelegatingQueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE FrameTap::SampleCB(double, IMediaSample* sample) {
    const long index = frames_.load();
    if (index == keep_) {
        BYTE* data = nullptr;
        if (SUCCEEDED(sample->GetPointer(&data))) {
            std::lock_guard<std::mutex> guard(mutex_);
            kept_.assign(data, data + sample->GetActualDataLength());
        }
    }
    // Raised after the copy, so a reader who sees the count pass keep_ does not come too early for
    // it.
    frames_.store(index + 1);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FrameTap::BufferCB(double, BYTE*, LONG) {
    return E_NOTIMPL;
}

std::vector<uint8_t> FrameTap::KeptFrame() {
    std::lock_guard<std::mutex> guard(mutex_);
    return kept_;
}
