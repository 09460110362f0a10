// A downstream reconfiguration blocks our output pin (IPinFlowControl). Whatever waits for that
// pin then (a notice forwarded downstream, a Pause, a synchronous block) must let Stop through and
// give up promptly, and a failed Pause must leave nothing running.
#include "StreamingGraph.h"

#include <tlhelp32.h>

#include <functional>
#include <ostream>
#include <thread>

using namespace TestSupport;

namespace {

// Runs `call` on a thread of its own and tells whether it has returned.
class Pending {
public:
    explicit Pending(std::function<HRESULT()> call)
        : thread_([this, call] {
              result_ = call();
              done_.Set();
          }) {}
    ~Pending() {
        if (thread_.joinable()) thread_.join();
    }
    bool Returned(DWORD milliseconds) { return WaitForSingleObject(done_.Get(), milliseconds) == WAIT_OBJECT_0; }
    HRESULT Result() {
        thread_.join();
        return result_;
    }

private:
    EventHandle done_{true, false};
    HRESULT result_ = E_UNEXPECTED;
    std::thread thread_;
};

constexpr DWORD kStillWaiting = 150;  // how long a call must keep waiting to count as waiting

int ThreadsOfThisProcess() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

class BlockedPin : public StreamingGraph {
protected:
    void BlockOutput() {
        flow_ = FindPin(filter_.Get(), L"Out").As<IPinFlowControl>(IID_IPinFlowControl);
        ASSERT_TRUE(flow_);
        EventHandle blocked(true, false);
        ASSERT_HR(S_OK, flow_->Block(AM_PIN_FLOW_CONTROL_BLOCK, blocked.Get()));
        ASSERT_EQ(WaitForSingleObject(blocked.Get(), kPatience), WAIT_OBJECT_0);
    }
    void TearDown() override {
        if (flow_) flow_->Block(0, nullptr);
        flow_ = nullptr;
        StreamingGraph::TearDown();
    }
    // Stops the whole graph on another thread; true if that returned in time.
    bool GraphStopsPromptly() {
        Pending stop([this] { return graph_->Stop(); });
        const bool returned = stop.Returned(kPatience);
        if (returned) {
            EXPECT_TRUE(SUCCEEDED(stop.Result()));
        }
        return returned;
    }

    ComPtr<IPinFlowControl> flow_;
};

struct Notice {
    const char* name;
    std::function<HRESULT(IPin*)> send;
};

std::ostream& operator<<(std::ostream& out, const Notice& notice) { return out << notice.name; }

class BlockedPinNotice : public BlockedPin, public testing::WithParamInterface<Notice> {};

TEST_P(BlockedPinNotice, WaitsForTheBlockAndGivesUpWhenTheGraphStops) {
    Build(8, 4, true);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    BlockOutput();
    ComPtr<IPin> input = FindPin(filter_.Get(), L"In");
    Pending notice([&] { return GetParam().send(input.Get()); });
    EXPECT_FALSE(notice.Returned(kStillWaiting)) << "the notice went past a blocked pin";
    EXPECT_TRUE(GraphStopsPromptly()) << "Stop hung behind the waiting notice";
    ASSERT_TRUE(notice.Returned(kPatience)) << "the notice still waits after Stop";
    EXPECT_HR(VFW_E_STATE_CHANGED, notice.Result());
    EXPECT_EQ(sink_->EndOfStreams() + sink_->BeginFlushes() + sink_->EndFlushes(), 0);
    EXPECT_TRUE(sink_->Segments().empty());
}

INSTANTIATE_TEST_SUITE_P(Notices, BlockedPinNotice, testing::Values(
    Notice{"EndOfStream", [](IPin* pin) { return pin->EndOfStream(); }},
    Notice{"BeginFlush", [](IPin* pin) { return pin->BeginFlush(); }},
    Notice{"EndFlush", [](IPin* pin) { return pin->EndFlush(); }},
    Notice{"NewSegment", [](IPin* pin) { return pin->NewSegment(0, 1000000, 1.0); }}),
    testing::PrintToStringParamName());

TEST_F(BlockedPin, NoticesPassOnceTheBlockEnds) {
    Build(8, 4, true);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    BlockOutput();
    ComPtr<IPin> input = FindPin(filter_.Get(), L"In");
    Pending notice([&] { return input->EndOfStream(); });
    EXPECT_FALSE(notice.Returned(kStillWaiting));
    ASSERT_HR(S_OK, flow_->Block(0, nullptr));
    ASSERT_TRUE(notice.Returned(kPatience));
    EXPECT_HR(S_OK, notice.Result());
    EXPECT_EQ(sink_->EndOfStreams(), 1);
    EXPECT_HR(S_OK, graph_->Stop());
}

// A reconfiguration takes the output away for a moment: a flush that comes then waits for the new
// connection instead of being refused.
TEST_F(BlockedPin, AFlushBetweenTwoConnectionsWaitsForTheSecond) {
    Build(8, 4, true);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    BlockOutput();
    ComPtr<IPin> output = FindPin(filter_.Get(), L"Out");
    ComPtr<IPin> sinkPin = FindPin(sinkFilter_.Get(), L"In");
    ASSERT_HR(S_OK, sinkFilter_->Stop());
    ASSERT_HR(S_OK, output->Disconnect());
    ASSERT_HR(S_OK, sinkPin->Disconnect());
    ComPtr<IPin> input = FindPin(filter_.Get(), L"In");
    Pending flush([&] { return input->BeginFlush(); });
    EXPECT_FALSE(flush.Returned(kStillWaiting)) << "refused, or passed a blocked pin";

    ASSERT_HR(S_OK, output->Connect(sinkPin.Get(), nullptr));
    ASSERT_HR(S_OK, sinkFilter_->Run(0));
    ASSERT_HR(S_OK, flow_->Block(0, nullptr));
    ASSERT_TRUE(flush.Returned(kPatience));
    EXPECT_HR(S_OK, flush.Result());
    EXPECT_HR(S_OK, input->EndFlush());
    EXPECT_EQ(sink_->BeginFlushes(), 1);
    EXPECT_EQ(sink_->EndFlushes(), 1);
    EXPECT_HR(S_OK, source_->Deliver(Frame(1), SampleLabels{})) << "frames flow on the new connection";
    EXPECT_TRUE(GraphStopsPromptly());
}

// Pause from stopped claims the output pin before it starts streaming, so it waits for a block;
// Stop and Run must still get through, and the block's end lets Pause finish.
TEST_F(BlockedPin, PauseFromStoppedWaitsWithoutHoldingStopOut) {
    Build(8, 4, true);
    BlockOutput();
    Pending pause([this] { return filter_->Pause(); });
    EXPECT_FALSE(pause.Returned(kStillWaiting)) << "Pause started streaming past a blocked pin";
    Pending stop([this] { return filter_->Stop(); });
    ASSERT_TRUE(stop.Returned(kPatience)) << "Stop hung behind the waiting Pause";
    EXPECT_HR(S_OK, stop.Result());
    ASSERT_TRUE(pause.Returned(kPatience)) << "Pause still waits after Stop";
    EXPECT_HR(VFW_E_STATE_CHANGED, pause.Result());
    FILTER_STATE state = State_Running;
    EXPECT_HR(S_OK, filter_->GetState(0, &state));
    EXPECT_EQ(state, State_Stopped);

    Pending run([this] { return filter_->Run(0); });
    EXPECT_FALSE(run.Returned(kStillWaiting));
    ASSERT_HR(S_OK, flow_->Block(0, nullptr));
    ASSERT_TRUE(run.Returned(kPatience));
    EXPECT_HR(S_OK, run.Result());
    EXPECT_HR(S_OK, filter_->GetState(0, &state));
    EXPECT_EQ(state, State_Running);
    EXPECT_HR(S_OK, filter_->Stop());
}

TEST_F(BlockedPin, ASynchronousBlockEndsWhenCancelledOrStopped) {
    Build(8, 4, true);
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    flow_ = FindPin(filter_.Get(), L"Out").As<IPinFlowControl>(IID_IPinFlowControl);
    ASSERT_TRUE(flow_);
    // A frame held downstream keeps the pin claimed, so a synchronous block has to wait.
    sink_->HoldSamples(true);
    Pending frame([this] { return source_->Deliver(Frame(1), SampleLabels{}); });
    ASSERT_EQ(WaitForSingleObject(sink_->SampleArrived(), kPatience), WAIT_OBJECT_0);

    Pending block([this] { return flow_->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr); });
    EXPECT_FALSE(block.Returned(kStillWaiting)) << "blocked with a delivery in progress";
    EXPECT_HR(S_OK, flow_->Block(0, nullptr));
    ASSERT_TRUE(block.Returned(kPatience)) << "a cancelled block still waits";
    EXPECT_HR(E_ABORT, block.Result());

    Pending again([this] { return flow_->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr); });
    EXPECT_FALSE(again.Returned(kStillWaiting));
    Pending stop([this] { return graph_->Stop(); });
    ASSERT_TRUE(again.Returned(kPatience)) << "a block still waits after Stop";
    EXPECT_HR(VFW_E_STATE_CHANGED, again.Result());
    sink_->HoldSamples(false);
    ASSERT_TRUE(stop.Returned(kPatience));
    EXPECT_HR(S_OK, frame.Result());

    // Nothing of either block is left behind: the next run delivers.
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    EXPECT_HR(S_OK, source_->Deliver(Frame(2), SampleLabels{}));
    EXPECT_EQ(sink_->Samples().size(), 2u);
    EXPECT_HR(S_OK, graph_->Stop());
}

// Frames, notices, blocks and state changes from four threads at once, for a bounded time: no
// combination may hang, and the graph stops at the end.
TEST_F(BlockedPin, EverythingAtOnceNeverHangs) {
    Build(24, 10, true);
    flow_ = FindPin(filter_.Get(), L"Out").As<IPinFlowControl>(IID_IPinFlowControl);
    ASSERT_TRUE(flow_);
    ComPtr<IPin> input = FindPin(filter_.Get(), L"In");
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    const DWORD end = GetTickCount() + 1500;
    auto running = [end] { return static_cast<LONG>(GetTickCount() - end) < 0; };

    std::thread frames([&] {
        const std::vector<uint8_t> frame = Frame(3);
        for (int i = 0; running(); ++i) {
            source_->Deliver(frame, SampleLabels{});
            if (i % 7 == 0) input->NewSegment(0, 1000, 1.0);
        }
    });
    std::thread blocks([&] {
        EventHandle done(true, false);
        for (int i = 0; running(); ++i) {
            done.Reset();
            if (i % 2 == 0) {
                flow_->Block(AM_PIN_FLOW_CONTROL_BLOCK, done.Get());
                WaitForSingleObject(done.Get(), 5);
            } else {
                flow_->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr);
            }
            Sleep(1);
            flow_->Block(0, nullptr);
        }
    });
    std::thread states([&] {
        for (int i = 0; running(); ++i) {
            switch (i % 4) {
                case 0: filter_->Stop(); break;
                case 1: filter_->Pause(); break;
                case 2: filter_->Run(0); break;
                default: input->EndOfStream(); break;
            }
        }
    });
    std::thread reads([&] {
        LONG value = 0;
        FILTER_STATE state = State_Stopped;
        while (running()) {
            control_->get_OutWidth(&value);
            filter_->GetState(0, &state);
        }
    });
    frames.join();
    blocks.join();
    states.join();
    reads.join();
    flow_->Block(0, nullptr);
    EXPECT_TRUE(GraphStopsPromptly());
    // Nothing of it is left behind: a clean run delivers at once.
    ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
    EXPECT_HR(S_OK, source_->Deliver(Frame(4), SampleLabels{}));
    EXPECT_TRUE(GraphStopsPromptly());
}

// The three filters connected pin to pin, with no graph around them.
class NoGraph : public BlockedPin {
protected:
    void ConnectWithoutGraph() {
        MediaType type;
        MakeVideoType(type, 64, 32);
        sourceFilter_ = PushSource::Create(type.Get(), &source_);
        sinkFilter_ = RecordingSink::Create(&sink_);
        filter_ = Dll().CreateFilter();
        ASSERT_TRUE(filter_);
        input_ = FindPin(filter_.Get(), L"In");
        ASSERT_HR(S_OK, FindPin(sourceFilter_.Get(), L"Out")->Connect(input_.Get(), &type.Get()));
        ASSERT_HR(S_OK, FindPin(filter_.Get(), L"Out")->Connect(FindPin(sinkFilter_.Get(), L"In").Get(), nullptr));
    }
    void TearDown() override {
        if (input_) {
            filter_->Stop();
            EXPECT_HR(S_OK, input_->Disconnect());
            EXPECT_HR(S_FALSE, FindPin(sinkFilter_.Get(), L"In")->Disconnect()) << "the output link went with the input";
            FindPin(sourceFilter_.Get(), L"Out")->Disconnect();
        }
        input_ = nullptr;
        BlockedPin::TearDown();
    }

    ComPtr<IPin> input_;
};

// Outside a graph the output pin has no IGraphConfig and refuses to become active, after the
// engine has started: Pause fails and must stop the engine's workers again.
TEST_F(NoGraph, AFailedPauseLeavesNothingRunning) {
    ConnectWithoutGraph();
    const int before = ThreadsOfThisProcess();
    ASSERT_GT(before, 0);
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_HR(E_FAIL, filter_->Pause());
        FILTER_STATE state = State_Running;
        EXPECT_HR(S_OK, filter_->GetState(0, &state));
        EXPECT_EQ(state, State_Stopped);
        EXPECT_EQ(ThreadsOfThisProcess(), before) << "attempt " << attempt << ": workers left running";
    }
    EXPECT_HR(S_OK, filter_->Stop());
    EXPECT_EQ(ThreadsOfThisProcess(), before);
}

TEST_F(NoGraph, StopStillEndsAPauseWaitingForABlockedPin) {
    ConnectWithoutGraph();
    BlockOutput();
    Pending pause([this] { return filter_->Pause(); });
    EXPECT_FALSE(pause.Returned(kStillWaiting));
    Pending stop([this] { return filter_->Stop(); });
    ASSERT_TRUE(stop.Returned(kPatience)) << "Stop hung behind the waiting Pause";
    ASSERT_TRUE(pause.Returned(kPatience)) << "Pause still waits after Stop";
    EXPECT_HR(VFW_E_STATE_CHANGED, pause.Result());
}

}  // namespace
