// ZOLT Video Unsharp Mask Filter: sharpens every RGB24 frame that passes through it.
#pragma once

#include "DynamicVideoTransformFilter.h"
#include "FrameSharpener.h"
#include "PersistStream.h"
#include "Registration.h"
#include "SharpenSettings.h"
#include "TypeInfoCache.h"

#include <QTZUsMsk.h>

#include <atomic>
#include <cstdint>

class UnsharpMaskFilter
    : public Implements<DynamicVideoTransformFilter, PersistStream, ISpecifyPropertyPages,
                        IFilterNameSource, IQTZUshrpMsk> {
public:
    static constexpr const wchar_t* kName = L"ZOLT Video Unsharp Mask Filter";
    // The filter mapper's record of the filter, for registration.
    static const FilterSetup kSetup;

    // The class factory's creation function: the new object's non-delegating IUnknown, or null.
    static IUnknown* Create(IUnknown* outer, HRESULT* result);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
    // IPersist, through IBaseFilter and through IPersistStream alike.
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) override;

    // Media types and streaming.
    HRESULT CheckInputType(const AM_MEDIA_TYPE& type) override;
    HRESULT CheckTransform(const AM_MEDIA_TYPE& input, const AM_MEDIA_TYPE& output) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE& type) override;
    HRESULT OutputTypeFor(const AM_MEDIA_TYPE& input, AM_MEDIA_TYPE& output) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES& request) override;
    HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pin) override;
    HRESULT BreakConnect(PIN_DIRECTION direction) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT InputTypeChanged(const AM_MEDIA_TYPE& type) override;
    HRESULT OutputTypeChanged(const AM_MEDIA_TYPE& type) override;
    HRESULT Transform(IMediaSample* input, IMediaSample* output) override;

    // The saved-graph record (IPersistStream).
    HRESULT WriteToStream(IStream* stream) override;
    HRESULT ReadFromStream(IStream* stream, int32_t version) override;
    ULONG SizeMax() override;
    int32_t RecordVersion() override { return ::RecordVersion(); }

    // IFilterNameSource
    HRESULT STDMETHODCALLTYPE GetFilterName(BSTR* name) override;
    // ISpecifyPropertyPages
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override;

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags,
                                     DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                     UINT* argumentError) override;

    // IQTZUshrpMsk
    HRESULT STDMETHODCALLTYPE get_IsZOLTInputPinConnected(VARIANT_BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_IsZOLTOutputPinConnected(VARIANT_BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_InWidth(LONG* value) override;
    HRESULT STDMETHODCALLTYPE get_InHeight(LONG* value) override;
    HRESULT STDMETHODCALLTYPE get_OutWidth(LONG* value) override;
    HRESULT STDMETHODCALLTYPE get_OutHeight(LONG* value) override;
    HRESULT STDMETHODCALLTYPE get_InBits(LONG* value) override;
    HRESULT STDMETHODCALLTYPE get_OutBits(LONG* value) override;
    // The settings' accessors, from the settings table's list; the work in GetSetting and PutSetting.
#define QTZ_FILTER_SETTING(setting, property, type)                                                        \
    HRESULT STDMETHODCALLTYPE get_##property(type* v) override { return GetSetting(Setting::setting, v); } \
    HRESULT STDMETHODCALLTYPE put_##property(type v) override { return PutSetting(Setting::setting, v); }
    QTZ_SETTING_PROPERTIES(QTZ_FILTER_SETTING)
#undef QTZ_FILTER_SETTING

    SharpenSettings& Settings() { return settings_; }

    // Read and changed without a lock: each setting is an atomic of its own.
    template <class T>
    HRESULT GetSetting(Setting setting, T* value) const {
        if (value == nullptr) return E_INVALIDARG;
        *value = static_cast<T>(settings_.Get(setting));
        return S_OK;
    }
    HRESULT PutSetting(Setting setting, int32_t value) {
        settings_.Set(setting, value);
        return S_OK;
    }

private:
    UnsharpMaskFilter(IUnknown* outer, HRESULT* result);
    ~UnsharpMaskFilter() override;

    // Where a frame goes in an output buffer.
    struct OutputLayout {
        int64_t firstRowOffset;  // bytes from the buffer's start to the first pixel of source row 0
        int64_t stride;          // bytes from one written row to the next; negative: the other order
        int64_t bufferBytes;     // the whole surface: what a buffer must hold and what goes out
        bool packed;             // exactly the input's layout, so one copy moves a whole frame
    };
    static OutputLayout PackedLayout(LONG width, LONG height);
    // The layout of our width x height frame (height signed as in the input type) in the surface
    // that `type` describes; VFW_E_TYPE_NOT_ACCEPTED if it does not hold exactly that picture.
    static HRESULT LayoutFor(const AM_MEDIA_TYPE& type, LONG width, LONG height, OutputLayout& layout);

    // Rows of the frame: the height's magnitude, since top-down frames carry a negative height.
    int32_t FrameRows() const {
        const int32_t height = frameHeight_.load();
        return height < 0 ? -height : height;
    }

    HRESULT PinConnected(BasePin* pin, VARIANT_BOOL* value);
    HRESULT PinFormat(BasePin* pin, LONG* value, LONG (*field)(const BITMAPINFOHEADER&));

    // IDispatch's type information, loaded on first use.
    TypeInfoCache typeInfo_{IID_IQTZUshrpMsk};
    // The input's frame. Written on the graph thread while connecting and on the streaming thread
    // when a sample changes the format; read by type checks on any thread.
    std::atomic<int32_t> frameWidth_{0};
    std::atomic<int32_t> frameHeight_{0};
    // Touched only by the streaming thread, and by the graph thread while no frame can be in
    // progress (connecting, or with the output pin blocked).
    OutputLayout outputLayout_{0, 0, 0, true};
    SharpenSettings settings_;
    // The engine with its work buffers and workers: sized and started when streaming starts,
    // stopped and freed when it stops, so nothing is allocated per frame.
    SharpenEngine::FrameSharpener sharpener_;
};
