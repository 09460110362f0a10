// Our output pin reconnected while Wine's graph runs: IGraphConfig::Reconfigure with a callback that
// blocks the pin and moves it between two Sample Grabber -> Null Renderer chains.
//
// What Wine's filters accept (found by trying): the Sample Grabber's input refuses Disconnect and a
// new connection unless the grabber is stopped (VFW_E_NOT_STOPPED; through our Connect, which tries
// every type, a refused connection shows as VFW_E_NO_ACCEPTABLE_TYPES), and so does the Null
// Renderer's input for a new connection. A grabber's output stays connected to its renderer while
// the grabber's input is disconnected and connected again, so a swap stops only the grabber and then
// runs it again with Run(0): the graph has no clock, so no start time is needed (its
// IGraphConfig::GetStartTime answers E_NOTIMPL). Reconfigure calls back on the calling thread and
// puts no filter back into the running state. The graph's Run completes asynchronously, once its
// renderers have a sample, and runs the filters then: a grabber stopped by hand before that was
// found running again, so filters are stopped by hand only once IMediaControl::GetState reports
// the graph running.
#include "BoundedThread.h"
#include "StreamingGraph.h"

#include <atomic>
#include <functional>
#include <set>

using namespace TestSupport;

namespace {

// Records each sample that passes a grabber and, on request, keeps one waiting inside the grabber
// (so inside our filter's delivery) until released.
class HoldingCallback : public Implements<ComObject, ISampleGrabberCB> {
public:
    static ComPtr<HoldingCallback> Create() { return ComPtr<HoldingCallback>(new HoldingCallback()); }

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_ISampleGrabberCB) return Answer(static_cast<ISampleGrabberCB*>(this), out);
        return ComObject::NonDelegatingQueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
        ReceivedSample seen = Record(sample);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            samples_.push_back(std::move(seen));
        }
        if (holding_.load()) {
            arrived_.Set();
            WaitForSingleObject(released_.Get(), kPatience);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }

    void Hold(bool hold) {
        if (hold) {
            arrived_.Reset();
            released_.Reset();
            holding_ = true;
        } else {
            holding_ = false;
            released_.Set();
        }
    }
    HANDLE HeldSampleArrived() const { return arrived_.Get(); }
    std::vector<ReceivedSample> Samples() {
        std::lock_guard<std::mutex> guard(mutex_);
        return samples_;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> guard(mutex_);
        return samples_.size();
    }

private:
    HoldingCallback() = default;
    std::mutex mutex_;
    std::vector<ReceivedSample> samples_;
    std::atomic<bool> holding_{false};
    EventHandle arrived_{false, false};
    EventHandle released_{true, true};
};

// Runs the function that the context points to: the test's reconfiguration step.
class ReconfigureCallback : public Implements<ComObject, IGraphConfigCallback> {
public:
    using Step = std::function<HRESULT()>;
    static ComPtr<ReconfigureCallback> Create() { return ComPtr<ReconfigureCallback>(new ReconfigureCallback()); }

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IGraphConfigCallback) return Answer(static_cast<IGraphConfigCallback*>(this), out);
        return ComObject::NonDelegatingQueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE Reconfigure(PVOID context, DWORD) override {
        ++calls_;
        return (*static_cast<Step*>(context))();
    }
    int Calls() const { return calls_.load(); }

private:
    ReconfigureCallback() = default;
    std::atomic<int> calls_{0};
};

struct GrabberChain {
    ComPtr<IBaseFilter> grabber;
    ComPtr<IBaseFilter> renderer;
    ComPtr<HoldingCallback> callback;
    ComPtr<IPin> input;
    ComPtr<IPin> output;
    ComPtr<IPin> rendererInput;
};

HRESULT Failed(HRESULT hr, const char* step) {
    ADD_FAILURE() << step << ": " << HResultText(hr);
    return hr;
}

// Runs its function when the scope ends, however it ends.
class OnExit {
public:
    explicit OnExit(std::function<void()> action) : action_(std::move(action)) {}
    ~OnExit() { action_(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    std::function<void()> action_;
};

constexpr LONG kWidth = 21;  // rows of 63 bytes, padded to 64
constexpr LONG kHeight = 9;
constexpr REFERENCE_TIME kFrameTime = 400000;
constexpr std::size_t kPictures = 7;

class ReconfigureWhileRunning : public StreamingGraph {
protected:
    void BuildGraph() {
        ASSERT_NO_FATAL_FAILURE(BuildSourceAndFilter(kWidth, kHeight));
        output_ = FindPin(filter_.Get(), L"Out");
        input_ = FindPin(filter_.Get(), L"In");
        flow_ = output_.As<IPinFlowControl>(IID_IPinFlowControl);
        ASSERT_TRUE(flow_);
        ASSERT_HR(S_OK, graph_->Builder()->QueryInterface(IID_IGraphConfig, config_.PutVoid()));
        reconfigure_ = ReconfigureCallback::Create();
        for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(AddChain(chains_[i], i == 0 ? L"A" : L"B"));

        ComPtr<IEnumMediaTypes> types;
        ASSERT_HR(S_OK, output_->EnumMediaTypes(types.Put()));
        AM_MEDIA_TYPE* first = nullptr;
        ASSERT_HR(S_OK, types->Next(1, &first, nullptr));
        offered_.Set(*first);
        DeleteMediaType(first);

        // A is connected now; B joins its renderer on its first use: a renderer connected to a
        // grabber without input never gets the sample that completes the graph's run (tried: the
        // first frame then waits forever).
        ASSERT_HR(S_OK, graph_->Builder()->ConnectDirect(output_.Get(), chains_[0].input.Get(), &offered_.Get()));
        ASSERT_HR(S_OK, graph_->Builder()->ConnectDirect(chains_[0].output.Get(), chains_[0].rendererInput.Get(),
                                                          nullptr));
        current_ = 0;

        SetSettings(3, 180, 2);
        for (std::size_t i = 0; i < kPictures; ++i) {
            pictures_.push_back(Frame(static_cast<uint32_t>(i + 1)));
            expected_.push_back(IndependentSharpen(pictures_.back(), kWidth, kHeight, Stride(kWidth), 3, 180, 2));
        }
    }

    void AddChain(GrabberChain& chain, const wchar_t* name) {
        CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, chain.grabber.PutVoid());
        CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, chain.renderer.PutVoid());
        ASSERT_TRUE(chain.grabber && chain.renderer);
        chain.callback = HoldingCallback::Create();
        ComPtr<ISampleGrabber> control = chain.grabber.As<ISampleGrabber>();
        AM_MEDIA_TYPE wanted{};
        wanted.majortype = MEDIATYPE_Video;
        wanted.subtype = MEDIASUBTYPE_RGB24;
        ASSERT_HR(S_OK, control->SetMediaType(&wanted));
        control->SetBufferSamples(FALSE);
        control->SetOneShot(FALSE);
        ASSERT_HR(S_OK, control->SetCallback(chain.callback.Get(), 0));
        ASSERT_HR(S_OK, graph_->Add(chain.grabber.Get(), (std::wstring(L"Grabber ") + name).c_str()));
        ASSERT_HR(S_OK, graph_->Add(chain.renderer.Get(), (std::wstring(L"Renderer ") + name).c_str()));
        chain.input = FindPin(chain.grabber.Get(), L"In");
        chain.output = FindPin(chain.grabber.Get(), L"Out");
        chain.rendererInput = FindPin(chain.renderer.Get(), L"In");
        ASSERT_TRUE(chain.input && chain.output && chain.rendererInput);
    }

    void TearDown() override {
        if (flow_) flow_->Block(0, nullptr);
        for (GrabberChain& chain : chains_) {
            if (chain.callback) chain.callback->Hold(false);
        }
        flow_ = nullptr;
        output_ = nullptr;
        input_ = nullptr;
        config_ = nullptr;
        StreamingGraph::TearDown();
        for (GrabberChain& chain : chains_) chain = GrabberChain{};
        reconfigure_ = nullptr;
    }

    // Runs the graph and waits until every filter runs: until then the graph may still start
    // filters that a test has stopped.
    void RunAndSettle() {
        ASSERT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
        ASSERT_HR(S_OK, DeliverFrame(0));
        OAFilterState state = State_Stopped;
        ASSERT_HR(S_OK, graph_->Control()->GetState(kPatience, &state));
        ASSERT_EQ(state, State_Running);
        next_ = 1;
    }

    HRESULT DeliverFrame(uint32_t index) {
        SampleLabels labels;
        labels.start = index * kFrameTime;
        labels.stop = labels.start + kFrameTime;
        return source_->Deliver(pictures_[index % kPictures], labels);
    }

    // Moves our output from the chain in use to the other one. Our pin must be blocked.
    HRESULT Swap() {
        GrabberChain& from = chains_[current_];
        GrabberChain& to = chains_[1 - current_];
        IGraphBuilder* graph = graph_->Builder();
        HRESULT hr = from.grabber->Stop();
        if (FAILED(hr)) return Failed(hr, "stopping the grabber in use");
        hr = graph->Disconnect(output_.Get());
        if (FAILED(hr)) return Failed(hr, "disconnecting our blocked output");
        hr = graph->Disconnect(from.input.Get());
        if (FAILED(hr)) return Failed(hr, "disconnecting the old grabber");
        hr = to.grabber->Stop();
        if (FAILED(hr)) return Failed(hr, "stopping the new grabber");
        hr = graph->ConnectDirect(output_.Get(), to.input.Get(), &offered_.Get());
        if (FAILED(hr)) return Failed(hr, "connecting our blocked output to the new grabber");
        ComPtr<IPin> downstream;
        if (to.output->ConnectedTo(downstream.Put()) != S_OK) {
            hr = to.renderer->Stop();
            if (SUCCEEDED(hr)) hr = graph->ConnectDirect(to.output.Get(), to.rendererInput.Get(), nullptr);
            if (SUCCEEDED(hr)) hr = to.renderer->Run(0);
            if (FAILED(hr)) return Failed(hr, "joining the new grabber to its renderer");
        }
        hr = to.grabber->Run(0);
        if (FAILED(hr)) return Failed(hr, "running the new grabber");
        current_ = 1 - current_;
        ++swaps_;
        return S_OK;
    }

    HRESULT Reconfigure(ReconfigureCallback::Step step) {
        return config_->Reconfigure(reconfigure_.Get(), &step, 0, nullptr);
    }

    std::size_t Arrivals() { return chains_[0].callback->Count() + chains_[1].callback->Count(); }

    // Every frame that arrived, at either grabber, is the sharpened frame its time names, and no
    // frame arrived twice. Returns how many arrived.
    std::size_t CheckArrivals() {
        std::set<REFERENCE_TIME> seen;
        std::size_t count = 0;
        for (GrabberChain& chain : chains_) {
            for (const ReceivedSample& sample : chain.callback->Samples()) {
                ++count;
                EXPECT_HR(S_OK, sample.timeResult);
                const auto index = static_cast<std::size_t>(sample.start / kFrameTime);
                EXPECT_TRUE(seen.insert(sample.start).second) << "frame " << index << " arrived twice";
                EXPECT_TRUE(SamePixels(expected_[index % kPictures], sample.bytes, kWidth, kHeight))
                    << "frame " << index;
            }
        }
        return count;
    }

    ComPtr<IPin> output_;
    ComPtr<IPin> input_;
    ComPtr<IPinFlowControl> flow_;
    ComPtr<IGraphConfig> config_;
    ComPtr<ReconfigureCallback> reconfigure_;
    GrabberChain chains_[2];
    int current_ = 0;
    int swaps_ = 0;
    uint32_t next_ = 0;
    MediaType offered_;
    std::vector<std::vector<uint8_t>> pictures_;
    std::vector<std::vector<uint8_t>> expected_;
};

TEST_F(ReconfigureWhileRunning, SwapsGrabbersHundredsOfTimesWhileRunning) {
    ASSERT_NO_FATAL_FAILURE(BuildGraph());
    ASSERT_NO_FATAL_FAILURE(RunAndSettle());
    constexpr int kSwaps = 300;
    int rounds = 0;
    while (swaps_ < kSwaps) {
        // One, two or three swaps while blocked; frames only between rounds.
        const int swapsNow = rounds % 3 + 1;
        ++rounds;
        ASSERT_HR(S_OK, Reconfigure([&] {
            HRESULT hr = flow_->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr);
            if (FAILED(hr)) return Failed(hr, "blocking");
            for (int i = 0; i < swapsNow && SUCCEEDED(hr); ++i) hr = Swap();
            const HRESULT unblocked = flow_->Block(0, nullptr);
            return FAILED(hr) ? hr : unblocked;
        }));
        GrabberChain& now = chains_[current_];
        GrabberChain& other = chains_[1 - current_];
        const std::size_t before = now.callback->Count();
        const std::size_t otherBefore = other.callback->Count();
        for (int i = 0; i < 2; ++i) ASSERT_HR(S_OK, DeliverFrame(next_++)) << "after swap " << swaps_;
        ASSERT_EQ(now.callback->Count(), before + 2) << "frames resume at the new grabber after swap " << swaps_;
        ASSERT_EQ(other.callback->Count(), otherBefore);
    }
    EXPECT_EQ(reconfigure_->Calls(), rounds);
    EXPECT_EQ(CheckArrivals(), next_);

    std::atomic<HRESULT> stopped{E_PENDING};
    BoundedThread stopper([&] { stopped = graph_->Stop(); });
    stopper.Finish("the graph's Stop", kPatience);
    EXPECT_HR(S_OK, stopped.load());
}

TEST_F(ReconfigureWhileRunning, SwapsWhileAnotherThreadDelivers) {
    ASSERT_NO_FATAL_FAILURE(BuildGraph());
    ASSERT_NO_FATAL_FAILURE(RunAndSettle());

    std::atomic<bool> quit{false};
    std::atomic<uint32_t> delivered{0};
    HRESULT last = S_OK;
    BoundedThread streaming([&] {
        for (uint32_t index = next_; !quit.load(); ++index) {
            last = DeliverFrame(index);
            if (last != S_OK) break;
            delivered = index + 1 - next_;
            Sleep(1);
        }
    });
    // A failed assertion must not leave the streaming thread waiting on a blocked pin or a held frame.
    OnExit release([&] {
        quit = true;
        flow_->Block(0, nullptr);
        for (GrabberChain& chain : chains_) chain.callback->Hold(false);
    });

    EventHandle blocked(true, false);
    constexpr int kSwaps = 200;
    int round = 0;
    while (swaps_ < kSwaps && !streaming.Done()) {
        const int thisRound = round++;
        ASSERT_HR(S_OK, Reconfigure([&]() -> HRESULT {
            HRESULT hr = S_OK;
            if (thisRound % 10 == 0) {
                // A frame held inside the grabber, so inside our delivery: the block must wait.
                HoldingCallback& held = *chains_[current_].callback.Get();
                held.Hold(true);
                if (WaitForSingleObject(held.HeldSampleArrived(), kPatience) != WAIT_OBJECT_0) {
                    return Failed(E_FAIL, "waiting for a frame to hold");
                }
                blocked.Reset();
                hr = flow_->Block(AM_PIN_FLOW_CONTROL_BLOCK, blocked.Get());
                if (FAILED(hr)) return Failed(hr, "blocking with an event");
                EXPECT_EQ(WaitForSingleObject(blocked.Get(), 50), static_cast<DWORD>(WAIT_TIMEOUT))
                    << "blocked with a frame in flight";
                held.Hold(false);
                if (WaitForSingleObject(blocked.Get(), kPatience) != WAIT_OBJECT_0) {
                    return Failed(E_FAIL, "waiting for the block after the frame");
                }
            } else {
                hr = flow_->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr);
                if (FAILED(hr)) return Failed(hr, "blocking");
            }
            hr = Swap();
            if (SUCCEEDED(hr) && thisRound % 3 == 0) hr = Swap();
            const HRESULT unblocked = flow_->Block(0, nullptr);
            return FAILED(hr) ? hr : unblocked;
        })) << "round " << thisRound;
        // Frames resume before the next round.
        const uint32_t before = delivered.load();
        const DWORD start = GetTickCount();
        while (delivered.load() < before + 2 && !streaming.Done() && GetTickCount() - start < kPatience) Sleep(1);
        ASSERT_GE(delivered.load(), before + 2)
            << "frames stopped after round " << thisRound << (streaming.Done() ? ": " + HResultText(last) : "");
    }
    EXPECT_GE(swaps_, kSwaps);

    // Blocked with the streaming thread waiting on the pin: the graph's Stop must release it.
    blocked.Reset();
    ASSERT_HR(S_OK, flow_->Block(AM_PIN_FLOW_CONTROL_BLOCK, blocked.Get()));
    ASSERT_EQ(WaitForSingleObject(blocked.Get(), kPatience), WAIT_OBJECT_0);
    // Counted where they arrive, inside the claim: the source's count may still lag by one.
    const std::size_t whileBlocked = Arrivals();
    Sleep(100);
    EXPECT_EQ(Arrivals(), whileBlocked) << "a frame passed the blocked pin";
    EXPECT_FALSE(streaming.Done());
    std::atomic<HRESULT> stopped{E_PENDING};
    BoundedThread stopper([&] { stopped = graph_->Stop(); });
    stopper.Finish("the graph's Stop with a frame waiting on the blocked pin", kPatience);
    EXPECT_HR(S_OK, stopped.load());
    quit = true;
    streaming.Finish("the streaming thread", kPatience);
    EXPECT_HR(VFW_E_STATE_CHANGED, last) << "the frame that waited on the blocked pin";
    EXPECT_HR(S_OK, flow_->Block(0, nullptr));

    // Every frame the source was told had gone downstream arrived once, exactly.
    EXPECT_EQ(CheckArrivals(), next_ + delivered.load());
}

TEST_F(ReconfigureWhileRunning, AFrameArrivingBetweenTwoConnectionsWaitsForTheSecond) {
    ASSERT_NO_FATAL_FAILURE(BuildGraph());
    ASSERT_NO_FATAL_FAILURE(RunAndSettle());
    GrabberChain& a = chains_[0];
    ASSERT_HR(S_OK, Reconfigure([&]() -> HRESULT {
        HRESULT hr = flow_->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr);
        if (SUCCEEDED(hr)) hr = a.grabber->Stop();
        if (SUCCEEDED(hr)) hr = graph_->Builder()->Disconnect(output_.Get());
        if (SUCCEEDED(hr)) hr = graph_->Builder()->Disconnect(a.input.Get());
        return FAILED(hr) ? Failed(hr, "taking the output away") : S_OK;
    }));
    std::atomic<HRESULT> delivered{E_PENDING};
    const uint32_t index = next_++;
    BoundedThread streaming([&] { delivered = DeliverFrame(index); });
    OnExit release([&] { flow_->Block(0, nullptr); });
    Sleep(100);
    EXPECT_HR(E_PENDING, delivered.load()) << "the frame waits for the blocked output";
    ASSERT_HR(S_OK, Reconfigure([&]() -> HRESULT {
        HRESULT hr = graph_->Builder()->ConnectDirect(output_.Get(), a.input.Get(), &offered_.Get());
        if (SUCCEEDED(hr)) hr = a.grabber->Run(0);
        if (FAILED(hr)) return Failed(hr, "connecting the output again");
        return flow_->Block(0, nullptr);
    }));
    streaming.Finish("the frame's delivery", kPatience);
    EXPECT_HR(S_OK, delivered.load());
    EXPECT_EQ(CheckArrivals(), next_);
}

TEST_F(ReconfigureWhileRunning, PinsRefuseToDisconnectWhileRunningUnlessTheOutputIsBlocked) {
    ASSERT_NO_FATAL_FAILURE(BuildGraph());
    ASSERT_NO_FATAL_FAILURE(RunAndSettle());
    EXPECT_HR(VFW_E_NOT_STOPPED, output_->Disconnect());
    EXPECT_HR(VFW_E_NOT_STOPPED, input_->Disconnect());
    ASSERT_HR(S_OK, DeliverFrame(next_++)) << "still connected";

    ASSERT_HR(S_OK, flow_->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
    EXPECT_HR(VFW_E_NOT_STOPPED, input_->Disconnect()) << "a blocked output does not free the input";
    ASSERT_HR(S_OK, flow_->Block(0, nullptr));
    EXPECT_HR(VFW_E_NOT_STOPPED, output_->Disconnect()) << "unblocked again";
    ASSERT_HR(S_OK, DeliverFrame(next_++));
    EXPECT_EQ(chains_[0].callback->Count(), 3u);
    EXPECT_EQ(CheckArrivals(), next_);
}

}  // namespace
