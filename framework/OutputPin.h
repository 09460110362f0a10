// An output pin: the downstream IMemInputPin, allocator negotiation and delivery downstream.
#pragma once

#include "BasePin.h"

class BaseOutputPin : public BasePin {
public:
    BaseOutputPin(BaseFilter& filter, const wchar_t* name, const wchar_t* alias = nullptr);
    ~BaseOutputPin() override;

    // Asks for the buffers the pin needs from a proposed allocator.
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES& request) = 0;

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    HRESULT Deliver(IMediaSample* sample);
    HRESULT DeliverEndOfStream();
    HRESULT DeliverBeginFlush();
    HRESULT DeliverEndFlush();
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    // Hold no reference for the caller.
    IMemAllocator* Allocator() const { return allocator_.Get(); }
    IMemInputPin* DownstreamInput() const { return downstream_.Get(); }

private:
    // The downstream pin's allocator first, else a memory allocator of the platform's.
    HRESULT DecideAllocator();

    ComPtr<IMemInputPin> downstream_;
    ComPtr<IMemAllocator> allocator_;
};
