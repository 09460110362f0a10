/*
 * Ends a graph in a file handle: a filter with one input pin that takes stream data and writes it
 * with Win32 calls. The multiplexer before it can drive the pin through IStream, or push samples
 * into Receive, which sets the position and then goes through the same Write. Both ways share the
 * one file position of the handle. The handle is only borrowed and never closed here, so its owner
 * has to keep it open until the graph is done with it.
 */
#include "StreamSink.h"

namespace {
const CLSID kStreamSinkId = {0x0c4f7a52, 0x8d3e, 0x4b61, {0xa7, 0x19, 0x5e, 0x2b, 0x90, 0x3c, 0x41, 0xd8}};

HRESULT LastError() {
    return HRESULT_FROM_WIN32(GetLastError());
}
}  // namespace

class StreamSink::Pin : public PinImplements<BaseInputPin, IStream> {
public:
    Pin(StreamSink& sink, HANDLE file) : PinImplements(sink, L"In"), sink_(sink), file_(file) {}

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IStream || iid == IID_ISequentialStream) {
            *out = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        return BaseInputPin::NonDelegatingQueryInterface(iid, out);
    }

    HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
        // Anything but S_OK refuses the type, so S_FALSE is a no here. The subtype is not looked
        // at.
        return type.majortype == MEDIATYPE_Stream ? S_OK : S_FALSE;
    }

    // A multiplexer without IStream delivers samples stamped with their byte offsets instead.
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
        HRESULT hr = ReceiveStep(sample);
        // S_FALSE is a success code but also ends the call, so nothing is written unless the
        // answer is exactly S_OK.
        if (hr != S_OK) return hr;
        REFERENCE_TIME offset = 0;
        REFERENCE_TIME end = 0;
        if (FAILED(sample->GetTime(&offset, &end))) return VFW_E_SAMPLE_TIME_NOT_SET;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        LARGE_INTEGER position;
        // The start time is used as a plain byte position: a sample that starts at 4096 is written
        // from byte 4096 on. Its length comes from the sample's data, not from the end time.
        position.QuadPart = offset;
        if (!SetFilePointerEx(file_, position, nullptr, FILE_BEGIN)) return LastError();
        return Write(data, static_cast<ULONG>(sample->GetActualDataLength()), nullptr);
    }

    HRESULT STDMETHODCALLTYPE EndOfStream() override {
        // SharpenGraph::Run leaves its loop on this event; without it the loop would go on polling
        // after the last data.
        sink_.NotifyEvent(EC_COMPLETE, S_OK, 0);
        return S_OK;
    }

    // ISequentialStream
    HRESULT STDMETHODCALLTYPE Read(void* data, ULONG size, ULONG* read) override {
        DWORD done = 0;
        const BOOL ok = ReadFile(file_, data, size, &done, nullptr);
        if (read != nullptr) *read = done;
        if (!ok) return STG_E_READFAULT;
        // A read that meets the end of the file is no error: it gives S_FALSE and the smaller
        // count.
        return done == size ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* written) override {
        DWORD done = 0;
        const BOOL ok = WriteFile(file_, data, size, &done, nullptr);
        if (written != nullptr) *written = done;
        if (!ok || done != size) {
            // The graph stops at the first failed write; the run reports it.
            const DWORD error = GetLastError();
            return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? STG_E_MEDIUMFULL
                                                                                : STG_E_WRITEFAULT;
        }
        return S_OK;
    }
    // IStream
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        if (origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
        LARGE_INTEGER now;
        // The stream origins 0, 1 and 2 mean start, current position and end, just as the FILE_
        // constants do, so the value passes through unchanged.
        if (!SetFilePointerEx(file_, move, &now, origin)) return STG_E_INVALIDPOINTER;
        if (position != nullptr) position->QuadPart = static_cast<ULONGLONG>(now.QuadPart);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
        // SetEndOfFile cuts or extends at the current position, so that position is saved, moved
        // and put back. At position 100, SetSize(4096) leaves a file of 4096 bytes and the
        // position at 100.
        LARGE_INTEGER here{};
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(file_, zero, &here, FILE_CURRENT)) return LastError();
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(size.QuadPart);
        if (!SetFilePointerEx(file_, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file_)) return LastError();
        SetFilePointerEx(file_, here, nullptr, FILE_BEGIN);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
        // Flushes the data to disk only; giving the file its final name is the work of
        // OutputFile::Commit.
        return FlushFileBuffers(file_) ? S_OK : STG_E_WRITEFAULT;
    }
    // Writes go directly to the file, so there is no pending transaction to drop.
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        if (stat == nullptr) return STG_E_INVALIDPOINTER;
        *stat = STATSTG{};
        // The name stays null from the clearing above, so the caller has no string to free,
        // whatever flag it passed.
        stat->type = STGTY_STREAM;
        LARGE_INTEGER size;
        if (!GetFileSizeEx(file_, &size)) return LastError();
        stat->cbSize.QuadPart = static_cast<ULONGLONG>(size.QuadPart);
        stat->grfMode = STGM_READWRITE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** stream) override {
        if (stream != nullptr) *stream = nullptr;
        return E_NOTIMPL;
    }

private:
    StreamSink& sink_;
    HANDLE file_;
};

StreamSink::StreamSink(HANDLE file) : Implements(nullptr, kStreamSinkId) {
    pin_ = std::make_unique<Pin>(*this, file);
}

// Defined here because Pin is a complete type only in this file, and destroying pin_ needs that.
StreamSink::~StreamSink() = default;

ComPtr<IBaseFilter> StreamSink::Create(HANDLE file) {
    return ComPtr<IBaseFilter>((new StreamSink(file))->AsBaseFilter());
}

HRESULT STDMETHODCALLTYPE StreamSink::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IAMFilterMiscFlags) return Answer(static_cast<IAMFilterMiscFlags*>(this), out);
    return BaseFilter::NonDelegatingQueryInterface(iid, out);
}

BasePin* StreamSink::GetPin(int n) {
    // There is one pin, at index 0; any other index gives null.
    return n == 0 ? pin_.get() : nullptr;
}
