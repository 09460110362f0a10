/*
 * Implements a DirectShow source and sink of one pin each directly on the COM interfaces, along
 * with the samples, allocator and pin enumerator they need. The source's pin offers its type to a
 * downstream pin, settles on an allocator, sizes it and announces it; leaving the stopped state
 * then commits that allocator. Each delivery takes a sample from the allocator, fills and stamps
 * it, and passes it to the downstream input, where the sink notes what the sample answers and may
 * hold the call until told to let go. So the order is connect, pause or run, then deliver. Pins
 * forward their reference counts to their filter, while samples go back to their pool instead of
 * being deleted.
 */
#include "PlainComFilters.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cwchar>
#include <new>

namespace PlainCom {

namespace {

const CLSID kPlainSourceId = {0x7c41d2e0, 0x5a3b, 0x4f19, {0x8e, 0x62, 0x21, 0x43, 0x65, 0x87, 0xa9, 0x01}};
const CLSID kPlainSinkId = {0x7c41d2e0, 0x5a3b, 0x4f19, {0x8e, 0x62, 0x21, 0x43, 0x65, 0x87, 0xa9, 0x02}};

constexpr auto kLongestWait = std::chrono::seconds(10);  // a wait that takes this long is a hang

// Deep copy: the format block is duplicated with CoTaskMemAlloc and pUnk gains a reference, so the
// target must be released with FreeTypeContents. What the target held before is overwritten
// without being freed, so it has to be empty on entry.
HRESULT CopyType(AM_MEDIA_TYPE& target, const AM_MEDIA_TYPE& source) {
    target = source;
    // The struct assignment above copied the source's pointer; it is dropped at once so that a
    // source without a format block, or a failed allocation, leaves no pointer to memory the
    // target does not own.
    target.pbFormat = nullptr;
    target.cbFormat = 0;
    if (source.cbFormat != 0 && source.pbFormat != nullptr) {
        target.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source.cbFormat));
        if (target.pbFormat == nullptr) {
            // No reference has been taken yet, so the copied pointer must not stay: a later
            // FreeTypeContents would release a reference that belongs to the source.
            target.pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target.pbFormat, source.pbFormat, source.cbFormat);
        target.cbFormat = source.cbFormat;
    }
    if (target.pUnk != nullptr) target.pUnk->AddRef();
    return S_OK;
}

// Gives the caller a CoTaskMemAlloc copy to free. The size counts the terminator: "Out" takes 4
// characters, 8 bytes with the platform's two-byte wchar_t.
HRESULT CopyText(const wchar_t* text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*out == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*out, text, bytes);
    return S_OK;
}

// The filter pointer goes out with a reference that the caller has to release. The terminator is
// written by hand because wcsncpy adds none when the name fills the space it is given.
void FillPinInfo(PIN_INFO* info, IBaseFilter* filter, const wchar_t* name, PIN_DIRECTION direction) {
    info->pFilter = filter;
    filter->AddRef();
    std::wcsncpy(info->achName, name, MAX_PIN_NAME - 1);
    info->achName[MAX_PIN_NAME - 1] = L'\0';
    info->dir = direction;
}

// Checks the block's size and pointer as well as the GUIDs, so a type that passes can have its
// format read as a VIDEOINFOHEADER. Width, height and bit count inside the block are not looked
// at.
bool IsRgb24Video(const AM_MEDIA_TYPE& type) {
    return type.majortype == MEDIATYPE_Video && type.subtype == MEDIASUBTYPE_RGB24 &&
           type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER) &&
           type.pbFormat != nullptr;
}

// The IUnknown of a plain object of one interface: it answers that one and IUnknown, and goes
// with its last reference.
template <class Interface, const IID& kIid>
class PlainUnknown : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // IID_IUnknown and kIid both get the same pointer, which keeps the object's COM identity
        // stable.
        if (iid != IID_IUnknown && iid != kIid) return E_NOINTERFACE;
        *out = static_cast<Interface*>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    // Protected, so that holders end the object through Release and not with delete.
    virtual ~PlainUnknown() = default;

    // Starts at zero: a new object belongs to nobody until its creator calls AddRef or wraps it in
    // a ComPtr.
    std::atomic<ULONG> references_{0};
};

// ---- pins of a one-pin filter ----

class PinEnumerator final : public PlainUnknown<IEnumPins, IID_IEnumPins> {
public:
    // Position 0 means the pin is still to be given, 1 that it has been. The ComPtr's reference on
    // the pin counts on the filter, so an enumerator keeps its filter alive.
    PinEnumerator(IPin* pin, ULONG position) : pin_(pin), position_(position) {}

    // Hands out at most one pin, with a reference for the caller. Asked for 2 from the start it
    // gives 1 and answers S_FALSE; asked again it gives 0. A count of 0 is met in full, hence
    // S_OK.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override {
        if (pins == nullptr) return E_POINTER;
        ULONG given = 0;
        if (count > 0 && position_ == 0) {
            pins[0] = pin_.Get();
            pins[0]->AddRef();
            given = 1;
            position_ = 1;
        }
        if (fetched != nullptr) *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    // Stops at the end instead of running past it, which keeps position_ at 0 or 1 and 1 -
    // position_ from wrapping. From the start, Skip(1) gives S_OK and Skip(2) gives S_FALSE, and
    // both end at 1.
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        const ULONG left = 1 - position_;
        position_ = count >= left ? 1 : position_ + count;
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    // The copy continues from the current position, not from the start, and comes with the
    // caller's reference already taken.
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins** copy) override {
        if (copy == nullptr) return E_POINTER;
        *copy = new (std::nothrow) PinEnumerator(pin_.Get(), position_);
        if (*copy == nullptr) return E_OUTOFMEMORY;
        (*copy)->AddRef();
        return S_OK;
    }

private:
    ~PinEnumerator() override = default;

    ComPtr<IPin> pin_;
    ULONG position_;
};

// ---- samples and their allocator ----

class PlainAllocator;

// Lives in its allocator's pool; the last Release of a handed-out sample gives it back. Deliberately
// not IMediaSample2: the filter must read everything through IMediaSample.
class PlainSample final : public PlainUnknown<IMediaSample, IID_IMediaSample> {
public:
    PlainSample(PlainAllocator& allocator, long bytes) : allocator_(allocator), buffer_(static_cast<std::size_t>(bytes)) {}

    // Wipes what the previous user of this pooled sample set, the attached media type above all,
    // before it is handed out again. The time values and the buffer's bytes stay; the cleared
    // flags keep the old times from being read.
    void Clean() {
        timeValid_ = stopValid_ = mediaTimeValid_ = false;
        syncPoint_ = preroll_ = discontinuity_ = false;
        length_ = 0;
        type_.Clear();
        typeSet_ = false;
    }
    long Size() const { return static_cast<long>(buffer_.size()); }

    // Defined after PlainAllocator, because it calls into the allocator, which is only declared at
    // this point.
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override {
        if (buffer == nullptr) return E_POINTER;
        *buffer = buffer_.data();
        return S_OK;
    }
    long STDMETHODCALLTYPE GetSize() override { return Size(); }
    // With only a start time set, the stop is reported as start + 1 with a success code of its
    // own: a start of 400000 gives 400001 and VFW_S_NO_STOP_TIME. Callers that compare with S_OK
    // will see the difference.
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
        if (start == nullptr || stop == nullptr) return E_POINTER;
        if (!timeValid_) return VFW_E_SAMPLE_TIME_NOT_SET;
        *start = start_;
        if (!stopValid_) {
            *stop = start_ + 1;
            return VFW_S_NO_STOP_TIME;
        }
        *stop = stop_;
        return S_OK;
    }
    // A null start clears both times, even if a stop is passed; a null stop keeps the start alone.
    // GetTime has one answer for each of the three outcomes.
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
        timeValid_ = start != nullptr;
        stopValid_ = start != nullptr && stop != nullptr;
        if (start != nullptr) start_ = *start;
        if (stop != nullptr) stop_ = *stop;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return syncPoint_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL value) override {
        syncPoint_ = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return preroll_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL value) override {
        preroll_ = value != FALSE;
        return S_OK;
    }
    long STDMETHODCALLTYPE GetActualDataLength() override { return length_; }
    // The length must lie within the buffer, whose size is fixed when the pool is built; a refused
    // length leaves the old one in place.
    HRESULT STDMETHODCALLTYPE SetActualDataLength(long length) override {
        if (length < 0 || length > Size()) return VFW_E_BUFFER_OVERFLOW;
        length_ = length;
        return S_OK;
    }
    // S_FALSE with a null pointer means no type is attached. Otherwise the caller gets its own
    // deep copy, and has to free both the contents and the struct. Reading does not detach the
    // type; that takes SetMediaType(nullptr) or the next hand-out.
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override {
        if (type == nullptr) return E_POINTER;
        *type = nullptr;
        if (!typeSet_) return S_FALSE;
        auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
        if (copy == nullptr) return E_OUTOFMEMORY;
        const HRESULT hr = CopyType(*copy, type_.Get());
        if (FAILED(hr)) {
            // Only the struct needs freeing: a failed CopyType leaves neither a format block nor a
            // reference in it.
            CoTaskMemFree(copy);
            return hr;
        }
        *type = copy;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) override {
        if (type == nullptr) {
            type_.Clear();
            typeSet_ = false;
            return S_OK;
        }
        const HRESULT hr = type_.Set(*type);
        // After a failed copy the sample counts as having no type, so GetMediaType does not hand
        // out a half-filled one.
        typeSet_ = SUCCEEDED(hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL value) override {
        discontinuity_ = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* stop) override {
        if (start == nullptr || stop == nullptr) return E_POINTER;
        if (!mediaTimeValid_) return VFW_E_MEDIA_TIME_NOT_SET;
        *start = mediaStart_;
        *stop = mediaStop_;
        return S_OK;
    }
    // Unlike SetTime, this needs both ends; if either is null, the media time is cleared.
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* stop) override {
        mediaTimeValid_ = start != nullptr && stop != nullptr;
        if (mediaTimeValid_) {
            mediaStart_ = *start;
            mediaStop_ = *stop;
        }
        return S_OK;
    }

private:
    // A plain reference, safe to follow from a sample that is out because GetBuffer takes a
    // reference on the allocator for each one.
    PlainAllocator& allocator_;
    std::vector<BYTE> buffer_;
    long length_ = 0;
    bool timeValid_ = false;
    bool stopValid_ = false;
    REFERENCE_TIME start_ = 0;
    REFERENCE_TIME stop_ = 0;
    bool mediaTimeValid_ = false;
    LONGLONG mediaStart_ = 0;
    LONGLONG mediaStop_ = 0;
    bool syncPoint_ = false;
    bool preroll_ = false;
    bool discontinuity_ = false;
    HeldType type_;
    bool typeSet_ = false;
};

// A fixed pool of samples under one mutex. While samples are out the pool is not rebuilt, and each
// of them holds a reference on the allocator, so the last sample to return may be what destroys
// it. Waiters in GetBuffer are woken by a returned sample and by Decommit.
class PlainAllocator final : public PlainUnknown<IMemAllocator, IID_IMemAllocator> {
public:
    // Refused while committed or while a sample is out, since new sizes lead the next Commit to
    // rebuild the pool. At least one buffer and an alignment of 1 are granted, and no prefix: a
    // request for 0 buffers of 832 bytes comes back as 1 buffer of 832.
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
        if (request == nullptr || actual == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        if (committed_) return VFW_E_ALREADY_COMMITTED;
        if (outstanding_ != 0) return VFW_E_BUFFERS_OUTSTANDING;
        properties_ = *request;
        if (properties_.cBuffers < 1) properties_.cBuffers = 1;
        if (properties_.cbAlign < 1) properties_.cbAlign = 1;
        properties_.cbPrefix = 0;
        // A size of zero or less is stored but leaves the allocator unsized, and Commit then
        // refuses, so no sample is built with a negative length.
        sized_ = properties_.cbBuffer > 0;
        *actual = properties_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* properties) override {
        if (properties == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        *properties = properties_;
        return S_OK;
    }
    // Builds the pool on first use or after a change of count or size, and otherwise takes up the
    // old one. Samples still out from before a Decommit therefore stay valid and come back to the
    // same pool. A second Commit changes nothing.
    HRESULT STDMETHODCALLTYPE Commit() override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!sized_) return VFW_E_SIZENOTSET;
        if (committed_) return S_OK;
        const bool sameBuffers = samples_.size() == static_cast<std::size_t>(properties_.cBuffers) &&
                                 !samples_.empty() && samples_.front()->Size() == properties_.cbBuffer;
        // Clearing samples_ destroys the samples, so it may happen only when none is out. free_
        // goes first, as it points into samples_.
        if (!sameBuffers && outstanding_ == 0) {
            free_.clear();
            samples_.clear();
            for (long i = 0; i < properties_.cBuffers; ++i) {
                samples_.push_back(std::make_unique<PlainSample>(*this, properties_.cbBuffer));
                free_.push_back(samples_.back().get());
            }
        }
        committed_ = true;
        return S_OK;
    }
    // Does not wait for samples that are out; they stay usable and return later. It does end any
    // wait in GetBuffer, which then answers VFW_E_NOT_COMMITTED.
    HRESULT STDMETHODCALLTYPE Decommit() override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            committed_ = false;
        }
        changed_.notify_all();
        return S_OK;
    }
    // Blocks while every sample is out: with 2 buffers, a third call waits until one is released,
    // the allocator is decommitted or kLongestWait has passed. The flags are ignored, so a request
    // not to wait waits all the same.
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
        if (sample == nullptr) return E_POINTER;
        *sample = nullptr;
        std::unique_lock<std::mutex> lock(mutex_);
        const bool woke = changed_.wait_for(lock, kLongestWait, [this] { return !committed_ || !free_.empty(); });
        if (!woke) return VFW_E_TIMEOUT;
        // Looked at before free_ is touched: Decommit ends the wait too, and free_ may be empty
        // then.
        if (!committed_) return VFW_E_NOT_COMMITTED;
        // The sample returned last is given first, so a caller that holds one sample at a time
        // keeps getting the same buffer.
        PlainSample* given = free_.back();
        free_.pop_back();
        ++outstanding_;
        given->Clean();
        // A sample that is out keeps its pool alive.
        AddRef();
        given->AddRef();
        *sample = given;
        return S_OK;
    }
    // Reached from PlainSample::Release when the count falls to zero. The pointer is looked up
    // among the pool's own samples, so a foreign one is refused before the counters change.
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) override {
        if (sample == nullptr) return E_POINTER;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            PlainSample* returned = nullptr;
            for (const auto& owned : samples_) {
                if (static_cast<IMediaSample*>(owned.get()) == sample) returned = owned.get();
            }
            if (returned == nullptr) return E_INVALIDARG;
            free_.push_back(returned);
            --outstanding_;
        }
        // Notified after the lock is dropped but before Release, because Release may destroy the
        // mutex and the condition variable along with the allocator.
        changed_.notify_all();
        Release();  // the sample's hold on its pool, last: it may be the final one
        return S_OK;
    }

private:
    ~PlainAllocator() override = default;

    std::mutex mutex_;
    std::condition_variable changed_;
    ALLOCATOR_PROPERTIES properties_{};
    bool sized_ = false;
    bool committed_ = false;
    // Samples handed out and not yet returned. Together with the entries of free_ they add up to
    // samples_.size(); GetBuffer and ReleaseBuffer change both sides under the mutex.
    int outstanding_ = 0;
    // Owns the samples; free_ only points at those that are not out.
    std::vector<std::unique_ptr<PlainSample>> samples_;
    std::vector<PlainSample*> free_;
};

// Returns the sample to its pool instead of deleting it. The call may end with the allocator
// destroyed, and this sample with it, so only the local count is used afterwards.
ULONG STDMETHODCALLTYPE PlainSample::Release() {
    const ULONG left = --references_;
    if (left == 0) allocator_.ReleaseBuffer(this);
    return left;
}

}  // namespace

// ---- media types ----

void FreeTypeContents(AM_MEDIA_TYPE& type) {
    if (type.pbFormat != nullptr) CoTaskMemFree(type.pbFormat);
    if (type.pUnk != nullptr) type.pUnk->Release();
    // Resetting the struct makes a second call harmless and leaves it ready to be a CopyType
    // target.
    type = AM_MEDIA_TYPE{};
}

// Clears first, so the source must not be the type held here: it would be emptied before it was
// copied. After a failure no format block and no reference are held.
HRESULT HeldType::Set(const AM_MEDIA_TYPE& source) {
    Clear();
    return CopyType(type_, source);
}

void HeldType::Clear() {
    FreeTypeContents(type_);
}

// Builds an uncompressed type with rows padded to 4 bytes. At 24 bits, a width of 21 needs 504
// bits, rounded up to 512, which is 64 bytes a row; 13 rows make 832 bytes. A negative height
// marks a top-down picture and counts by its absolute value. The frame time is in 100 ns units, so
// 400000 is 40 ms.
void MakeRgbType(HeldType& type, LONG width, LONG height, WORD bits, const GUID& subtype) {
    VIDEOINFOHEADER format{};
    const LONG rows = height < 0 ? -height : height;
    const DWORD image = static_cast<DWORD>(((width * bits + 31) & ~31) / 8 * rows);
    format.AvgTimePerFrame = 400000;
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = bits;
    format.bmiHeader.biCompression = BI_RGB;
    format.bmiHeader.biSizeImage = image;

    AM_MEDIA_TYPE plain{};
    plain.majortype = MEDIATYPE_Video;
    plain.subtype = subtype;
    plain.bFixedSizeSamples = TRUE;
    plain.lSampleSize = image;
    plain.formattype = FORMAT_VideoInfo;
    plain.cbFormat = sizeof format;
    plain.pbFormat = reinterpret_cast<BYTE*>(&format);
    // Set copies the format block, which matters because plain points at a local variable. For the
    // same reason plain must not go to FreeTypeContents.
    type.Set(plain);
}

ComPtr<IMemAllocator> CreatePlainAllocator() {
    return ComPtr<IMemAllocator>(new PlainAllocator());
}

// ---- the filter ----

PlainFilter::PlainFilter(const CLSID& classId, const wchar_t* pinId) : classId_(classId), pinId_(pinId) {}

PlainFilter::~PlainFilter() = default;

// The four interfaces form one inheritance chain ending in IBaseFilter, so a single pointer serves
// them all.
HRESULT STDMETHODCALLTYPE PlainFilter::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IPersist && iid != IID_IMediaFilter && iid != IID_IBaseFilter) {
        return E_NOINTERFACE;
    }
    *out = static_cast<IBaseFilter*>(this);
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE PlainFilter::AddRef() {
    return ++references_;
}

ULONG STDMETHODCALLTYPE PlainFilter::Release() {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

HRESULT STDMETHODCALLTYPE PlainFilter::GetClassID(CLSID* classId) {
    if (classId == nullptr) return E_POINTER;
    *classId = classId_;
    return S_OK;
}

// Accepts each change. PlainSource has its own version, which prepares or withdraws its buffers.
HRESULT PlainFilter::StateChanging(FILTER_STATE, FILTER_STATE) {
    return S_OK;
}

// The hook runs before the state is stored, and a failure leaves the old state in place. It runs
// with mutex_ held, so it must not call State() or anything else that locks this filter.
HRESULT PlainFilter::ChangeState(FILTER_STATE to) {
    std::lock_guard<std::mutex> guard(mutex_);
    const HRESULT hr = StateChanging(state_, to);
    if (SUCCEEDED(hr)) state_ = to;
    return hr;
}

HRESULT STDMETHODCALLTYPE PlainFilter::Stop() {
    return ChangeState(State_Stopped);
}

HRESULT STDMETHODCALLTYPE PlainFilter::Pause() {
    return ChangeState(State_Paused);
}

HRESULT STDMETHODCALLTYPE PlainFilter::Run(REFERENCE_TIME) {
    return ChangeState(State_Running);
}

// Changes are complete when Stop, Pause or Run returns, so there is nothing to wait for and the
// timeout is ignored.
HRESULT STDMETHODCALLTYPE PlainFilter::GetState(DWORD, FILTER_STATE* state) {
    if (state == nullptr) return E_POINTER;
    *state = State();
    return S_OK;
}

FILTER_STATE PlainFilter::State() {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_;
}

// Neither filter schedules anything, so a clock is not kept.
HRESULT STDMETHODCALLTYPE PlainFilter::SetSyncSource(IReferenceClock*) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PlainFilter::GetSyncSource(IReferenceClock** clock) {
    if (clock == nullptr) return E_POINTER;
    *clock = nullptr;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PlainFilter::EnumPins(IEnumPins** pins) {
    if (pins == nullptr) return E_POINTER;
    *pins = new (std::nothrow) PinEnumerator(OnlyPin(), 0);
    if (*pins == nullptr) return E_OUTOFMEMORY;
    (*pins)->AddRef();
    return S_OK;
}

// Compares with pinId_. The derived filters pass the same literal here and to their pin, so an id
// obtained from QueryId finds that pin again.
HRESULT STDMETHODCALLTYPE PlainFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (id == nullptr || pin == nullptr) return E_POINTER;
    *pin = nullptr;
    if (std::wcscmp(id, pinId_) != 0) return VFW_E_NOT_FOUND;
    *pin = OnlyPin();
    (*pin)->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PlainFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (info == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(mutex_);
    std::memcpy(info->achName, name_, sizeof name_);
    info->pGraph = graph_;
    // The caller receives a counted graph pointer and must release it; it is null while the filter
    // is in no graph.
    if (graph_ != nullptr) graph_->AddRef();
    return S_OK;
}

// The graph is kept without a reference: it holds its filters, and a reference back would keep
// both alive for good. A null graph means the filter is leaving, and a null name empties the
// stored one.
HRESULT STDMETHODCALLTYPE PlainFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    std::lock_guard<std::mutex> guard(mutex_);
    graph_ = graph;
    name_[0] = L'\0';
    if (name != nullptr) {
        std::wcsncpy(name_, name, MAX_FILTER_NAME - 1);
        name_[MAX_FILTER_NAME - 1] = L'\0';
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PlainFilter::QueryVendorInfo(LPWSTR*) {
    return E_NOTIMPL;
}

// ---- the source ----

// What both plain pins answer alike: their connection, under their own lock, and who they are.
class PlainPin : public IPin {
public:
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override {
        if (pin == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        *pin = nullptr;
        if (!peer_) return VFW_E_NOT_CONNECTED;
        return peer_.CopyTo(pin);
    }
    // Whether there is a connection is judged by peer_ and not by type_, since the output pin
    // holds a type before it is connected. The result is zeroed first, so it can be freed after a
    // failure too.
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override {
        if (type == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        *type = AM_MEDIA_TYPE{};
        if (!peer_) return VFW_E_NOT_CONNECTED;
        return CopyType(*type, type_.Get());
    }
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override {
        if (info == nullptr) return E_POINTER;
        FillPinInfo(info, &filter_, name_, direction_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override {
        if (direction == nullptr) return E_POINTER;
        *direction = direction_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override { return CopyText(name_, id); }

protected:
    PlainPin(IBaseFilter& filter, const wchar_t* name, PIN_DIRECTION direction)
        : filter_(filter), name_(name), direction_(direction) {}
    // Not virtual, but protected: pins are destroyed through their final classes, by the filter
    // that owns them.
    ~PlainPin() = default;

    std::mutex mutex_;
    HeldType type_;
    // Set exactly while connected. The reference counts on the other filter, so two filters joined
    // directly keep each other alive until their pins are disconnected.
    ComPtr<IPin> peer_;

private:
    // Not counted, since the filter owns the pin and a reference back would keep it from ever
    // being destroyed.
    IBaseFilter& filter_;
    const wchar_t* name_;
    PIN_DIRECTION direction_;
};

class PlainSource::OutputPin final : public PlainPin {
public:
    OutputPin(PlainSource& source, const AM_MEDIA_TYPE& type, Buffers buffers)
        : PlainPin(source, L"Out", PINDIR_OUTPUT), source_(source), buffers_(buffers) {
        type_.Set(type);
    }

    // What a delivery needs, taken together so that a disconnection cannot split them.
    void Link(ComPtr<IMemInputPin>& input, ComPtr<IMemAllocator>& allocator, long& bytes) {
        std::lock_guard<std::mutex> guard(mutex_);
        input = input_;
        allocator = allocator_;
        bytes = static_cast<long>(type_.Get().lSampleSize);
    }
    // The allocator is copied under the lock and called without it, so the pin's lock is not held
    // during foreign code. With no allocator there is nothing to do, and S_OK lets an unconnected
    // source change state.
    HRESULT Commit(bool commit) {
        ComPtr<IMemAllocator> allocator;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            allocator = allocator_;
        }
        if (!allocator) return S_OK;
        return commit ? allocator->Commit() : allocator->Decommit();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IPin) return E_NOINTERFACE;
        *out = static_cast<IPin*>(this);
        AddRef();
        return S_OK;
    }
    // A pin has no count of its own: holding it means holding its filter, and releasing it may
    // delete both.
    ULONG STDMETHODCALLTYPE AddRef() override { return source_.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return source_.Release(); }

    // The lock is not held while the two sides negotiate, because the receiving pin may call back
    // into this one and the mutex is not recursive. Nothing is stored here until each step has
    // succeeded, so a failed attempt leaves the pin unconnected with its old type.
    HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override {
        if (receivePin == nullptr) return E_POINTER;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (peer_) return VFW_E_ALREADY_CONNECTED;
        }
        // The one type we offer, unless the caller names a complete one.
        HeldType offered;
        offered.Set(type != nullptr && type->majortype != GUID_NULL && type->subtype != GUID_NULL ? *type
                                                                                                  : type_.Get());
        HRESULT hr = receivePin->ReceiveConnection(this, &offered.Get());
        if (FAILED(hr)) return hr;
        ComPtr<IMemInputPin> input = QueryAs<IMemInputPin>(receivePin);
        ComPtr<IMemAllocator> allocator;
        hr = input ? S_OK : E_NOINTERFACE;
        if (SUCCEEDED(hr)) hr = ChooseAllocator(input.Get(), allocator);
        if (FAILED(hr)) {
            // The other pin already accepted the connection in ReceiveConnection and has to be
            // told that it is off.
            receivePin->Disconnect();
            return hr;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        peer_ = ComPtr<IPin>(receivePin);
        input_ = input;
        allocator_ = allocator;
        type_.Set(offered.Get());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    // Undoes this side only; the peer has to be disconnected separately. type_ is kept, as the
    // next Connect offers it.
    HRESULT STDMETHODCALLTYPE Disconnect() override {
        ComPtr<IMemAllocator> allocator;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!peer_) return S_FALSE;
            peer_ = nullptr;
            input_ = nullptr;
            allocator = std::move(allocator_);
        }
        // Called outside the lock. It also wakes a delivery that is waiting in this allocator for
        // a buffer.
        if (allocator) allocator->Decommit();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_UNEXPECTED; }

private:
    // Either brings a plain allocator or asks the downstream pin for its own, then sizes it.
    // NotifyAllocator comes last, so the other side learns of an allocator whose properties are
    // already set; FALSE tells it that the buffers may be written to.
    HRESULT ChooseAllocator(IMemInputPin* input, ComPtr<IMemAllocator>& allocator) {
        HRESULT hr = S_OK;
        if (buffers_ == Buffers::OfferPlain) {
            allocator = CreatePlainAllocator();
        } else {
            hr = input->GetAllocator(allocator.Put());
            if (FAILED(hr)) return hr;
        }
        ALLOCATOR_PROPERTIES request{};
        request.cBuffers = 2;
        request.cbBuffer = static_cast<long>(type_.Get().lSampleSize);
        request.cbAlign = 1;
        ALLOCATOR_PROPERTIES actual{};
        hr = allocator->SetProperties(&request, &actual);
        if (FAILED(hr)) return hr;
        return input->NotifyAllocator(allocator.Get(), FALSE);
    }

    PlainSource& source_;
    const Buffers buffers_;
    ComPtr<IMemInputPin> input_;
    ComPtr<IMemAllocator> allocator_;
};

PlainSource::PlainSource(const AM_MEDIA_TYPE& type, Buffers buffers)
    : PlainFilter(kPlainSourceId, L"Out"), pin_(std::make_unique<OutputPin>(*this, type, buffers)) {}

PlainSource::~PlainSource() = default;

// The optional raw pointer carries no reference: it is good only as long as something, such as the
// returned ComPtr, holds the filter.
ComPtr<IBaseFilter> PlainSource::Create(const AM_MEDIA_TYPE& type, Buffers buffers, PlainSource** source) {
    auto* created = new PlainSource(type, buffers);
    if (source != nullptr) *source = created;
    return ComPtr<IBaseFilter>(created);
}

IPin* PlainSource::OnlyPin() {
    return pin_.get();
}

ComPtr<IPin> PlainSource::Pin() {
    return ComPtr<IPin>(pin_.get());
}

// Buffers are there from pausing until stopping, as a source's contract has it.
HRESULT PlainSource::StateChanging(FILTER_STATE from, FILTER_STATE to) {
    // Only the steps out of and into the stopped state count; between paused and running the
    // buffers stay. Connect does not commit, so the pin should be connected before the filter is
    // paused.
    if (from == State_Stopped && to != State_Stopped) return pin_->Commit(true);
    if (from != State_Stopped && to == State_Stopped) return pin_->Commit(false);
    return S_OK;
}

// Sends one sample on the caller's thread and returns what Receive answered. The local references
// keep the input and the allocator alive even if the pin is disconnected meanwhile. On return the
// sample's reference is dropped, which lets it go back to its allocator.
HRESULT PlainSource::Deliver(const Stamp& stamp) {
    ComPtr<IMemInputPin> input;
    ComPtr<IMemAllocator> allocator;
    long bytes = 0;
    pin_->Link(input, allocator, bytes);
    if (!input || !allocator) return VFW_E_NOT_CONNECTED;
    ComPtr<IMediaSample> sample;
    HRESULT hr = allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    hr = sample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    // The allocator may have granted another size than was asked for, so the smaller one limits
    // the writing: 832 bytes of frame in a buffer of 824 give 824.
    const long length = bytes < sample->GetSize() ? bytes : sample->GetSize();
    // A fixed pattern that depends on the position alone: 3, 10, 17 and so on, wrapping at 256, so
    // byte 36 is 255 and byte 37 is 6.
    for (long i = 0; i < length; ++i) data[i] = static_cast<BYTE>(i * 7 + 3);
    sample->SetActualDataLength(length);
    REFERENCE_TIME start = stamp.start;
    REFERENCE_TIME stop = stamp.stop;
    sample->SetTime(stamp.timeValid ? &start : nullptr, stamp.timeValid ? &stop : nullptr);
    sample->SetSyncPoint(stamp.syncPoint ? TRUE : FALSE);
    // Notes which kind of sample the agreed allocator gave. A PlainSample answers no, as it offers
    // only IMediaSample.
    lastAnsweredSample2_ = static_cast<bool>(sample.As<IMediaSample2>());
    // Counted on either side of Receive, so started_ is ahead of returned_ while a call is still
    // downstream. Deliveries that fail before this point change neither.
    ++started_;
    hr = input->Receive(sample.Get());
    ++returned_;
    return hr;
}

// ---- the sink ----

class PlainSink::InputPin final : public PlainPin, public IMemInputPin {
public:
    explicit InputPin(PlainSink& sink) : PlainPin(sink, L"In", PINDIR_INPUT), sink_(sink) {}

    void AnswerConnections(HRESULT answer) { answer_ = answer; }
    void OfferPlainAllocator(bool offer) {
        std::lock_guard<std::mutex> guard(mutex_);
        offer_ = offer;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // IPin and IMemInputPin are separate bases, each with its own IUnknown. IID_IUnknown has
        // to lead to the same one each time, here IPin's, or the object's identity would seem to
        // change.
        if (iid == IID_IUnknown || iid == IID_IPin) {
            *out = static_cast<IPin*>(this);
        } else if (iid == IID_IMemInputPin) {
            *out = static_cast<IMemInputPin*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return sink_.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return sink_.Release(); }

    // IPin
    HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override {
        if (connector == nullptr || type == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        if (peer_) return VFW_E_ALREADY_CONNECTED;
        // Counts refused attempts too, but not calls with null arguments or those made while
        // connected.
        ++sink_.attempts_;
        const HRESULT answer = answer_.load();
        // The prepared answer comes before the check of the type, so a test can have even a
        // fitting type refused. QueryAccept does not consult it.
        if (answer != S_OK) return answer;
        if (!IsRgb24Video(*type)) return VFW_E_TYPE_NOT_ACCEPTED;
        const HRESULT hr = type_.Set(*type);
        if (FAILED(hr)) return hr;
        peer_ = ComPtr<IPin>(connector);
        return S_OK;
    }
    // Allowed in any state: this sink stands for a downstream filter that is taken away while the
    // graph runs.
    HRESULT STDMETHODCALLTYPE Disconnect() override {
        ComPtr<IPin> peer;
        ComPtr<IMemAllocator> notified;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!peer_) return S_FALSE;
            peer = std::move(peer_);
            notified = std::move(notified_);
            type_.Clear();
        }
        return S_OK;  // the references go here, outside the lock
    }
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override {
        if (type == nullptr) return E_POINTER;
        return IsRgb24Video(*type) ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndOfStream() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // IMemInputPin
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override {
        if (allocator == nullptr) return E_POINTER;
        *allocator = nullptr;
        std::lock_guard<std::mutex> guard(mutex_);
        if (!offer_) return VFW_E_NO_ALLOCATOR;
        if (!own_) own_ = CreatePlainAllocator();
        return own_.CopyTo(allocator);
    }
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL) override {
        if (allocator == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        notified_ = ComPtr<IMemAllocator>(allocator);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    // Records the sample, signals its arrival and then waits to be released. No lock is held
    // during the wait, so the sink can be stopped or disconnected while a call is inside.
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
        if (sample == nullptr) return E_POINTER;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!peer_) return VFW_E_NOT_CONNECTED;
        }
        if (sink_.State() == State_Stopped) return VFW_E_WRONG_STATE;
        SeenSample seen;
        seen.timeResult = sample->GetTime(&seen.start, &seen.stop);
        seen.syncPointResult = sample->IsSyncPoint();
        seen.answersSample2 = static_cast<bool>(QueryAs<IMediaSample2>(sample));
        {
            std::lock_guard<std::mutex> guard(sink_.mutex_);
            sink_.samples_.push_back(seen);
        }
        // Signalled after the sample is stored, so whoever waits for the arrival finds it in
        // Samples().
        sink_.arrived_.Set();
        // The result is not looked at: after 10 seconds without a release the call goes on and
        // still answers S_OK.
        WaitForSingleObject(sink_.released_.Get(), 10000);
        return S_OK;
    }
    // Stops at the first sample that is not answered with S_OK and returns that answer; processed
    // counts those before it. If the second of three fails, processed is 1.
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, long count, long* processed) override {
        if (samples == nullptr || processed == nullptr) return E_POINTER;
        *processed = 0;
        HRESULT hr = S_OK;
        while (*processed < count && (hr = Receive(samples[*processed])) == S_OK) ++*processed;
        return hr;
    }
    // S_OK means that Receive may block, which it does while the sink is on hold.
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_OK; }

private:
    PlainSink& sink_;
    std::atomic<HRESULT> answer_{S_OK};
    bool offer_ = false;
    ComPtr<IMemAllocator> own_;
    ComPtr<IMemAllocator> notified_;
};

PlainSink::PlainSink() : PlainFilter(kPlainSinkId, L"In"), pin_(std::make_unique<InputPin>(*this)) {}

PlainSink::~PlainSink() = default;

ComPtr<IBaseFilter> PlainSink::Create(PlainSink** sink) {
    auto* created = new PlainSink();
    if (sink != nullptr) *sink = created;
    return ComPtr<IBaseFilter>(created);
}

IPin* PlainSink::OnlyPin() {
    return static_cast<IPin*>(pin_.get());
}

ComPtr<IPin> PlainSink::Pin() {
    return ComPtr<IPin>(static_cast<IPin*>(pin_.get()));
}

void PlainSink::AnswerConnections(HRESULT answer) {
    pin_->AnswerConnections(answer);
}

void PlainSink::OfferPlainAllocator(bool offer) {
    pin_->OfferPlainAllocator(offer);
}

// Call with true before delivering: clearing arrived_ makes its next signal stand for a sample
// received after this point. Letting go leaves arrived_ as it is.
void PlainSink::Hold(bool hold) {
    if (hold) {
        arrived_.Reset();
        released_.Reset();
    } else {
        released_.Set();
    }
}

// Returns a copy taken under the lock, so it can be read while further samples arrive.
std::vector<SeenSample> PlainSink::Samples() {
    std::lock_guard<std::mutex> guard(mutex_);
    return samples_;
}

}  // namespace PlainCom
