// The control interface's connection properties read while another thread connects and disconnects
// the filter, in a stopped graph of Wine's: every answer is -1 or a value of a type that was
// connected. The two sources offer frames of different sizes, and task memory is filled with a
// pattern as it is freed, so a read that caught a type half replaced or already freed shows as a
// value of neither. (Without the pattern a freed format block keeps its old values: a read of it
// without the type lock went unseen.)
#include "BoundedThread.h"
#include "GraphTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

using namespace TestSupport;

namespace {

// An IMallocSpy that fills each block allocated while it is registered with 0xFE bytes as the block
// is freed. Wine allocates the size that was asked for, whatever PreAlloc answers, so the spy keeps
// the sizes in a table of its own rather than in a header in front of each block.
class TaskMemoryPoison : public Implements<ComObject, IMallocSpy> {
public:
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IMallocSpy) return Answer(static_cast<IMallocSpy*>(this), out);
        return ComObject::NonDelegatingQueryInterface(iid, out);
    }

    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T bytes) override {
        pendingBytes_ = bytes;
        return bytes;
    }
    void* STDMETHODCALLTYPE PostAlloc(void* actual) override {
        Remember(actual, pendingBytes_);
        return actual;
    }
    void* STDMETHODCALLTYPE PreFree(void* request, BOOL) override {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto block = sizes_.find(request);
        if (block != sizes_.end()) {
            std::memset(request, 0xFE, block->second);
            sizes_.erase(block);
        }
        return request;
    }
    void STDMETHODCALLTYPE PostFree(BOOL) override {}
    SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T bytes, void** newRequest, BOOL) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            sizes_.erase(request);
        }
        pendingBytes_ = bytes;
        *newRequest = request;
        return bytes;
    }
    void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL) override {
        Remember(actual, pendingBytes_);
        return actual;
    }
    void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) override { return request; }
    SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T actual, BOOL) override { return actual; }
    void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
    int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
    void STDMETHODCALLTYPE PreHeapMinimize() override {}
    void STDMETHODCALLTYPE PostHeapMinimize() override {}

private:
    void Remember(void* block, SIZE_T bytes) {
        if (block == nullptr) return;
        std::lock_guard<std::mutex> guard(mutex_);
        sizes_[block] = bytes;
    }

    std::mutex mutex_;
    std::unordered_map<void*, SIZE_T> sizes_;
    // A pre-method and its post-method run on the same thread, one pair at a time.
    static thread_local SIZE_T pendingBytes_;
};

thread_local SIZE_T TaskMemoryPoison::pendingBytes_ = 0;

// The spy registered for the life of a test, before the graph exists and until after it is gone.
class PoisonedTaskMemory {
public:
    PoisonedTaskMemory() : spy_(new TaskMemoryPoison()), registered_(CoRegisterMallocSpy(spy_.Get())) {}
    ~PoisonedTaskMemory() {
        if (SUCCEEDED(registered_)) CoRevokeMallocSpy();
    }
    HRESULT Registered() const { return registered_; }

private:
    ComPtr<TaskMemoryPoison> spy_;
    HRESULT registered_;
};

constexpr int kIterations = 2000;
constexpr DWORD kTimeLimit = 60000;  // milliseconds for all iterations; they take a few seconds

struct Source {
    LONG width;
    LONG height;
    ComPtr<IBaseFilter> filter;
    ComPtr<IPin> output;
};

using Getter = HRESULT (STDMETHODCALLTYPE IQTZUshrpMsk::*)(LONG*);

struct Property {
    const char* name;
    Getter get;
    std::set<LONG> allowed;
};

class ConnectionRace : public DllTest {
protected:
    void SetUp() override {
        ASSERT_HR(S_OK, poison_.Registered());
        filter_ = Dll().CreateFilter();
        ASSERT_TRUE(filter_);
        control_ = filter_.As<IQTZUshrpMsk>();
        ASSERT_HR(S_OK, graph_->Add(filter_.Get(), L"Unsharp mask"));
        CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer_.PutVoid());
        ASSERT_TRUE(renderer_);
        ASSERT_HR(S_OK, graph_->Add(renderer_.Get(), L"Null Renderer"));
        for (Source& source : sources_) {
            MediaType type;
            MakeVideoType(type, source.width, source.height);
            source.filter = PushSource::Create(type.Get(), nullptr);
            ASSERT_HR(S_OK, graph_->Add(source.filter.Get(), source.width == 33 ? L"Source 33" : L"Source 20"));
            source.output = FindPin(source.filter.Get(), L"Out");
        }
        input_ = FindPin(filter_.Get(), L"In");
        output_ = FindPin(filter_.Get(), L"Out");
        rendererInput_ = FindPin(renderer_.Get(), L"In");
        ASSERT_TRUE(input_ && output_ && rendererInput_);
    }
    void TearDown() override {
        graph_.reset();
        for (Source& source : sources_) {
            source.filter = nullptr;
            source.output = nullptr;
        }
        input_ = nullptr;
        output_ = nullptr;
        rendererInput_ = nullptr;
        renderer_ = nullptr;
        control_ = nullptr;
        filter_ = nullptr;
        DllTest::TearDown();
    }

    PoisonedTaskMemory poison_;  // first in, last out
    Source sources_[2] = {{33, 17, nullptr, nullptr}, {20, -12, nullptr, nullptr}};
    ComPtr<IBaseFilter> filter_;
    ComPtr<IQTZUshrpMsk> control_;
    ComPtr<IBaseFilter> renderer_;
    ComPtr<IPin> input_;
    ComPtr<IPin> output_;
    ComPtr<IPin> rendererInput_;
    std::unique_ptr<Graph> graph_ = std::make_unique<Graph>();
};

TEST_F(ConnectionRace, FormatReadsSeeOnlyTypesThatWereConnected) {
    const std::set<LONG> widths{-1, 33, 20};
    const std::set<LONG> heights{-1, 17, -12};
    const std::set<LONG> bits{-1, 24};
    const Property properties[] = {
        {"InWidth", &IQTZUshrpMsk::get_InWidth, widths},   {"InHeight", &IQTZUshrpMsk::get_InHeight, heights},
        {"InBits", &IQTZUshrpMsk::get_InBits, bits},       {"OutWidth", &IQTZUshrpMsk::get_OutWidth, widths},
        {"OutHeight", &IQTZUshrpMsk::get_OutHeight, heights}, {"OutBits", &IQTZUshrpMsk::get_OutBits, bits},
    };

    std::atomic<bool> quit{false};
    std::atomic<long> polls{0};
    std::string firstWrong;
    std::set<LONG> inWidthsSeen;
    std::set<LONG> outWidthsSeen;
    IQTZUshrpMsk* control = control_.Get();
    BoundedThread poller([&] {
        while (!quit.load()) {
            LONG values[6];
            for (int i = 0; i < 6; ++i) {
                values[i] = -12345;
                const HRESULT hr = (control->*properties[i].get)(&values[i]);
                if (firstWrong.empty() && (hr != S_OK || properties[i].allowed.count(values[i]) == 0)) {
                    firstWrong = std::string(properties[i].name) + " answered " + HResultText(hr) + " with " +
                                 std::to_string(values[i]) + " at poll " + std::to_string(polls.load());
                }
            }
            inWidthsSeen.insert(values[0]);
            outWidthsSeen.insert(values[3]);
            ++polls;
        }
    });

    // A failed assertion below must still end the poller.
    struct EndPolling {
        std::atomic<bool>& quit;
        ~EndPolling() { quit = true; }
    } endPolling{quit};

    IGraphBuilder* graph = graph_->Builder();
    const DWORD start = GetTickCount();
    int done = 0;
    for (; done < kIterations && GetTickCount() - start < kTimeLimit; ++done) {
        const Source& source = sources_[done % 2];
        ASSERT_HR(S_OK, graph->ConnectDirect(source.output.Get(), input_.Get(), nullptr)) << "iteration " << done;
        ASSERT_HR(S_OK, graph->ConnectDirect(output_.Get(), rendererInput_.Get(), nullptr)) << "iteration " << done;
        if (done % 3 == 0) {
            ASSERT_HR(S_OK, graph->Disconnect(output_.Get()));
            ASSERT_HR(S_OK, graph->Disconnect(rendererInput_.Get()));
        }
        // Disconnecting the input takes the output connection with it, at both ends.
        ASSERT_HR(S_OK, graph->Disconnect(input_.Get()));
        ASSERT_HR(S_OK, graph->Disconnect(source.output.Get()));
        ComPtr<IPin> peer;
        ASSERT_HR(VFW_E_NOT_CONNECTED, rendererInput_->ConnectedTo(peer.Put())) << "iteration " << done;
    }
    quit = true;
    poller.Finish("the polling thread", 10000);

    EXPECT_EQ(done, kIterations) << "only " << done << " iterations within " << kTimeLimit << " ms";
    EXPECT_EQ(firstWrong, "");
    EXPECT_GT(polls.load(), 0);
    // Both sizes were read while connected, so the reads did overlap the changes.
    EXPECT_EQ(inWidthsSeen.count(33) + inWidthsSeen.count(20), 2u);
    EXPECT_EQ(outWidthsSeen.count(33) + outWidthsSeen.count(20), 2u);
    LONG width = 0;
    EXPECT_HR(S_OK, control_->get_InWidth(&width));
    EXPECT_EQ(width, -1);
}

}  // namespace
