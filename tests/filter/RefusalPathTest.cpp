// The filter's refusals and error answers, seen from a source and a sink written straight on the
// platform's interfaces (PlainComFilters.h), so that the framework under the filter is not also
// under the filters that judge it. Wine's filter graph manager holds all three.
#include "BoundedThread.h"
#include "ComTesting.h"
#include "GraphTesting.h"
#include "PlainComFilters.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

using namespace TestSupport;
using PlainCom::HeldType;
using PlainCom::PlainSink;
using PlainCom::PlainSource;
using PlainCom::Stamp;

namespace {

constexpr DWORD kPatience = 10000;     // milliseconds; only a hang ever takes this long
constexpr DWORD kStillWaiting = 150;   // how long a call must keep waiting to count as waiting
constexpr LONG kWidth = 8;
constexpr LONG kHeight = 4;
constexpr REFERENCE_TIME kFrameTime = 400000;

Stamp FrameStamp(int index) {
    Stamp stamp;
    stamp.start = index * kFrameTime;
    stamp.stop = stamp.start + kFrameTime;
    return stamp;
}

// Runs `call` on a thread of its own; a call that never returns ends the program after ten
// seconds (BoundedThread), so a hang fails instead of stalling the run.
class Call {
public:
    explicit Call(std::function<HRESULT()> call)
        : thread_([this, call = std::move(call)] {
              result_ = call();
              returned_.Set();
          }) {}
    bool Returned(DWORD milliseconds) { return WaitForSingleObject(returned_.Get(), milliseconds) == WAIT_OBJECT_0; }
    HRESULT Result() {
        thread_.Finish("a call under test", kPatience);
        return result_;
    }

private:
    EventHandle returned_{true, false};
    HRESULT result_ = E_UNEXPECTED;
    BoundedThread thread_;  // last: it starts at once and writes the members above
};

bool WaitUntil(const std::function<bool()>& condition, DWORD milliseconds) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > milliseconds) return false;
        Sleep(1);
    }
    return true;
}

// ConnectedTo and ConnectionMediaType both answer VFW_E_NOT_CONNECTED, and ConnectedTo writes a
// null pin over whatever the caller's slot held.
testing::AssertionResult IsUnconnected(IPin* pin) {
    IPin* const unwritten = pin;  // any pointer but null; never released
    IPin* peer = unwritten;
    const HRESULT connected = pin->ConnectedTo(&peer);
    const bool peerLeft = peer != nullptr;
    if (peer != nullptr && peer != unwritten) peer->Release();
    AM_MEDIA_TYPE type{};
    const HRESULT typed = pin->ConnectionMediaType(&type);
    PlainCom::FreeTypeContents(type);
    if (connected != VFW_E_NOT_CONNECTED) {
        return testing::AssertionFailure() << "ConnectedTo answered " << HResultText(connected);
    }
    if (peerLeft) return testing::AssertionFailure() << "ConnectedTo left a pin in its out-parameter";
    if (typed != VFW_E_NOT_CONNECTED) {
        return testing::AssertionFailure() << "ConnectionMediaType answered " << HResultText(typed);
    }
    return testing::AssertionSuccess();
}

class RefusalPaths : public DllTest {
protected:
    // The plain source -> the filter, both in the graph, connected with RGB24.
    void BuildSourceAndFilter(PlainSource::Buffers buffers) {
        PlainCom::MakeRgbType(type_, kWidth, kHeight, 24, MEDIASUBTYPE_RGB24);
        sourceFilter_ = PlainSource::Create(type_.Get(), buffers, &source_);
        filter_ = Dll().CreateFilter();
        ASSERT_TRUE(filter_);
        input_ = FindPin(filter_.Get(), L"In");
        output_ = FindPin(filter_.Get(), L"Out");
        ASSERT_TRUE(input_ && output_);
        flow_ = output_.As<IPinFlowControl>(IID_IPinFlowControl);
        ASSERT_TRUE(flow_);
        ASSERT_HR(S_OK, graph_->Add(sourceFilter_.Get(), L"Plain source"));
        ASSERT_HR(S_OK, graph_->Add(filter_.Get(), L"Unsharp mask"));
        ASSERT_HR(S_OK, graph_->Builder()->ConnectDirect(source_->Pin().Get(), input_.Get(), &type_.Get()));
    }

    // A new plain sink in the graph, not connected yet.
    PlainSink* AddSink(const wchar_t* name) {
        PlainSink* sink = nullptr;
        sinks_.push_back(PlainSink::Create(&sink));
        EXPECT_HR(S_OK, graph_->Add(sinks_.back().Get(), name));
        return sink;
    }

    HRESULT ConnectOutput(PlainSink* sink, const AM_MEDIA_TYPE* type = nullptr) {
        return graph_->Builder()->ConnectDirect(output_.Get(), sink->Pin().Get(), type);
    }

    void TearDown() override {
        if (flow_) flow_->Block(0, nullptr);
        for (auto& sink : sinks_) static_cast<PlainSink*>(sink.Get())->Hold(false);
        graph_.reset();
        flow_ = nullptr;
        input_ = nullptr;
        output_ = nullptr;
        filter_ = nullptr;
        sourceFilter_ = nullptr;
        sinks_.clear();
        DllTest::TearDown();
    }

    HeldType type_;
    ComPtr<IBaseFilter> sourceFilter_;
    PlainSource* source_ = nullptr;
    ComPtr<IBaseFilter> filter_;
    ComPtr<IPin> input_;
    ComPtr<IPin> output_;
    ComPtr<IPinFlowControl> flow_;
    std::vector<ComPtr<IBaseFilter>> sinks_;
    std::unique_ptr<Graph> graph_ = std::make_unique<Graph>();
};

// A frame that waits for a blocked output pin while the reconfiguration takes its sink away for
// good is refused once the block ends, and gives its claim back: a block asked for later finds no
// delivery in progress. Were the connection not checked after the claim, the frame would go on
// to an output without buffers; were the claim kept on that answer, the block would never return.
TEST_F(RefusalPaths, AFrameWaitingForARemovedSinkIsRefusedAndGivesItsClaimBack) {
    ASSERT_NO_FATAL_FAILURE(BuildSourceAndFilter(PlainSource::Buffers::TakeTheInputs));
    PlainSink* removed = AddSink(L"Removed sink");
    ASSERT_HR(S_OK, ConnectOutput(removed));
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));

    // The source's streaming thread: the first frame is held in the sink while the block is asked
    // for, and the second then waits for the claim.
    removed->Hold(true);
    HRESULT delivered[2] = {E_UNEXPECTED, E_UNEXPECTED};
    BoundedThread streaming([&] {
        for (int i = 0; i < 2; ++i) delivered[i] = source_->Deliver(FrameStamp(i));
    });
    ASSERT_EQ(WaitForSingleObject(removed->SampleArrived(), kPatience), WAIT_OBJECT_0);
    EventHandle blocked(true, false);
    ASSERT_HR(S_OK, flow_->Block(AM_PIN_FLOW_CONTROL_BLOCK, blocked.Get()));
    EXPECT_EQ(WaitForSingleObject(blocked.Get(), kStillWaiting), static_cast<DWORD>(WAIT_TIMEOUT))
        << "blocked with a frame in delivery";
    removed->Hold(false);
    ASSERT_EQ(WaitForSingleObject(blocked.Get(), kPatience), WAIT_OBJECT_0) << "the block never completed";
    ASSERT_TRUE(WaitUntil([this] { return source_->ReceivesStarted() == 2; }, kPatience));
    Sleep(kStillWaiting);
    ASSERT_EQ(source_->ReceivesReturned(), 1) << "the second frame did not wait for the blocked pin";

    ASSERT_HR(S_OK, graph_->Builder()->RemoveFilter(sinks_.back().Get()));
    EXPECT_TRUE(IsUnconnected(output_.Get()));
    ASSERT_HR(S_OK, flow_->Block(0, nullptr));
    streaming.Finish("the source's streaming thread", kPatience);
    EXPECT_HR(S_OK, delivered[0]);
    EXPECT_HR(VFW_E_NOT_CONNECTED, delivered[1]);
    EXPECT_EQ(removed->Samples().size(), 1u);

    ASSERT_HR(S_OK, graph_->Stop());
    PlainSink* replacement = AddSink(L"New sink");
    ASSERT_HR(S_OK, ConnectOutput(replacement));
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    {
        Call block([this] { return flow_->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr); });
        const bool returned = block.Returned(kPatience);
        EXPECT_TRUE(returned) << "a synchronous block waits for a claim that the refused frame kept";
        if (!returned) flow_->Block(0, nullptr);  // cancels the block, so that its thread ends
        EXPECT_HR(returned ? S_OK : E_ABORT, block.Result());
    }
    ASSERT_HR(S_OK, flow_->Block(0, nullptr));
    EXPECT_HR(S_OK, source_->Deliver(FrameStamp(2)));
    EXPECT_EQ(replacement->Samples().size(), 1u);
    EXPECT_HR(S_OK, graph_->Stop());
}

struct SecondBlock {
    const char* name;
    bool frameInDelivery;  // the first block is pending behind a frame, else complete
    bool synchronous;      // the second block passes no event
};

std::ostream& operator<<(std::ostream& out, const SecondBlock& c) { return out << c.name; }

class SecondBlocks : public RefusalPaths, public testing::WithParamInterface<SecondBlock> {};

// A block asked for while one is in place is refused at once, whether or not the first has
// completed, and changes nothing of it: its event is not signalled, the first block's event still
// is, and the pin stays blocked until the first block ends.
TEST_P(SecondBlocks, AreRefusedAndLeaveTheFirstInPlace) {
    const SecondBlock& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(BuildSourceAndFilter(PlainSource::Buffers::TakeTheInputs));
    PlainSink* sink = AddSink(L"Sink");
    ASSERT_HR(S_OK, ConnectOutput(sink));
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));

    std::unique_ptr<Call> held;
    if (c.frameInDelivery) {
        sink->Hold(true);
        held = std::make_unique<Call>([this] { return source_->Deliver(FrameStamp(0)); });
        ASSERT_EQ(WaitForSingleObject(sink->SampleArrived(), kPatience), WAIT_OBJECT_0);
    }
    EventHandle first(true, false);
    ASSERT_HR(S_OK, flow_->Block(AM_PIN_FLOW_CONTROL_BLOCK, first.Get()));
    if (c.frameInDelivery) {
        EXPECT_EQ(WaitForSingleObject(first.Get(), kStillWaiting), static_cast<DWORD>(WAIT_TIMEOUT));
    } else {
        EXPECT_EQ(WaitForSingleObject(first.Get(), kPatience), WAIT_OBJECT_0);
    }

    EventHandle second(true, false);
    HANDLE secondEvent = c.synchronous ? nullptr : second.Get();
    {
        Call again([this, secondEvent] { return flow_->Block(AM_PIN_FLOW_CONTROL_BLOCK, secondEvent); });
        const bool returned = again.Returned(kPatience);
        EXPECT_TRUE(returned) << "the second block waits instead of being refused";
        if (!returned) flow_->Block(0, nullptr);  // cancels it, so that its thread ends
        EXPECT_HR(VFW_E_PIN_ALREADY_BLOCKED, again.Result());
    }
    if (c.frameInDelivery) {
        sink->Hold(false);
        EXPECT_EQ(WaitForSingleObject(first.Get(), kPatience), WAIT_OBJECT_0) << "the first block lost its event";
        EXPECT_HR(S_OK, held->Result());
    }
    EXPECT_EQ(WaitForSingleObject(second.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the refused block's event was signalled";

    const std::size_t before = sink->Samples().size();
    Call frame([this] { return source_->Deliver(FrameStamp(1)); });
    EXPECT_FALSE(frame.Returned(kStillWaiting)) << "a frame went past the first block";
    ASSERT_HR(S_OK, flow_->Block(0, nullptr));
    ASSERT_TRUE(frame.Returned(kPatience)) << "the frame still waits after the block ended";
    EXPECT_HR(S_OK, frame.Result());
    EXPECT_EQ(sink->Samples().size(), before + 1);
    EXPECT_HR(S_OK, graph_->Stop());
}

INSTANTIATE_TEST_SUITE_P(Blocks, SecondBlocks, testing::Values(
    SecondBlock{"OnABlockedPin", false, false},
    SecondBlock{"OnABlockedPinSynchronously", false, true},
    SecondBlock{"OnAPendingBlock", true, false},
    SecondBlock{"OnAPendingBlockSynchronously", true, true}),
    testing::PrintToStringParamName());

struct DownstreamRefusal {
    const char* name;
    HRESULT answer;      // what the sink's ReceiveConnection answers
    bool typeGiven;      // Connect is given the complete type, else none
    HRESULT connected;   // what our Connect answers
};

std::ostream& operator<<(std::ostream& out, const DownstreamRefusal& c) { return out << c.name; }

class DownstreamRefusals : public RefusalPaths, public testing::WithParamInterface<DownstreamRefusal> {};

// A sink that refuses the connection leaves our output as it was: unconnected, holding nothing of
// that sink, and free to connect to the next one, with which frames flow.
TEST_P(DownstreamRefusals, LeaveTheOutputFreeForTheNextSink) {
    const DownstreamRefusal& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(BuildSourceAndFilter(PlainSource::Buffers::TakeTheInputs));
    PlainSink* refusing = AddSink(L"Refusing sink");
    PlainSink* good = AddSink(L"Good sink");
    refusing->AnswerConnections(c.answer);
    IUnknown* refusingFilter = sinks_[0].Get();
    const ULONG references = ReferenceCount(refusingFilter);
    const AM_MEDIA_TYPE* type = c.typeGiven ? &type_.Get() : nullptr;

    EXPECT_HR(c.connected, ConnectOutput(refusing, type));
    EXPECT_GE(refusing->ConnectionAttempts(), 1) << "the sink was never asked";
    EXPECT_TRUE(IsUnconnected(output_.Get()));
    EXPECT_EQ(ReferenceCount(refusingFilter), references) << "our output kept a reference to the refusing sink";

    ASSERT_HR(S_OK, ConnectOutput(good, type));
    ComPtr<IPin> peer;
    ASSERT_HR(S_OK, output_->ConnectedTo(peer.Put()));
    EXPECT_EQ(peer.Get(), good->Pin().Get());
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    EXPECT_HR(S_OK, source_->Deliver(FrameStamp(0)));
    EXPECT_EQ(good->Samples().size(), 1u);
    EXPECT_TRUE(refusing->Samples().empty());
    EXPECT_HR(S_OK, graph_->Stop());
}

INSTANTIATE_TEST_SUITE_P(Refusals, DownstreamRefusals, testing::Values(
    DownstreamRefusal{"TypeNotAcceptedForTheGivenType", VFW_E_TYPE_NOT_ACCEPTED, true, VFW_E_TYPE_NOT_ACCEPTED},
    DownstreamRefusal{"TypeNotAcceptedForEveryType", VFW_E_TYPE_NOT_ACCEPTED, false, VFW_E_NO_ACCEPTABLE_TYPES},
    DownstreamRefusal{"FailureForEveryType", E_FAIL, false, VFW_E_NO_ACCEPTABLE_TYPES}),
    testing::PrintToStringParamName());

struct RefusedInput {
    const char* name;
    WORD bits;
    const GUID* subtype;
};

std::ostream& operator<<(std::ostream& out, const RefusedInput& c) { return out << c.name; }

class RefusedInputs : public RefusalPaths, public testing::WithParamInterface<RefusedInput> {};

// ReceiveConnection with a type we do not take leaves the input pin unconnected, holding nothing
// of the pin that offered it, and that pin then connects with RGB24.
TEST_P(RefusedInputs, LeaveTheInputUnconnected) {
    const RefusedInput& c = GetParam();
    PlainCom::MakeRgbType(type_, kWidth, kHeight, 24, MEDIASUBTYPE_RGB24);
    sourceFilter_ = PlainSource::Create(type_.Get(), PlainSource::Buffers::TakeTheInputs, &source_);
    filter_ = Dll().CreateFilter();
    ASSERT_TRUE(filter_);
    input_ = FindPin(filter_.Get(), L"In");
    ASSERT_TRUE(input_);
    ComPtr<IPin> sourcePin = source_->Pin();
    HeldType refused;
    PlainCom::MakeRgbType(refused, kWidth, kHeight, c.bits, *c.subtype);
    const ULONG references = ReferenceCount(sourceFilter_.Get());

    EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, input_->ReceiveConnection(sourcePin.Get(), &refused.Get()));
    EXPECT_TRUE(IsUnconnected(input_.Get()));
    EXPECT_EQ(ReferenceCount(sourceFilter_.Get()), references) << "the input kept a reference to the connector";

    ASSERT_HR(S_OK, sourcePin->Connect(input_.Get(), &type_.Get()));
    ComPtr<IPin> peer;
    ASSERT_HR(S_OK, input_->ConnectedTo(peer.Put()));
    EXPECT_EQ(peer.Get(), sourcePin.Get());
    peer = nullptr;
    EXPECT_HR(S_OK, sourcePin->Disconnect());
    EXPECT_HR(S_OK, input_->Disconnect());
}

INSTANTIATE_TEST_SUITE_P(Types, RefusedInputs, testing::Values(
    RefusedInput{"Rgb32", 32, &MEDIASUBTYPE_RGB32},
    RefusedInput{"Rgb555", 16, &MEDIASUBTYPE_RGB555},
    RefusedInput{"Rgb24SubtypeWith32Bits", 32, &MEDIASUBTYPE_RGB24}),
    testing::PrintToStringParamName());

struct PlainStamp {
    const char* name;
    bool syncPoint;
    bool plainOutput;  // the sink offers a plain allocator, else our pin uses the memory allocator
};

std::ostream& operator<<(std::ostream& out, const PlainStamp& c) { return out << c.name; }

class PlainSampleStamps : public RefusalPaths, public testing::WithParamInterface<PlainStamp> {};

// A sample that answers IMediaSample only (no IMediaSample2) still has its times and sync point
// read: the output sample carries the same start and stop, and is a sync point exactly when the
// input was, whichever kind of sample the output is.
TEST_P(PlainSampleStamps, ReachTheOutputSample) {
    const PlainStamp& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(BuildSourceAndFilter(PlainSource::Buffers::OfferPlain));
    PlainSink* sink = AddSink(L"Sink");
    sink->OfferPlainAllocator(c.plainOutput);
    ASSERT_HR(S_OK, ConnectOutput(sink));
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));

    Stamp stamp;
    stamp.start = 1234567;
    stamp.stop = 1634589;
    stamp.syncPoint = c.syncPoint;
    ASSERT_HR(S_OK, source_->Deliver(stamp));
    ASSERT_FALSE(source_->LastSampleAnsweredSample2()) << "the input sample was not a plain one";

    const std::vector<PlainCom::SeenSample> seen = sink->Samples();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].answersSample2, !c.plainOutput) << "the output sample came from another allocator";
    EXPECT_HR(S_OK, seen[0].timeResult);
    EXPECT_EQ(seen[0].start, stamp.start);
    EXPECT_EQ(seen[0].stop, stamp.stop);
    EXPECT_HR(c.syncPoint ? S_OK : S_FALSE, seen[0].syncPointResult);
    EXPECT_HR(S_OK, graph_->Stop());
}

INSTANTIATE_TEST_SUITE_P(Stamps, PlainSampleStamps, testing::Values(
    PlainStamp{"SyncPointIntoTheMemoryAllocator", true, false},
    PlainStamp{"SyncPointIntoAPlainAllocator", true, true},
    PlainStamp{"NoSyncPointIntoTheMemoryAllocator", false, false},
    PlainStamp{"NoSyncPointIntoAPlainAllocator", false, true}),
    testing::PrintToStringParamName());

}  // namespace
