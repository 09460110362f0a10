/*
 * Serves an AVI file that is never stored whole to a DirectShow graph. The graph pulls bytes
 * through PinReader, either by a direct synchronous read or by a queued request that WaitForNext
 * carries out on its caller's thread, as there is no worker thread here. Both ways end in
 * VirtualAvi::Read, which pieces a byte range together from the stored head and tail and from
 * frames rendered on demand. The reader's lock guards the queue and the flush flag, the file's
 * lock guards the renderer and its cache, and the two are not held together.
 */
#include "TestPictureSource.h"

#include "BaseFilter.h"
#include "BasePin.h"
#include "CriticalSection.h"
#include "TestPicture.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

namespace {

// {E4F3CC7C-181E-4AED-8D48-5C74555C449C}: answers GetClassID only; nothing registers it.
constexpr CLSID kTestPictureSourceClassId = {0xe4f3cc7c, 0x181e, 0x4aed, {0x8d, 0x48, 0x5c, 0x74, 0x55, 0x5c, 0x44, 0x9c}};

constexpr uint32_t kChunkHeaderBytes = 8;
constexpr uint32_t kFrameBytes = static_cast<uint32_t>(kTestPictureFrameBytes);
constexpr LONGLONG kChunkBytes = kChunkHeaderBytes + kFrameBytes;  // an even size: no pad byte
constexpr uint32_t kIndexEntryBytes = 16;
constexpr uint32_t kKeyFrame = 0x10;  // AVIIF_KEYFRAME
constexpr uint32_t kHasIndex = 0x10;  // AVIF_HASINDEX
// A request's sample times are its byte positions times this.
constexpr LONGLONG kTimePerByte = 10000000;

// Little-endian RIFF bytes, with list and chunk sizes filled in when they close.
class RiffWriter {
public:
    void FourCc(const char* code) { bytes_.insert(bytes_.end(), code, code + 4); }
    void U16(uint32_t value) {
        for (int i = 0; i < 2; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    void U32(uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    // Starts a chunk (or, with a form type, a RIFF or LIST); returns where its size goes.
    std::size_t Open(const char* id, const char* form = nullptr) {
        FourCc(id);
        // The place is kept as an offset, not a pointer, because later writes can reallocate the
        // vector.
        const std::size_t at = bytes_.size();
        U32(0);
        if (form != nullptr) FourCc(form);
        return at;
    }
    // Patches the size field at `sizeAt` with the number of bytes written after it, so a chunk
    // must be closed before anything that follows it is written, and nested chunks from the inside
    // out. `bytesBeyond` adds content that belongs to the chunk but never enters this buffer.
    void Close(std::size_t sizeAt, uint32_t bytesBeyond = 0) {
        const uint32_t size = static_cast<uint32_t>(bytes_.size() - sizeAt - 4) + bytesBeyond;
        for (int i = 0; i < 4; ++i) bytes_[sizeAt + i] = static_cast<uint8_t>(size >> (8 * i));
    }
    std::size_t Size() const { return bytes_.size(); }
    std::vector<uint8_t>& Bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// The RIFF header, hdrl and the movi list header: everything before the first frame's chunk.
std::vector<uint8_t> AviHead() {
    constexpr uint32_t frames = kTestPictureFrameCount;
    const LONGLONG moviBytes = 4 + frames * kChunkBytes;
    // Must equal the size of what AviTail builds, 8 + 250 * 16 = 4008 bytes, because the RIFF size
    // below counts on it.
    const uint32_t tailBytes = 8 + frames * kIndexEntryBytes;

    RiffWriter head;
    const std::size_t riff = head.Open("RIFF", "AVI ");
    const std::size_t hdrl = head.Open("LIST", "hdrl");
    const std::size_t avih = head.Open("avih");
    head.U32(1000000 / kTestPictureFramesPerSecond);
    head.U32(kFrameBytes * kTestPictureFramesPerSecond);
    head.U32(0);  // padding granularity
    head.U32(kHasIndex);
    head.U32(frames);
    head.U32(0);  // initial frames
    head.U32(1);  // streams
    head.U32(static_cast<uint32_t>(kChunkBytes));
    head.U32(kTestPictureWidth);
    head.U32(kTestPictureHeight);
    for (int i = 0; i < 4; ++i) head.U32(0);
    head.Close(avih);
    const std::size_t strl = head.Open("LIST", "strl");
    const std::size_t strh = head.Open("strh");
    head.FourCc("vids");
    head.U32(0);  // handler: uncompressed
    head.U32(0);  // flags
    head.U16(0);  // priority
    head.U16(0);  // language
    head.U32(0);  // initial frames
    head.U32(1);  // scale
    head.U32(kTestPictureFramesPerSecond);  // rate
    head.U32(0);  // start
    head.U32(frames);
    head.U32(kFrameBytes);  // suggested buffer size
    head.U32(0xFFFFFFFFu);  // quality: the default
    head.U32(0);  // sample size: one frame a chunk
    head.U16(0);
    head.U16(0);
    head.U16(kTestPictureWidth);
    head.U16(kTestPictureHeight);
    head.Close(strh);
    const std::size_t strf = head.Open("strf");
    head.U32(40);
    head.U32(kTestPictureWidth);
    head.U32(kTestPictureHeight);  // positive: bottom-up rows
    head.U16(1);
    head.U16(24);
    head.U32(BI_RGB);
    head.U32(kFrameBytes);
    for (int i = 0; i < 4; ++i) head.U32(0);
    head.Close(strf);
    head.Close(strl);
    head.Close(hdrl);
    const std::size_t movi = head.Open("LIST", "movi");
    // The form type is already in the buffer and counted by Close, so its 4 bytes come off here: 4
    // + 172802000 = 172802004.
    head.Close(movi, static_cast<uint32_t>(moviBytes - 4));
    // The 216 head bytes after the size field, 172802000 bytes of frame chunks and 4008 of index
    // make 172806224, the file length less the 8 bytes of the RIFF chunk's own header.
    head.Close(riff, static_cast<uint32_t>(frames * kChunkBytes + tailBytes));
    return std::move(head.Bytes());
}

// The idx1 chunk, after the last frame's chunk.
std::vector<uint8_t> AviTail() {
    RiffWriter tail;
    const std::size_t index = tail.Open("idx1");
    // Offsets step by a whole chunk: 4 for frame 0, 691212 for frame 1. The four fields of an
    // entry must add up to kIndexEntryBytes.
    for (uint32_t i = 0; i < static_cast<uint32_t>(kTestPictureFrameCount); ++i) {
        tail.FourCc("00db");
        tail.U32(kKeyFrame);
        // Offsets count from the 'movi' form type, as most writers have it.
        tail.U32(static_cast<uint32_t>(4 + i * kChunkBytes));
        tail.U32(kFrameBytes);
    }
    tail.Close(index);
    return std::move(tail.Bytes());
}

// The file: a head (RIFF header, hdrl and the movi list header), one '00db' chunk per frame at
// fixed places, and a tail (idx1). Only head and tail are stored; frame bytes are rendered.
class VirtualAvi {
public:
    // Members are initialised in the order of their declaration, so head_ is complete when tailAt_
    // is worked out from it: 224 + 172802000 = 172802224.
    VirtualAvi()
        : head_(AviHead()),
          tail_(AviTail()),
          tailAt_(static_cast<LONGLONG>(head_.size()) + kTestPictureFrameCount * kChunkBytes) {}

    LONGLONG Length() const { return tailAt_ + static_cast<LONGLONG>(tail_.size()); }

    // Copies what the file holds in [position, position + length) to `out`; returns how many bytes
    // that was, fewer at the end of the file.
    LONG Read(LONGLONG position, LONG length, BYTE* out) {
        if (position < 0 || length <= 0 || position >= Length()) return 0;
        const LONGLONG end = std::min(position + length, Length());
        // Held for the whole copy, because Frame returns a pointer into the cache that a read on
        // another thread could overwrite.
        ScopedLock lock(lock_);
        for (LONGLONG at = position; at < end;) {
            const uint8_t* from = nullptr;
            LONGLONG available = 0;
            const auto headBytes = static_cast<LONGLONG>(head_.size());
            if (at < headBytes) {
                from = head_.data() + at;
                available = headBytes - at;
            } else if (at < tailAt_) {
                // Position 691532 lies 691308 bytes past the head, which gives frame 1 and
                // `within` 100. Less the 8 bytes of the chunk header, copying starts at byte 92 of
                // the pixels.
                const auto frame = static_cast<int>((at - headBytes) / kChunkBytes);
                const LONGLONG within = (at - headBytes) % kChunkBytes;
                if (within < kChunkHeaderBytes) {
                    static const uint8_t chunkHeader[kChunkHeaderBytes] = {
                        '0', '0', 'd', 'b', static_cast<uint8_t>(kFrameBytes), static_cast<uint8_t>(kFrameBytes >> 8),
                        static_cast<uint8_t>(kFrameBytes >> 16), static_cast<uint8_t>(kFrameBytes >> 24)};
                    from = chunkHeader + within;
                    available = kChunkHeaderBytes - within;
                } else {
                    from = Frame(frame);
                    // A frame that cannot be rendered makes the whole read count as zero bytes,
                    // even if earlier pieces have already been copied to `out`.
                    if (from == nullptr) return 0;
                    from += within - kChunkHeaderBytes;
                    available = kChunkBytes - within;
                }
            } else {
                from = tail_.data() + (at - tailAt_);
                available = Length() - at;
            }
            const LONGLONG count = std::min(available, end - at);
            std::memcpy(out + (at - position), from, static_cast<std::size_t>(count));
            at += count;
        }
        return static_cast<LONG>(end - position);
    }

private:
    // The frame's pixels, from the cache or rendered into its older slot; valid under the lock.
    const uint8_t* Frame(int index) {
        for (CachedFrame& cached : cache_) {
            if (cached.index == index) return cached.pixels.data();
        }
        // The slots are refilled in turn, so the one overwritten holds the frame rendered earlier,
        // whichever was read last.
        CachedFrame& slot = cache_[nextSlot_];
        nextSlot_ = 1 - nextSlot_;
        slot.pixels.resize(kTestPictureFrameBytes);
        // Marked empty before rendering, so that a failed render cannot leave the old index on
        // pixels that no longer match it.
        slot.index = -1;
        if (FAILED(picture_.Render(index, slot.pixels.data()))) return nullptr;
        slot.index = index;
        return slot.pixels.data();
    }

    struct CachedFrame {
        int index = -1;
        std::vector<uint8_t> pixels;
    };

    std::vector<uint8_t> head_;
    std::vector<uint8_t> tail_;
    LONGLONG tailAt_ = 0;
    // Guards picture_, which takes one thread at a time, along with the cache and nextSlot_.
    CriticalSection lock_;
    TestPicture picture_;
    // Two frames, so that a reader that goes back to the start of the frame it is finishing renders
    // nothing twice.
    CachedFrame cache_[2];
    int nextSlot_ = 0;
};

class ReaderPin;

// The pin's IAsyncReader: a queue of requests, read when their caller waits for them.
class PinReader : public IAsyncReader {
public:
    PinReader(ReaderPin& pin, VirtualAvi& file);
    ~PinReader();
    PinReader(const PinReader&) = delete;
    PinReader& operator=(const PinReader&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties,
                                               IMemAllocator** actual) override;
    HRESULT STDMETHODCALLTYPE Request(IMediaSample* sample, DWORD_PTR user) override;
    HRESULT STDMETHODCALLTYPE WaitForNext(DWORD milliseconds, IMediaSample** sample, DWORD_PTR* user) override;
    HRESULT STDMETHODCALLTYPE SyncReadAligned(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    HRESULT STDMETHODCALLTYPE Length(LONGLONG* total, LONGLONG* available) override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;

private:
    struct Pending {
        // Not counted: the caller keeps a reference while the request is out, as the contract says.
        IMediaSample* sample;
        DWORD_PTR user;
    };
    // Fills the sample from the byte range its times give.
    HRESULT ReadInto(IMediaSample* sample);

    ReaderPin& pin_;
    VirtualAvi& file_;
    CriticalSection lock_;
    std::deque<Pending> queue_;
    bool flushing_ = false;
    // Set while a waiter has something to take: a request, or a flush to answer at once.
    HANDLE ready_;
};

// Offers a single byte-stream type and hands out its PinReader for IAsyncReader. The reader is a
// member without a count of its own: it forwards AddRef and Release to the pin, which is why the
// query below counts the reference on the pin.
class ReaderPin : public BasePin {
public:
    ReaderPin(BaseFilter& filter, VirtualAvi& file) : BasePin(filter, L"Output", PINDIR_OUTPUT), reader_(*this, file) {}

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IAsyncReader) {
            *out = static_cast<IAsyncReader*>(&reader_);
            AddRef();
            return S_OK;
        }
        return BasePin::NonDelegatingQueryInterface(iid, out);
    }

    HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
        return type.majortype == MEDIATYPE_Stream && type.subtype == MEDIASUBTYPE_Avi ? S_OK : S_FALSE;
    }
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE& type) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        type = AM_MEDIA_TYPE{};
        type.majortype = MEDIATYPE_Stream;
        type.subtype = MEDIASUBTYPE_Avi;
        type.bFixedSizeSamples = TRUE;
        type.lSampleSize = 1;
        type.formattype = GUID_NULL;
        return S_OK;
    }

private:
    PinReader reader_;
};

// A manual-reset event, unset at first. It stays signalled through any number of waits until the
// code resets it, so it can mirror the state of the queue and the flush flag.
PinReader::PinReader(ReaderPin& pin, VirtualAvi& file)
    : pin_(pin), file_(file), ready_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

PinReader::~PinReader() {
    if (ready_ != nullptr) CloseHandle(ready_);
}

// All three IUnknown methods go to the pin, so that reader and pin act as one COM object with one
// reference count.
HRESULT STDMETHODCALLTYPE PinReader::QueryInterface(REFIID iid, void** out) {
    return pin_.NonDelegatingQueryInterface(iid, out);
}
ULONG STDMETHODCALLTYPE PinReader::AddRef() {
    return pin_.AddRef();
}
ULONG STDMETHODCALLTYPE PinReader::Release() {
    return pin_.Release();
}

HRESULT STDMETHODCALLTYPE PinReader::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties,
                                                      IMemAllocator** actual) {
    if (properties == nullptr || actual == nullptr) return E_POINTER;
    *actual = nullptr;
    ALLOCATOR_PROPERTIES wanted = *properties;
    // An alignment of zero would make the remainder in `grants` divide by zero.
    if (wanted.cbAlign < 1) wanted.cbAlign = 1;
    // An allocator may grant something other than what was asked, so its answer is checked. For a
    // wanted alignment of 512, a grant of 1024 passes, while 768 fails because it is not a
    // multiple.
    const auto grants = [&wanted](IMemAllocator* allocator) {
        ALLOCATOR_PROPERTIES got{};
        return SUCCEEDED(allocator->SetProperties(&wanted, &got)) && got.cbAlign >= wanted.cbAlign &&
               got.cbAlign % wanted.cbAlign == 0 && got.cbBuffer >= wanted.cbBuffer;
    };
    if (preferred != nullptr && grants(preferred)) {
        *actual = preferred;
        preferred->AddRef();
        return S_OK;
    }
    ComPtr<IMemAllocator> own;
    HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                  own.PutVoid());
    if (FAILED(hr)) return hr;
    if (!grants(own.Get())) return E_FAIL;
    *actual = own.Detach();
    return S_OK;
}

// Checks a request and queues it; no bytes are read until WaitForNext takes it. A range that
// starts inside the file but runs past its end is accepted, and ReadInto shortens it later.
HRESULT STDMETHODCALLTYPE PinReader::Request(IMediaSample* sample, DWORD_PTR user) {
    if (sample == nullptr) return E_POINTER;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    if (FAILED(sample->GetTime(&start, &stop))) return VFW_E_SAMPLE_TIME_NOT_SET;
    if (start < 0 || stop < start || (stop - start) / kTimePerByte > sample->GetSize()) return E_INVALIDARG;
    if (start / kTimePerByte >= file_.Length()) return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
    ScopedLock lock(lock_);
    if (flushing_) return VFW_E_WRONG_STATE;
    queue_.push_back({sample, user});
    SetEvent(ready_);
    return S_OK;
}

// Takes the oldest request and reads it on the calling thread. With nothing queued it waits until
// the time runs out or a flush begins; a time of zero only looks once.
HRESULT STDMETHODCALLTYPE PinReader::WaitForNext(DWORD milliseconds, IMediaSample** sample, DWORD_PTR* user) {
    if (sample == nullptr || user == nullptr) return E_POINTER;
    *sample = nullptr;
    *user = 0;
    const DWORD began = GetTickCount();
    for (;;) {
        Pending next{};
        {
            ScopedLock lock(lock_);
            if (!queue_.empty()) {
                next = queue_.front();
                queue_.pop_front();
                // During a flush the event stays set even when the queue is empty, so that no
                // waiter is left blocked.
                if (queue_.empty() && !flushing_) ResetEvent(ready_);
            } else if (!flushing_) {
                ResetEvent(ready_);
            }
            // A flush hands back what was queued unread, then answers at once.
            if (flushing_) {
                *sample = next.sample;
                *user = next.user;
                return VFW_E_WRONG_STATE;
            }
        }
        if (next.sample != nullptr) {
            *sample = next.sample;
            *user = next.user;
            // The lock is released by now, so new requests and a flush can come in while a frame
            // renders.
            return ReadInto(next.sample);
        }
        DWORD left = 0;
        if (milliseconds == INFINITE) {
            left = INFINITE;
        } else {
            // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
            // it gives 32.
            const DWORD spent = GetTickCount() - began;
            if (spent >= milliseconds) return VFW_E_TIMEOUT;
            left = milliseconds - spent;
        }
        if (WaitForSingleObject(ready_, left) != WAIT_OBJECT_0 && left != INFINITE) {
            // One last look, so that a request that came with the timeout is not missed.
            milliseconds = 0;
        }
    }
}

// Takes its range from the sample's times, as a queued request does, but passes the queue by, so
// neither pending requests nor a flush affect it.
HRESULT STDMETHODCALLTYPE PinReader::SyncReadAligned(IMediaSample* sample) {
    if (sample == nullptr) return E_POINTER;
    return ReadInto(sample);
}

HRESULT STDMETHODCALLTYPE PinReader::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
    if (buffer == nullptr) return E_POINTER;
    if (position < 0 || length < 0) return E_INVALIDARG;
    // A length of zero gives S_OK. A read cut short by the end of the file gives S_FALSE, without
    // telling the caller how many bytes arrived.
    return file_.Read(position, length, buffer) == length ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE PinReader::Length(LONGLONG* total, LONGLONG* available) {
    if (total == nullptr || available == nullptr) return E_POINTER;
    *total = file_.Length();
    *available = *total;
    return S_OK;
}

// Wakes the waiters at once. Queued requests are not dropped here, because WaitForNext has to hand
// the samples back to their owner, one per call.
HRESULT STDMETHODCALLTYPE PinReader::BeginFlush() {
    ScopedLock lock(lock_);
    flushing_ = true;
    SetEvent(ready_);
    return S_OK;
}

// Requests not collected during the flush stay queued and are read as usual afterwards, so the
// event is reset only when none is left.
HRESULT STDMETHODCALLTYPE PinReader::EndFlush() {
    ScopedLock lock(lock_);
    flushing_ = false;
    if (queue_.empty()) ResetEvent(ready_);
    return S_OK;
}

HRESULT PinReader::ReadInto(IMediaSample* sample) {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    if (FAILED(sample->GetTime(&start, &stop))) return VFW_E_SAMPLE_TIME_NOT_SET;
    const LONGLONG position = start / kTimePerByte;
    const LONGLONG wanted = stop / kTimePerByte - position;
    BYTE* buffer = nullptr;
    if (position < 0 || wanted < 0 || wanted > sample->GetSize()) return E_INVALIDARG;
    HRESULT hr = sample->GetPointer(&buffer);
    if (FAILED(hr)) return hr;
    const LONG read = file_.Read(position, static_cast<LONG>(wanted), buffer);
    hr = sample->SetActualDataLength(read);
    if (FAILED(hr)) return hr;
    if (read == wanted) return S_OK;
    // At the end of the file the stop time is pulled back to the bytes delivered. Asking for 512
    // bytes from 172806000 yields 232, so the stop becomes 172806232 * 10000000.
    REFERENCE_TIME end = (position + read) * kTimePerByte;
    sample->SetTime(&start, &end);
    return S_FALSE;
}

class TestPictureSource : public BaseFilter {
public:
    TestPictureSource() : BaseFilter(nullptr, kTestPictureSourceClassId), pin_(*this, file_) {}

    int GetPinCount() override { return 1; }
    BasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }

private:
    // Declared before the pin, whose reader keeps a reference to it, so that it is built first and
    // destroyed last.
    VirtualAvi file_;
    ReaderPin pin_;
};

}  // namespace

HRESULT CreateTestPictureSource(ComPtr<IBaseFilter>& source) {
    source = nullptr;
    auto* filter = new (std::nothrow) TestPictureSource();
    if (filter == nullptr) return E_OUTOFMEMORY;
    source = ComPtr<IBaseFilter>(filter->AsBaseFilter());
    return S_OK;
}

LONGLONG TestPictureFileLength() {
    // Builds the head and tail only to measure them: 224 + 4008 + 172802000 = 172806232 bytes.
    return static_cast<LONGLONG>(AviHead().size() + AviTail().size()) + kTestPictureFrameCount * kChunkBytes;
}
