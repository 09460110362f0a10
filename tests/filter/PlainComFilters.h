// A source and a sink written straight on the platform's interfaces (IBaseFilter, IPin,
// IMemInputPin, IMemAllocator, IMediaSample), sharing no code with the framework the filter is
// built on: a fault in that framework cannot change these and the filter alike. They implement
// what Wine's graph manager and our filter call; everything else answers E_NOTIMPL.
#pragma once

#include "ComPtr.h"
#include "CriticalSection.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace PlainCom {

// An AM_MEDIA_TYPE that owns its format block, copied and freed here rather than by the framework.
class HeldType {
public:
    HeldType() = default;
    ~HeldType() { Clear(); }
    HeldType(const HeldType&) = delete;
    HeldType& operator=(const HeldType&) = delete;

    HRESULT Set(const AM_MEDIA_TYPE& source);
    void Clear();
    const AM_MEDIA_TYPE& Get() const { return type_; }
    AM_MEDIA_TYPE& Get() { return type_; }

private:
    AM_MEDIA_TYPE type_{};
};

// Frees what a media type held by value owns and clears it.
void FreeTypeContents(AM_MEDIA_TYPE& type);

// Uncompressed RGB video with a VIDEOINFOHEADER: width x height, `bits` per pixel, rows padded to
// 4 bytes, the subtype as given (so that it may contradict the bit count).
void MakeRgbType(HeldType& type, LONG width, LONG height, WORD bits, const GUID& subtype);

// A pool of samples that answer IMediaSample and nothing more.
ComPtr<IMemAllocator> CreatePlainAllocator();

// The times and flag that the source puts on a sample.
struct Stamp {
    bool timeValid = true;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool syncPoint = true;
};

// What the sink read from a sample it received.
struct SeenSample {
    HRESULT timeResult = E_UNEXPECTED;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    HRESULT syncPointResult = E_UNEXPECTED;
    bool answersSample2 = false;
};

// The IBaseFilter of both: one pin, a state, a graph kept without a reference.
class PlainFilter : public IBaseFilter {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IPersist
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) override;
    // IMediaFilter
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds, FILTER_STATE* state) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;
    // IBaseFilter
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* info) override;

    FILTER_STATE State();

protected:
    PlainFilter(const CLSID& classId, const wchar_t* pinId);
    virtual ~PlainFilter();
    PlainFilter(const PlainFilter&) = delete;
    PlainFilter& operator=(const PlainFilter&) = delete;

    virtual IPin* OnlyPin() = 0;
    // Called before the state changes from `from` to `to`; a failure keeps the state.
    virtual HRESULT StateChanging(FILTER_STATE from, FILTER_STATE to);

private:
    HRESULT ChangeState(FILTER_STATE to);

    std::atomic<ULONG> references_{0};
    CLSID classId_;
    const wchar_t* pinId_;
    std::mutex mutex_;
    FILTER_STATE state_ = State_Stopped;
    IFilterGraph* graph_ = nullptr;  // the graph holds us, so we must not hold the graph
    wchar_t name_[MAX_FILTER_NAME] = {};
};

// Offers one video type on its output pin "Out" and pushes samples on the thread that calls
// Deliver. Its buffers come from the allocator of the pin it connects to, or from a plain
// allocator of its own.
class PlainSource final : public PlainFilter {
public:
    enum class Buffers { TakeTheInputs, OfferPlain };
    static ComPtr<IBaseFilter> Create(const AM_MEDIA_TYPE& type, Buffers buffers, PlainSource** source);

    ComPtr<IPin> Pin();
    // Fills the next buffer, stamps it and hands it to the connected input's Receive.
    HRESULT Deliver(const Stamp& stamp);
    int ReceivesStarted() const { return started_.load(); }
    int ReceivesReturned() const { return returned_.load(); }
    bool LastSampleAnsweredSample2() const { return lastAnsweredSample2_.load(); }

private:
    class OutputPin;
    PlainSource(const AM_MEDIA_TYPE& type, Buffers buffers);
    ~PlainSource() override;
    IPin* OnlyPin() override;
    HRESULT StateChanging(FILTER_STATE from, FILTER_STATE to) override;

    std::unique_ptr<OutputPin> pin_;
    std::atomic<int> started_{0};
    std::atomic<int> returned_{0};
    std::atomic<bool> lastAnsweredSample2_{false};
};

// Takes RGB24 video on its input pin "In" and records each sample it receives.
class PlainSink final : public PlainFilter {
public:
    static ComPtr<IBaseFilter> Create(PlainSink** sink);

    ComPtr<IPin> Pin();
    // What ReceiveConnection answers from now on; S_OK accepts RGB24 as usual.
    void AnswerConnections(HRESULT answer);
    int ConnectionAttempts() const { return attempts_.load(); }
    // Whether GetAllocator offers a plain allocator (else it answers VFW_E_NO_ALLOCATOR).
    void OfferPlainAllocator(bool offer);
    // While set, Receive keeps each sample (up to ten seconds) until it is cleared.
    void Hold(bool hold);
    // Signalled when a sample has arrived.
    HANDLE SampleArrived() const { return arrived_.Get(); }
    std::vector<SeenSample> Samples();

private:
    class InputPin;
    PlainSink();
    ~PlainSink() override;
    IPin* OnlyPin() override;

    friend class InputPin;
    std::unique_ptr<InputPin> pin_;
    std::atomic<int> attempts_{0};
    std::mutex mutex_;
    std::vector<SeenSample> samples_;
    EventHandle released_{true, true};
    EventHandle arrived_{true, false};
};

}  // namespace PlainCom
