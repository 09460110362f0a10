/*
 * Provides both ends of a test graph: a source whose samples the test pushes by hand, and a sink
 * that records what arrives and can be told to hold, keep or refuse things. Deliver takes a buffer
 * from the connection's allocator, fills and labels it and sends it downstream; the sink's Receive
 * copies it into a record, signals its arrival and may then block the delivering thread. If the
 * connection uses the sink's own allocator, the buffers come prefilled with a known byte and can
 * carry a type or state a reduced size. The sink's mutex guards the records and the allocator
 * settings.
 */
#include "TestFilters.h"

#include <cstring>
#include <new>

namespace TestSupport {

namespace {
const CLSID kPushSourceId = {0x5b0e4a61, 0x2f1d, 0x4a8e, {0x9a, 0x41, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01}};
const CLSID kRecordingSinkId = {0x5b0e4a61, 0x2f1d, 0x4a8e, {0x9a, 0x41, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02}};
}  // namespace

// Builds an uncompressed video type with a zeroed VIDEOINFOHEADER. A negative height means
// top-down rows: it stays negative in biHeight, while the rectangles and the image size use its
// absolute value.
void MakeVideoType(MediaType& type, LONG width, LONG height, WORD bits, const GUID& subtype,
                   const GUID& format) {
    type.Clear();
    AM_MEDIA_TYPE& t = type.Get();
    t.majortype = MEDIATYPE_Video;
    t.subtype = subtype;
    t.formattype = format;
    t.bFixedSizeSamples = TRUE;
    const LONG rows = height < 0 ? -height : height;
    // Rows are rounded up to four bytes: width 5 at 24 bits is 120 bits, rounded to 128, so 16
    // bytes, and a height of -3 gives 48 bytes in all.
    const DWORD image = static_cast<DWORD>(((width * bits + 31) & ~31) / 8 * rows);
    t.lSampleSize = image;
    // Other format types get the same block; only its type GUID differs.
    const ULONG size = sizeof(VIDEOINFOHEADER);
    t.cbFormat = size;
    // Format blocks of media types belong to the COM task allocator, since whoever frees the type
    // uses CoTaskMemFree.
    t.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(size));
    std::memset(t.pbFormat, 0, size);
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(t.pbFormat);
    // In units of 100 ns: 40 ms a frame, or 25 frames a second.
    info->AvgTimePerFrame = 400000;
    SetRect(&info->rcSource, 0, 0, width, rows);
    SetRect(&info->rcTarget, 0, 0, width, rows);
    BITMAPINFOHEADER* header = &info->bmiHeader;
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = bits;
    header->biCompression = BI_RGB;
    header->biSizeImage = image;
}

// Copies the bytes and labels, because the buffer may be refilled once the sample is released. The
// stored pointer tells which sample it was and holds no reference, so it is for comparing, not for
// calling.
ReceivedSample Record(IMediaSample* sample) {
    ReceivedSample seen;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    seen.bytes.assign(data, data + sample->GetActualDataLength());
    // The result is kept with the times, as it says whether the sample had a start, a stop or
    // neither.
    seen.timeResult = sample->GetTime(&seen.start, &seen.stop);
    // These queries answer S_FALSE for no, which is also a success code, so the test is for S_OK
    // itself.
    seen.syncPoint = sample->IsSyncPoint() == S_OK;
    seen.discontinuity = sample->IsDiscontinuity() == S_OK;
    seen.preroll = sample->IsPreroll() == S_OK;
    seen.mediaTimeResult = sample->GetMediaTime(&seen.mediaStart, &seen.mediaStop);
    seen.pointer = sample;
    return seen;
}

// ---- push source ----

class PushSource::Pin : public BaseOutputPin {
public:
    explicit Pin(PushSource& source) : BaseOutputPin(source, L"Out"), source_(source) {}

    // Accepts just the source's own type, down to the bytes of the format block. The sizes are
    // compared before the contents, so memcmp stays inside both blocks.
    HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
        const AM_MEDIA_TYPE& ours = source_.type_.Get();
        return type.majortype == ours.majortype && type.subtype == ours.subtype &&
                       type.formattype == ours.formattype && type.cbFormat == ours.cbFormat &&
                       std::memcmp(type.pbFormat, ours.pbFormat, ours.cbFormat) == 0
                   ? S_OK
                   : S_FALSE;
    }
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE& type) override {
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        return CopyMediaType(type, source_.type_.Get());
    }
    // Asks for two buffers of one image each, and at least one byte, since a type may state a
    // sample size of 0. A smaller grant is accepted here; Deliver then cuts its data to the
    // buffer.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES& request) override {
        request.cBuffers = 2;
        request.cbBuffer = static_cast<long>(source_.type_.Get().lSampleSize);
        if (request.cbBuffer < 1) request.cbBuffer = 1;
        ALLOCATOR_PROPERTIES granted{};
        return allocator->SetProperties(&request, &granted);
    }
    // Counts the message and reports it as handled; the source does not change its pace, as the
    // test decides when samples go out.
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter*, Quality) override {
        ++source_.qualityNotices_;
        return S_OK;
    }

private:
    PushSource& source_;
};

PushSource::PushSource(const AM_MEDIA_TYPE& type) : BaseFilter(nullptr, kPushSourceId) {
    type_.Set(type);
    pin_ = std::make_unique<Pin>(*this);
}

// Defined here, where Pin is a complete type, as deleting it through the unique_ptr requires.
PushSource::~PushSource() = default;

// The raw pointer given through source holds no reference: it is valid as long as the returned
// ComPtr, or another reference such as the graph's, keeps the filter alive.
ComPtr<IBaseFilter> PushSource::Create(const AM_MEDIA_TYPE& type, PushSource** source) {
    auto* created = new PushSource(type);
    if (source != nullptr) *source = created;
    return ComPtr<IBaseFilter>(created->AsBaseFilter());
}

BasePin* PushSource::GetPin(int n) {
    return n == 0 ? pin_.get() : nullptr;
}

// Runs on the caller's thread and can block twice: in GetBuffer until a buffer is free, and
// downstream while the sink holds samples. It needs a connected pin with an allocator.
HRESULT PushSource::Deliver(const std::vector<uint8_t>& bytes, const SampleLabels& labels,
                            IMediaSample** delivered) {
    IMemAllocator* allocator = pin_->Allocator();
    if (allocator == nullptr) return VFW_E_NO_ALLOCATOR;
    ComPtr<IMediaSample> sample;
    HRESULT hr = allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    const long size = sample->GetSize();
    // Cuts the data to the buffer: 12 bytes for a buffer of 8 send the first 8, and fewer bytes
    // than the buffer holds shorten the actual length.
    const long count = static_cast<long>(bytes.size()) < size ? static_cast<long>(bytes.size()) : size;
    std::memcpy(buffer, bytes.data(), static_cast<std::size_t>(count));
    sample->SetActualDataLength(count);

    REFERENCE_TIME start = labels.start;
    REFERENCE_TIME stop = labels.stop;
    // A stop time counts only together with a start; stopValid is ignored when timeValid is false.
    if (labels.timeValid) sample->SetTime(&start, labels.stopValid ? &stop : nullptr);
    sample->SetSyncPoint(labels.syncPoint);
    sample->SetDiscontinuity(labels.discontinuity);
    sample->SetPreroll(labels.preroll);
    if (labels.mediaTimeValid) {
        LONGLONG mediaStart = labels.mediaStart;
        LONGLONG mediaStop = labels.mediaStop;
        sample->SetMediaTime(&mediaStart, &mediaStop);
    }
    if (labels.mediaType != nullptr) sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(labels.mediaType));
    // The stream id can be set only through IMediaSample2, so that interface is required just for
    // samples outside the normal media stream.
    if (labels.streamId != AM_STREAM_MEDIA) {
        ComPtr<IMediaSample2> sample2 = sample.As<IMediaSample2>();
        if (!sample2) return E_NOINTERFACE;
        AM_SAMPLE2_PROPERTIES properties{};
        constexpr DWORD kBytes = offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer);
        // Read first, so that the write below gives back the times and flags set above and changes
        // the stream id.
        sample2->GetProperties(kBytes, reinterpret_cast<BYTE*>(&properties));
        properties.cbData = offsetof(AM_SAMPLE2_PROPERTIES, pMediaType);
        properties.dwStreamId = labels.streamId;
        hr = sample2->SetProperties(kBytes, reinterpret_cast<BYTE*>(&properties));
        if (FAILED(hr)) return hr;
    }
    // Set before the delivery, so another thread can learn the sample while Deliver blocks. No
    // reference goes with it.
    if (delivered != nullptr) *delivered = sample.Get();
    return pin_->Deliver(sample.Get());
}

HRESULT PushSource::DeliverEndOfStream() { return pin_->DeliverEndOfStream(); }
HRESULT PushSource::DeliverBeginFlush() { return pin_->DeliverBeginFlush(); }
HRESULT PushSource::DeliverEndFlush() { return pin_->DeliverEndFlush(); }
HRESULT PushSource::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return pin_->DeliverNewSegment(start, stop, rate);
}

// ---- recording sink ----

// A buffer of the platform's that states a smaller size than it has: what a filter may write
// is what GetSize says.
class ShortenedSample : public Implements<ComObject, IMediaSample> {
public:
    ShortenedSample(ComPtr<IMediaSample> inner, long shortenBy) : inner_(std::move(inner)), shortenBy_(shortenBy) {}

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        // IMediaSample2 is not answered here, so a filter that writes to this buffer has to work
        // through IMediaSample.
        if (iid == IID_IMediaSample) return Answer(static_cast<IMediaSample*>(this), out);
        return ComObject::NonDelegatingQueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override { return inner_->GetPointer(buffer); }
    // With a real size of 100 and shortenBy_ 4 this says 96, and a length of 97 is refused below
    // although it would fit.
    long STDMETHODCALLTYPE GetSize() override { return inner_->GetSize() - shortenBy_; }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
        return inner_->GetTime(start, stop);
    }
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
        return inner_->SetTime(start, stop);
    }
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return inner_->IsSyncPoint(); }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL value) override { return inner_->SetSyncPoint(value); }
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return inner_->IsPreroll(); }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL value) override { return inner_->SetPreroll(value); }
    long STDMETHODCALLTYPE GetActualDataLength() override { return inner_->GetActualDataLength(); }
    HRESULT STDMETHODCALLTYPE SetActualDataLength(long length) override {
        if (length > GetSize()) return VFW_E_BUFFER_OVERFLOW;
        return inner_->SetActualDataLength(length);
    }
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override { return inner_->GetMediaType(type); }
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) override { return inner_->SetMediaType(type); }
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return inner_->IsDiscontinuity(); }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL value) override { return inner_->SetDiscontinuity(value); }
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* stop) override {
        return inner_->GetMediaTime(start, stop);
    }
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* stop) override {
        return inner_->SetMediaTime(start, stop);
    }

private:
    ComPtr<IMediaSample> inner_;
    long shortenBy_;
};

// The sink's allocator: the platform's memory allocator, with buffers that a test can have carry
// a type and start out filled with a known byte.
class AskingAllocator : public Implements<ComObject, IMemAllocator> {
public:
    AskingAllocator(std::mutex& mutex, const MediaType& type, const bool& asked, const long& bytes,
                    AllocatorFaults& faults)
        : mutex_(mutex), type_(type), asked_(asked), bytes_(bytes), faults_(faults) {
        CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                         inner_.PutVoid());
    }
    bool Valid() const { return static_cast<bool>(inner_); }

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IMemAllocator) return Answer(static_cast<IMemAllocator*>(this), out);
        return ComObject::NonDelegatingQueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
        if (request == nullptr) return E_POINTER;
        // Works on a copy, so the caller's request stays as it was. The size is first raised to
        // what the test asked for, then capped: a request of 300 with bytes_ 1000 and grantAtMost
        // 800 gives 800. A cap of 0 means none.
        ALLOCATOR_PROPERTIES wanted = *request;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (wanted.cbBuffer < bytes_) wanted.cbBuffer = bytes_;
            if (faults_.grantAtMost != 0 && wanted.cbBuffer > faults_.grantAtMost) wanted.cbBuffer = faults_.grantAtMost;
        }
        return inner_->SetProperties(&wanted, actual);
    }
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* properties) override {
        return inner_->GetProperties(properties);
    }
    HRESULT STDMETHODCALLTYPE Commit() override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // Failures begin after a Decommit, so the first start goes through. With
            // failingCommits at 2, the next two commits after a stop fail and the third succeeds,
            // since the flag stays set while they fail.
            if (decommitted_ && faults_.failingCommits > 0) {
                --faults_.failingCommits;
                return faults_.commitFailure;
            }
            decommitted_ = false;
        }
        return inner_->Commit();
    }
    HRESULT STDMETHODCALLTYPE Decommit() override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            decommitted_ = true;
        }
        return inner_->Decommit();
    }
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                        DWORD flags) override {
        // Called without the lock, because it can wait for a free buffer, and the sink needs the
        // same mutex to record samples and let go of kept ones.
        const HRESULT hr = inner_->GetBuffer(sample, start, stop, flags);
        if (FAILED(hr) || sample == nullptr || *sample == nullptr) return hr;
        BYTE* data = nullptr;
        if (SUCCEEDED((*sample)->GetPointer(&data)) && data != nullptr) {
            // Fills the buffer to its real size, before any shortening, so a test can also see
            // writes beyond the stated size.
            std::memset(data, RecordingSink::kUntouched, static_cast<std::size_t>((*sample)->GetSize()));
        }
        std::lock_guard<std::mutex> guard(mutex_);
        if (asked_) (*sample)->SetMediaType(const_cast<AM_MEDIA_TYPE*>(&type_.Get()));
        if (faults_.shortenBy != 0) {
            // Adopt takes over the reference that the inner allocator handed out; the wrapper then
            // keeps the buffer out of the pool until the wrapper itself is released.
            ComPtr<IMediaSample> inner = ComPtr<IMediaSample>::Adopt(*sample);
            *sample = new ShortenedSample(inner, faults_.shortenBy);
            (*sample)->AddRef();
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) override { return inner_->ReleaseBuffer(sample); }

private:
    // These refer to the sink's own fields, so a setting changed after connecting still takes
    // effect, and the allocator must not be used once the sink is gone.
    std::mutex& mutex_;
    const MediaType& type_;
    const bool& asked_;
    const long& bytes_;
    AllocatorFaults& faults_;
    bool decommitted_ = false;
    ComPtr<IMemAllocator> inner_;
};

class RecordingSink::Pin : public BaseInputPin {
public:
    explicit Pin(RecordingSink& sink) : BaseInputPin(sink, L"In"), sink_(sink) {}

    HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
        return type.majortype == MEDIATYPE_Video ? S_OK : S_FALSE;
    }
    HRESULT CompleteConnect(IPin* pin) override {
        // The probe runs in the middle of connecting, before the base class completes it.
        if (sink_.whileConnecting_) sink_.whileConnecting_();
        return BaseInputPin::CompleteConnect(pin);
    }
    // Creates the allocator on first request and keeps it, so later connections get the same one.
    // When the offer is off, the upstream pin has to bring an allocator of its own.
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override {
        if (!offerAllocator_) {
            if (allocator != nullptr) *allocator = nullptr;
            return VFW_E_NO_ALLOCATOR;
        }
        if (allocator == nullptr) return E_POINTER;
        if (!own_) {
            auto* created = new AskingAllocator(sink_.mutex_, sink_.askedType_, sink_.typeAsked_, sink_.askedBytes_,
                                                sink_.faults_);
            // Owned before it is checked, so an allocator without an inner one is released by the
            // reset below.
            own_ = ComPtr<IMemAllocator>(static_cast<IMemAllocator*>(created));
            if (!created->Valid()) own_ = nullptr;
        }
        if (!own_) return E_OUTOFMEMORY;
        return own_.CopyTo(allocator);
    }
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override {
        // Remembers the allocator the upstream pin chose, which may not be the one offered;
        // AllocatorProperties reads it.
        notified_ = ComPtr<IMemAllocator>(allocator);
        return BaseInputPin::NotifyAllocator(allocator, readOnly);
    }
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override {
        // E_NOTIMPL tells the upstream pin that there are no requirements, so a byte count without
        // a buffer count has no effect.
        if (requiredBuffers_ == 0) return E_NOTIMPL;
        *properties = ALLOCATOR_PROPERTIES{};
        properties->cBuffers = requiredBuffers_;
        properties->cbBuffer = requiredBytes_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
        HRESULT hr = ReceiveStep(sample);
        // S_FALSE is turned away as well as errors, so the list holds just the samples that the
        // base class let through.
        if (hr != S_OK) return hr;
        ReceivedSample seen = Record(sample);
        seen.properties = SampleProperties();
        if (const AM_MEDIA_TYPE* type = SampleType()) {
            seen.typeChanged = true;
            if (const VIDEOINFOHEADER* format = VideoInfo(*type)) seen.carriedFormat = *format;
        }
        {
            std::lock_guard<std::mutex> guard(sink_.mutex_);
            sink_.samples_.push_back(std::move(seen));
            // The extra reference keeps the buffer from returning to the allocator, so upstream
            // can run out of buffers.
            if (sink_.keepSamples_) sink_.kept_.emplace_back(sample);
        }
        // Signalled after the sample is stored, so a test that wakes on it finds the record.
        sink_.arrived_.Set();
        // Waits outside the lock, so records can be read while a sample is held. A flush does not
        // end this wait; HoldSamples(false) does.
        WaitForSingleObject(sink_.released_.Get(), INFINITE);
        return S_OK;
    }
    // Counts the call and raises no event here, so a test looks at the count to see that the
    // stream ended.
    HRESULT STDMETHODCALLTYPE EndOfStream() override {
        ++sink_.endOfStreams_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BeginFlush() override {
        ++sink_.beginFlushes_;
        return BaseInputPin::BeginFlush();
    }
    HRESULT STDMETHODCALLTYPE EndFlush() override {
        ++sink_.endFlushes_;
        return BaseInputPin::EndFlush();
    }
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
        std::lock_guard<std::mutex> guard(sink_.mutex_);
        // Times become doubles to share an array with the rate; they stay exact up to 2^53.
        sink_.segments_.push_back({static_cast<double>(start), static_cast<double>(stop), rate});
        return S_OK;
    }

    bool offerAllocator_ = true;
    long requiredBuffers_ = 0;
    long requiredBytes_ = 0;
    ComPtr<IMemAllocator> notified_;
    ComPtr<IMemAllocator> own_;

private:
    RecordingSink& sink_;
};

RecordingSink::RecordingSink() : BaseFilter(nullptr, kRecordingSinkId) {
    pin_ = std::make_unique<Pin>(*this);
}

RecordingSink::~RecordingSink() = default;

ComPtr<IBaseFilter> RecordingSink::Create(RecordingSink** sink) {
    auto* created = new RecordingSink();
    if (sink != nullptr) *sink = created;
    return ComPtr<IBaseFilter>(created->AsBaseFilter());
}

BasePin* RecordingSink::GetPin(int n) {
    return n == 0 ? pin_.get() : nullptr;
}

// A held sample is already recorded: holding blocks the delivering thread at the end of Receive. A
// test must let go before it joins that thread, as the wait has no time limit.
void RecordingSink::HoldSamples(bool hold) {
    if (hold) {
        released_.Reset();
    } else {
        released_.Set();
    }
}

// Takes no lock, so it belongs before connecting, when upstream asks for the allocator and the
// requirements.
void RecordingSink::SetAllocatorOffer(bool offer, long buffers, long bytes) {
    pin_->offerAllocator_ = offer;
    pin_->requiredBuffers_ = buffers;
    pin_->requiredBytes_ = bytes;
}

// A null type stops marking buffers, but bytes still applies. The type goes on buffers handed out
// from now on, while the size counts at the next SetProperties.
void RecordingSink::AskForType(const AM_MEDIA_TYPE* type, long bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    typeAsked_ = type != nullptr;
    if (type != nullptr) askedType_.Set(*type);
    askedBytes_ = bytes;
}

// Replaces the whole set, including what is left of the failing commits.
void RecordingSink::SetAllocatorFaults(const AllocatorFaults& faults) {
    std::lock_guard<std::mutex> guard(mutex_);
    faults_ = faults;
}

void RecordingSink::WhileConnecting(std::function<void()> probe) {
    whileConnecting_ = std::move(probe);
}

void RecordingSink::KeepSamples(bool keep) {
    // Declared outside the locked block, so the swapped-out references are dropped at the end of
    // the function.
    std::vector<ComPtr<IMediaSample>> letGo;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        keepSamples_ = keep;
        if (!keep) letGo.swap(kept_);
    }
    // Released outside the lock: a release may wake a thread that waits for a buffer.
}

std::vector<ReceivedSample> RecordingSink::Samples() {
    std::lock_guard<std::mutex> guard(mutex_);
    return samples_;
}

std::vector<std::array<double, 3>> RecordingSink::Segments() {
    std::lock_guard<std::mutex> guard(mutex_);
    return segments_;
}

// All zero until an upstream pin has named an allocator.
ALLOCATOR_PROPERTIES RecordingSink::AllocatorProperties() {
    ALLOCATOR_PROPERTIES properties{};
    if (pin_->notified_) pin_->notified_->GetProperties(&properties);
    return properties;
}

// Sends the message to the connected output pin, the way a renderer reports lateness upstream.
HRESULT RecordingSink::SendQuality(const Quality& quality) {
    const ComPtr<IPin> peer = pin_->ConnectedPeer();
    if (!peer) return VFW_E_NOT_CONNECTED;
    ComPtr<IQualityControl> upstream = QueryAs<IQualityControl>(peer.Get());
    if (!upstream) return E_NOINTERFACE;
    return upstream->Notify(AsBaseFilter(), quality);
}

}  // namespace TestSupport
