// A filter with one input and one output whose pins hand every decision to these hooks.
#pragma once

#include "BaseFilter.h"

class TransformFilter : public BaseFilter {
public:
    using BaseFilter::BaseFilter;

    virtual HRESULT CheckInputType(const AM_MEDIA_TYPE& type) = 0;
    virtual HRESULT CheckTransform(const AM_MEDIA_TYPE& input, const AM_MEDIA_TYPE& output) = 0;
    virtual HRESULT GetMediaType(int position, AM_MEDIA_TYPE& type) = 0;
    // The output type that follows an input type: what GetMediaType offers first once `input`
    // is the input connection's type. Asked before a format change is taken.
    virtual HRESULT OutputTypeFor(const AM_MEDIA_TYPE& input, AM_MEDIA_TYPE& output) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES& request) = 0;
    virtual HRESULT SetMediaType(PIN_DIRECTION, const AM_MEDIA_TYPE&) { return S_OK; }
    virtual HRESULT CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
    virtual HRESULT CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }
    virtual HRESULT BreakConnect(PIN_DIRECTION) { return S_OK; }
    virtual HRESULT StartStreaming() { return S_OK; }
    virtual HRESULT StopStreaming() { return S_OK; }
    // A sample carried a new input type that passed CheckMediaType: from this sample on, frames
    // come in that type. Called on the streaming thread, once output buffers for it are had and
    // before the type becomes the input connection's; a failure refuses the sample and must leave
    // the filter as it was, for frames of the old type.
    virtual HRESULT InputTypeChanged(const AM_MEDIA_TYPE&) { return S_OK; }
    // Downstream handed out a buffer carrying a type of its own: S_OK writes this and every later
    // frame in that type; a failure refuses it, and the sample goes back unwritten.
    virtual HRESULT OutputTypeChanged(const AM_MEDIA_TYPE&) { return VFW_E_TYPE_NOT_ACCEPTED; }

    virtual HRESULT Receive(IMediaSample* sample) = 0;
    virtual HRESULT Transform(IMediaSample* input, IMediaSample* output) = 0;
    virtual HRESULT EndOfStream() = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
    // S_FALSE passes the quality message on upstream.
    virtual HRESULT AlterQuality(const Quality&) { return S_FALSE; }
};
