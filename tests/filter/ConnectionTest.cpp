// The connection rules of the two pins, with Wine's filter graph manager connecting them.
#include "GraphTesting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

using namespace TestSupport;

namespace {

// One row of the input pin's acceptance table: the arguments for MakeVideoType, an optional
// override of the announced format size, and the expected verdict. The GUIDs are held by pointer,
// so a row must point at constants that outlive the test run, as the MEDIASUBTYPE and FORMAT
// globals do.
struct TypeCase {
    const char* name;
    LONG width;
    LONG height;
    WORD bits;
    const GUID* subtype;
    const GUID* format;
    ULONG formatBytes;  // 0: the whole VIDEOINFOHEADER
    bool accepted;
};

// PrintToStringParamName builds each test's suffix from this output, so every name in the table
// must be unique and hold nothing but letters, digits and underscores.
std::ostream& operator<<(std::ostream& out, const TypeCase& c) { return out << c.name; }

class InputTypes : public DllTest, public testing::WithParamInterface<TypeCase> {};

// Asks a pin that is neither connected nor in a graph, so the verdict depends on the type alone. A
// refusal is S_FALSE, which SUCCEEDED would count as success; hence the comparison with the exact
// code.
TEST_P(InputTypes, AreCheckedByTheInputPin) {
    const TypeCase& c = GetParam();
    ComPtr<IBaseFilter> filter = Dll().CreateFilter();
    ASSERT_TRUE(filter);
    ComPtr<IPin> input = FindPin(filter.Get(), L"In");
    MediaType type;
    MakeVideoType(type, c.width, c.height, c.bits, *c.subtype, *c.format);
    // Changes the announced length and leaves the block itself alone. ShortFormatBlock announces
    // 80 bytes where a VIDEOINFOHEADER takes 88, so the end of the bitmap header falls outside the
    // announced part.
    if (c.formatBytes != 0) type.Get().cbFormat = c.formatBytes;
    EXPECT_HR(c.accepted ? S_OK : S_FALSE, input->QueryAccept(&type.Get()));
}

// Most refused rows change one thing about the accepted Rgb24 row. A negative height is a valid
// top-down image, while a negative width is refused. The last two rows overflow a 32-bit frame
// size: 100000 pixels make rows of 300000 bytes, times 100000 rows is 30,000,000,000; 2 pixels
// make 6 bytes, padded to 8, times 1,000,000,000 rows is 8,000,000,000. Both exceed 4,294,967,295,
// so the size has to be checked in wider arithmetic.
INSTANTIATE_TEST_SUITE_P(Types, InputTypes, testing::Values(
    TypeCase{"Rgb24", 320, 240, 24, &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo, 0, true},
    TypeCase{"Rgb24OddSize", 37, 23, 24, &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo, 0, true},
    TypeCase{"TopDown", 64, -48, 24, &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo, 0, true},
    TypeCase{"Rgb32", 320, 240, 32, &MEDIASUBTYPE_RGB32, &FORMAT_VideoInfo, 0, false},
    TypeCase{"Yuy2", 320, 240, 16, &MEDIASUBTYPE_YUY2, &FORMAT_VideoInfo, 0, false},
    TypeCase{"Rgb24With16Bits", 320, 240, 16, &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo, 0, false},
    TypeCase{"VideoInfo2", 320, 240, 24, &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo2, 0, false},
    TypeCase{"ShortFormatBlock", 320, 240, 24, &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo, 80, false},
    TypeCase{"ZeroWidth", 0, 240, 24, &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo, 0, false},
    TypeCase{"NegativeWidth", -320, 240, 24, &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo, 0, false},
    TypeCase{"ZeroHeight", 320, 0, 24, &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo, 0, false},
    TypeCase{"FrameBeyond32Bits", 100000, 100000, 24, &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo, 0, false},
    TypeCase{"TallBeyond32Bits", 2, 1000000000, 24, &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo, 0, false}),
    testing::PrintToStringParamName());

// Puts the filter between a push source and a recording sink in one graph. Build only creates and
// adds the filters; each test makes the connections itself, because the state between the two
// connections is part of what is tested.
class Connections : public DllTest {
protected:
    void Build(LONG width, LONG height) {
        MakeVideoType(type_, width, height);
        sourceFilter_ = PushSource::Create(type_.Get(), &source_);
        sinkFilter_ = RecordingSink::Create(&sink_);
        filter_ = Dll().CreateFilter();
        ASSERT_TRUE(filter_);
        control_ = filter_.As<IQTZUshrpMsk>();
        ASSERT_HR(S_OK, graph_->Add(sourceFilter_.Get(), L"Source"));
        ASSERT_HR(S_OK, graph_->Add(filter_.Get(), L"Unsharp mask"));
        ASSERT_HR(S_OK, graph_->Add(sinkFilter_.Get(), L"Sink"));
        input_ = FindPin(filter_.Get(), L"In");
        output_ = FindPin(filter_.Get(), L"Out");
    }
    // The graph goes first, so that it lets go of the filters while the fixture still holds them.
    // The interfaces are then cleared by hand because gtest destroys the fixture's members only
    // after TearDown, which would be too late for the base class's TearDown. source_ and sink_
    // must not be used after this.
    void TearDown() override {
        graph_.reset();
        input_ = nullptr;
        output_ = nullptr;
        control_ = nullptr;
        filter_ = nullptr;
        sourceFilter_ = nullptr;
        sinkFilter_ = nullptr;
        DllTest::TearDown();
    }
    HRESULT ConnectInput() { return graph_->Connect(sourceFilter_.Get(), L"Out", filter_.Get(), L"In"); }
    // Needs ConnectInput first: without an input type the output pin has nothing to offer, and the
    // attempt ends in E_UNEXPECTED.
    HRESULT ConnectOutput() { return graph_->Connect(filter_.Get(), L"Out", sinkFilter_.Get(), L"In"); }

    MediaType type_;
    ComPtr<IBaseFilter> sourceFilter_;
    // Not a counted reference: it is usable only while sourceFilter_ holds the object. The same
    // goes for sink_ and sinkFilter_.
    PushSource* source_ = nullptr;
    ComPtr<IBaseFilter> sinkFilter_;
    RecordingSink* sink_ = nullptr;
    ComPtr<IBaseFilter> filter_;
    ComPtr<IQTZUshrpMsk> control_;
    ComPtr<IPin> input_;
    ComPtr<IPin> output_;
    std::unique_ptr<Graph> graph_ = std::make_unique<Graph>();
};

TEST_F(Connections, OutputWaitsForTheInput) {
    Build(320, 240);
    ComPtr<IEnumMediaTypes> types;
    ASSERT_HR(S_OK, output_->EnumMediaTypes(types.Put()));
    AM_MEDIA_TYPE* offered = nullptr;
    // Starts at a value that cannot be right, so the zero checked below must have been written by
    // Next.
    ULONG fetched = 7;
    EXPECT_HR(S_FALSE, types->Next(1, &offered, &fetched));
    EXPECT_EQ(fetched, 0u);
    EXPECT_HR(S_FALSE, output_->QueryAccept(&type_.Get()));
    EXPECT_HR(E_UNEXPECTED, ConnectOutput());
    // The failed attempt must not leave a half-made connection on the output pin.
    ComPtr<IPin> peer;
    EXPECT_HR(VFW_E_NOT_CONNECTED, output_->ConnectedTo(peer.Put()));
}

TEST_F(Connections, ConnectedInputDescribesTheFrame) {
    Build(320, 240);
    ASSERT_HR(S_OK, ConnectInput());
    VARIANT_BOOL flag = 0;
    LONG value = 0;
    EXPECT_HR(S_OK, control_->get_IsZOLTInputPinConnected(&flag));
    EXPECT_EQ(flag, VARIANT_TRUE);
    EXPECT_HR(S_OK, control_->get_IsZOLTOutputPinConnected(&flag));
    EXPECT_EQ(flag, VARIANT_FALSE);
    // Pairs each getter with its answer while only the input is connected. The unconnected side
    // still succeeds and reports -1, so callers have to look at the value and not just at the
    // HRESULT.
    const std::pair<HRESULT (STDMETHODCALLTYPE IQTZUshrpMsk::*)(LONG*), LONG> expected[] = {
        {&IQTZUshrpMsk::get_InWidth, 320}, {&IQTZUshrpMsk::get_InHeight, 240}, {&IQTZUshrpMsk::get_InBits, 24},
        {&IQTZUshrpMsk::get_OutWidth, -1}, {&IQTZUshrpMsk::get_OutHeight, -1}, {&IQTZUshrpMsk::get_OutBits, -1}};
    for (const auto& [get, want] : expected) {
        EXPECT_HR(S_OK, (control_.Get()->*get)(&value));
        EXPECT_EQ(value, want);
    }
}

TEST_F(Connections, OutputOffersTheInputTypeWithoutRectangles) {
    Build(64, 48);
    ASSERT_HR(S_OK, ConnectInput());
    ComPtr<IEnumMediaTypes> types;
    ASSERT_HR(S_OK, output_->EnumMediaTypes(types.Put()));
    AM_MEDIA_TYPE* offered[2] = {};
    ULONG fetched = 0;
    // Asks for two types though there is one: S_FALSE with a count of 1 shows that the list ends
    // there.
    EXPECT_HR(S_FALSE, types->Next(2, offered, &fetched));
    ASSERT_EQ(fetched, 1u);
    const AM_MEDIA_TYPE& out = *offered[0];
    const AM_MEDIA_TYPE& in = type_.Get();
    EXPECT_EQ(out.majortype, in.majortype);
    EXPECT_EQ(out.subtype, in.subtype);
    EXPECT_EQ(out.formattype, in.formattype);
    EXPECT_TRUE(out.bFixedSizeSamples);
    // A row of 64 pixels is 192 bytes, already a multiple of 4, so the frame is 192 * 48 = 9216
    // bytes with no padding.
    EXPECT_EQ(out.lSampleSize, 64u * 3 * 48);
    ASSERT_EQ(out.cbFormat, in.cbFormat);
    const auto* outInfo = reinterpret_cast<const VIDEOINFOHEADER*>(out.pbFormat);
    const auto* inInfo = reinterpret_cast<const VIDEOINFOHEADER*>(in.pbFormat);
    // IsRectEmpty is also true for a rectangle with nonzero coordinates but no area, so one
    // coordinate is compared with zero as well.
    EXPECT_TRUE(IsRectEmpty(&outInfo->rcSource) && outInfo->rcSource.right == 0);
    EXPECT_TRUE(IsRectEmpty(&outInfo->rcTarget) && outInfo->rcTarget.bottom == 0);
    EXPECT_EQ(std::memcmp(&outInfo->bmiHeader, &inInfo->bmiHeader, sizeof(BITMAPINFOHEADER)), 0);
    EXPECT_EQ(outInfo->AvgTimePerFrame, inInfo->AvgTimePerFrame);
    // Frees the structure and its format block; out and outInfo point into them and must not be
    // read from here on.
    DeleteMediaType(offered[0]);

    // An output type must carry the input's bitmap header byte for byte.
    MediaType other;
    MakeVideoType(other, 64, 48);
    // Size, depth and subtype still match the input, so only a comparison of the whole header can
    // refuse this type.
    reinterpret_cast<VIDEOINFOHEADER*>(other.Get().pbFormat)->bmiHeader.biSizeImage += 4;
    EXPECT_HR(S_FALSE, output_->QueryAccept(&other.Get()));
    EXPECT_HR(S_OK, output_->QueryAccept(&type_.Get()));
}

// The type enumerator asks the pin at every step: nothing to skip before the input connects, the
// one type after; Reset and a clone see it again.
TEST_F(Connections, TypeEnumeratorSkipsResetsAndClones) {
    Build(64, 48);
    ComPtr<IEnumMediaTypes> types;
    ASSERT_HR(S_OK, output_->EnumMediaTypes(types.Put()));
    EXPECT_HR(S_FALSE, types->Skip(1));
    ASSERT_HR(S_OK, ConnectInput());
    ASSERT_HR(S_OK, types->Reset());
    EXPECT_HR(S_OK, types->Skip(1));
    EXPECT_HR(S_FALSE, types->Skip(1));
    // A clone starts at the position of its original, so the original is rewound first. After that
    // the two move separately: the clone runs to its end, and the original still delivers the type
    // below.
    ASSERT_HR(S_OK, types->Reset());
    ComPtr<IEnumMediaTypes> clone;
    ASSERT_HR(S_OK, types->Clone(clone.Put()));
    AM_MEDIA_TYPE* offered = nullptr;
    // The count may be null here because exactly one type is requested.
    ASSERT_HR(S_OK, clone->Next(1, &offered, nullptr));
    EXPECT_EQ(offered->subtype, type_.Get().subtype);
    DeleteMediaType(offered);
    EXPECT_HR(S_FALSE, clone->Next(1, &offered, nullptr));
    ULONG fetched = 0;
    ASSERT_HR(S_OK, types->Next(1, &offered, &fetched));
    EXPECT_EQ(fetched, 1u);
    DeleteMediaType(offered);
    EXPECT_HR(E_POINTER, types->Next(1, nullptr, &fetched));
}

struct BufferCase {
    LONG width;
    LONG height;
    long bytes;
};

// A test name cannot contain a minus sign, so the height's sign is spelled out: {7, -3} becomes
// "7xminus3".
std::ostream& operator<<(std::ostream& out, const BufferCase& c) {
    return out << c.width << "x" << (c.height < 0 ? "minus" : "") << (c.height < 0 ? -c.height : c.height);
}

class OutputBuffers : public Connections, public testing::WithParamInterface<BufferCase> {};

TEST_P(OutputBuffers, OneBufferOfOneFrame) {
    const BufferCase& c = GetParam();
    Build(c.width, c.height);
    sink_->SetAllocatorOffer(false);  // so the filter's request is granted as asked
    ASSERT_HR(S_OK, ConnectInput());
    ASSERT_HR(S_OK, ConnectOutput());
    const ALLOCATOR_PROPERTIES granted = sink_->AllocatorProperties();
    EXPECT_EQ(granted.cBuffers, 1);
    EXPECT_EQ(granted.cbBuffer, c.bytes);
}

// The sizes are rows padded to 4 bytes times the height without its sign: 5 pixels are 15 bytes,
// padded to 16, times 2 is 32; 320 pixels are 960 bytes, times 240 is 230400; 7 pixels are 21
// bytes, padded to 24, times 3 is 72.
INSTANTIATE_TEST_SUITE_P(Sizes, OutputBuffers, testing::Values(
    BufferCase{5, 2, 32}, BufferCase{320, 240, 230400}, BufferCase{7, -3, 72}),
    testing::PrintToStringParamName());

TEST_F(Connections, DisconnectingTheInputBreaksTheOutputAtBothEnds) {
    Build(16, 8);
    ASSERT_HR(S_OK, ConnectInput());
    ASSERT_HR(S_OK, ConnectOutput());
    ComPtr<IPin> sinkPin = FindPin(sinkFilter_.Get(), L"In");
    ComPtr<IPin> peer;
    ASSERT_HR(S_OK, sinkPin->ConnectedTo(peer.Put()));
    EXPECT_EQ(peer, output_);

    // The graph's Disconnect acts on the one pin it is given. The source's pin therefore still
    // counts as connected and has to be disconnected separately before ConnectInput can succeed
    // again.
    ASSERT_HR(S_OK, graph_->Builder()->Disconnect(input_.Get()));
    EXPECT_HR(VFW_E_NOT_CONNECTED, output_->ConnectedTo(peer.Put()));
    EXPECT_HR(VFW_E_NOT_CONNECTED, sinkPin->ConnectedTo(peer.Put()));
    LONG width = 0;
    EXPECT_HR(S_OK, control_->get_InWidth(&width));
    EXPECT_EQ(width, -1);

    // The graph can connect it all again, in order.
    ComPtr<IPin> sourcePin = FindPin(sourceFilter_.Get(), L"Out");
    ASSERT_HR(S_OK, graph_->Builder()->Disconnect(sourcePin.Get()));
    EXPECT_HR(S_OK, ConnectInput());
    EXPECT_HR(S_OK, ConnectOutput());
}

TEST_F(Connections, ARefusedSampleTypeStopsTheStreamWithoutDeadlock) {
    Build(16, 8);
    ASSERT_HR(S_OK, ConnectInput());
    ASSERT_HR(S_OK, ConnectOutput());
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));

    MediaType yuv;
    MakeVideoType(yuv, 16, 8, 16, MEDIASUBTYPE_YUY2);
    SampleLabels labels;
    labels.mediaType = &yuv.Get();
    // The data is a full RGB24 frame, 16 * 3 * 8 = 384 bytes, so the attached type is the only
    // reason to refuse it. The deliverer and the graph get different codes: VFW_E_INVALIDMEDIATYPE
    // is returned here, and VFW_E_TYPE_NOT_ACCEPTED travels as the first parameter of
    // EC_ERRORABORT.
    EXPECT_HR(VFW_E_INVALIDMEDIATYPE, source_->Deliver(std::vector<uint8_t>(16 * 8 * 3, 1), labels));
    LONG_PTR error = 0;
    EXPECT_TRUE(graph_->WaitForEvent(EC_ERRORABORT, 10000, &error));
    EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, static_cast<HRESULT>(error));
    EXPECT_EQ(sink_->EndOfStreams(), 0) << "nothing is forwarded after the run-time error";
    // The error sticks: a well-formed sample without a type of its own is now refused too.
    EXPECT_HR(VFW_E_RUNTIME_ERROR, source_->Deliver(std::vector<uint8_t>(16 * 8 * 3, 1), SampleLabels{}));
    EXPECT_HR(S_OK, graph_->Stop());
}

// Types that lie about themselves: they are refused at the door, and nothing reads the lie.
TEST_F(Connections, TypesThatLieAreRefused) {
    Build(16, 8);
    MediaType compressed;
    MakeVideoType(compressed, 16, 8);
    reinterpret_cast<VIDEOINFOHEADER*>(compressed.Get().pbFormat)->bmiHeader.biCompression = BI_BITFIELDS;
    EXPECT_HR(S_FALSE, input_->QueryAccept(&compressed.Get())) << "RGB24 with compressed rows";

    // A format block announced but not there, as a full and as a partial type.
    AM_MEDIA_TYPE missing = type_.Get();
    // The copy is shallow, and cbFormat keeps its value, so the type announces a block behind a
    // null pointer. type_ still owns the real block; the copy must not be freed.
    missing.pbFormat = nullptr;
    EXPECT_HR(S_FALSE, input_->QueryAccept(&missing));
    ComPtr<IPin> sourcePin = FindPin(sourceFilter_.Get(), L"Out");
    // Calls the pin directly, so no connecting pin can reject the type before the input sees it.
    EXPECT_HR(E_INVALIDARG, input_->ReceiveConnection(sourcePin.Get(), &missing));
    ASSERT_HR(S_OK, ConnectInput());
    AM_MEDIA_TYPE partial = missing;
    // A null major type makes this a partial type, which Connect treats as a pattern to match
    // rather than as a complete type. The format type is still set, so the missing block matters
    // here as well.
    partial.majortype = GUID_NULL;
    ComPtr<IPin> sinkPin = FindPin(sinkFilter_.Get(), L"In");
    EXPECT_HR(E_INVALIDARG, output_->Connect(sinkPin.Get(), &partial));
    ComPtr<IPin> peer;
    EXPECT_HR(VFW_E_NOT_CONNECTED, output_->ConnectedTo(peer.Put()));
    EXPECT_HR(S_OK, ConnectOutput()) << "the pin is still usable";
}

TEST_F(Connections, OutputSampleSizeIsTheFrameWhateverTheHeaderClaims) {
    Build(21, 9);
    MediaType claimed;
    MakeVideoType(claimed, 21, 9);
    // Both size fields claim a single byte; the expected 576 can only come from the width, height
    // and depth.
    reinterpret_cast<VIDEOINFOHEADER*>(claimed.Get().pbFormat)->bmiHeader.biSizeImage = 1;
    claimed.Get().lSampleSize = 1;
    ComPtr<IPin> sourcePin = FindPin(sourceFilter_.Get(), L"Out");
    ASSERT_HR(S_OK, input_->ReceiveConnection(sourcePin.Get(), &claimed.Get()));
    ComPtr<IEnumMediaTypes> types;
    ASSERT_HR(S_OK, output_->EnumMediaTypes(types.Put()));
    AM_MEDIA_TYPE* offered = nullptr;
    ULONG fetched = 0;
    ASSERT_HR(S_OK, types->Next(1, &offered, &fetched));
    EXPECT_TRUE(offered->bFixedSizeSamples);
    EXPECT_EQ(offered->lSampleSize, 64u * 9) << "rows of 63 bytes padded to 64";
    DeleteMediaType(offered);
    // The input was connected by hand and the source never took part, so the input is released by
    // hand too, before the graph is torn down.
    EXPECT_HR(S_OK, input_->Disconnect());
}

}  // namespace
