// The end of the graph: a renderer whose input pin is an IStream on an open file, which is how
// AVI Mux writes its output (header, chunks and index at the offsets it chooses).
#pragma once

#include "BaseFilter.h"
#include "InputPin.h"

#include <memory>

class StreamSink : public Implements<BaseFilter, IAMFilterMiscFlags> {
public:
    // A sink writing to `file`, which stays the caller's to close after the graph has gone.
    static ComPtr<IBaseFilter> Create(HANDLE file);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
    int GetPinCount() override { return 1; }
    BasePin* GetPin(int n) override;

    // IAMFilterMiscFlags
    ULONG STDMETHODCALLTYPE GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

private:
    class Pin;
    explicit StreamSink(HANDLE file);
    ~StreamSink() override;

    std::unique_ptr<Pin> pin_;
};
