// The settings program's window in a real X server: the frames that leave the filter on their way
// to the renderer, the hosted settings page driven as a user drives it, and the machine's stored
// settings in both registry views before and after.
#include "FilterSettings.h"
#include "IndependentUnsharpMask.h"
#include "PageResources.h"
#include "RawFrames.h"
#include "Resources.h"
#include "SettingsWindow.h"
#include "TestPaths.h"
#include "TestPicture.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace {

// These must match the clip on disk, since raw frames carry no header. Times are in units of 100
// ns, so a frame lasts 0.1 s and the 20 frames last 2 s.
constexpr int kWidth = 96;
constexpr int kHeight = 64;
constexpr int kFrames = 20;
constexpr REFERENCE_TIME kFrameTime = 1000000;

// Wine maps drive Z: to the root of the Unix file system. The path is widened byte by byte, so the
// media folder's name must be plain ASCII.
std::wstring MediaPath(const char* name) {
    const std::string unixPath = std::string(SETTINGS_MEDIA) + "/" + name;
    return L"Z:" + std::wstring(unixPath.begin(), unixPath.end());
}

// The clip's frames as the renderer gets them.
const std::vector<std::vector<uint8_t>>& SourceFrames() {
    // Read once and kept for the whole program, so references to single frames stay valid.
    static const std::vector<std::vector<uint8_t>> frames =
        TestSupport::RawFramesBottomUp(std::string(SETTINGS_MEDIA) + "/clip.bgr24", kWidth, kHeight, kFrames);
    return frames;
}

// Gives the bytes the renderer should receive, computed from the source frame and not taken from
// the filter. A Default flag overrides the stored number with radius 1 or threshold 0. Flags are
// tested against zero because an on flag may be -1 or 1.
std::vector<uint8_t> Sharpened(int frame, const SettingValues& s) {
    const auto at = [&](Setting setting) { return s[static_cast<std::size_t>(setting)]; };
    const int radius = at(Setting::UseDefaultRadius) != 0 ? 1 : at(Setting::Radius);
    const int threshold = at(Setting::UseDefaultThreshold) != 0 ? 0 : at(Setting::Threshold);
    // With the effect off the frame must come through untouched, whatever the other settings say.
    if (at(Setting::Enabled) == 0) return SourceFrames()[static_cast<std::size_t>(frame)];
    return TestSupport::IndependentSharpen(SourceFrames()[static_cast<std::size_t>(frame)], kWidth, kHeight,
                                           TestSupport::PaddedStride(kWidth), radius, at(Setting::Amount),
                                           threshold);
}

// Sent and not posted: the page has handled the click when this returns.
void Click(HWND button) {
    SendMessageW(button, BM_CLICK, 0, 0);
}

// Every frame the Sample Grabber before the renderer passes on. (The tests' GrabberCallback comes
// with com_test_support, which gives its programs a private machine key; these need the real one.)
class FrameTap : public Implements<ComObject, ISampleGrabberCB> {
public:
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_ISampleGrabberCB) return Answer(static_cast<ISampleGrabberCB*>(this), out);
        return ComObject::NonDelegatingQueryInterface(iid, out);
    }
    // Called on the graph's streaming thread while the test reads on its own, hence the mutex. The
    // bytes are copied because the sample's buffer goes back to its allocator and is filled again.
    // A sample without a pointer is skipped and still answered with S_OK, so that the stream runs
    // on.
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
        BYTE* data = nullptr;
        if (FAILED(sample->GetPointer(&data))) return S_OK;
        std::lock_guard<std::mutex> hold(mutex_);
        frames_.emplace_back(data, data + sample->GetActualDataLength());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, LONG) override { return S_OK; }

    std::size_t Count() {
        std::lock_guard<std::mutex> hold(mutex_);
        return frames_.size();
    }
    // Copies the frames from index `first` on. A `first` beyond the end is cut to the size and
    // gives an empty list: with five frames, Since(3) returns two and Since(9) none.
    std::vector<std::vector<uint8_t>> Since(std::size_t first) {
        std::lock_guard<std::mutex> hold(mutex_);
        return {frames_.begin() + static_cast<std::ptrdiff_t>(std::min(first, frames_.size())), frames_.end()};
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> frames_;
};

// Which of the clip's frames, sharpened with `settings`, `bytes` is; -1 when none.
int WhichFrame(const std::vector<uint8_t>& bytes, const SettingValues& settings) {
    // Computed once per settings: the loops compare many frames with all of them.
    static std::map<SettingValues, std::vector<std::vector<uint8_t>>> expected;
    // Looking up new settings creates an empty list, which is the sign that the frames still have
    // to be computed.
    auto& frames = expected[settings];
    if (frames.empty()) {
        for (int f = 0; f < kFrames; ++f) frames.push_back(Sharpened(f, settings));
    }
    // Length and every byte must agree. If two frames of the clip were equal, the lower number
    // would be returned.
    for (int f = 0; f < kFrames; ++f) {
        if (frames[static_cast<std::size_t>(f)] == bytes) return f;
    }
    return -1;
}

// One registry view of the settings key: every value with its type and bytes.
using KeyContents = std::map<std::wstring, std::pair<DWORD, std::vector<BYTE>>>;
// `view` is one of the WOW64 flags, or 0 for this process's own view. A key that does not exist
// gives the same empty map as a key without values.
KeyContents ReadKey(REGSAM view) {
    KeyContents contents;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStoredSettingsKey, 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
        return contents;
    }
    for (DWORD i = 0;; ++i) {
        // Name length and data size are both input and output of RegEnumValueW, so they are set
        // afresh on each pass. Any failure ends the loop, not just the end of the list: the values
        // compared must fit into 64 bytes and their names into 255 characters.
        wchar_t name[256];
        DWORD nameLength = 256;
        BYTE data[64];
        DWORD size = sizeof data;
        DWORD type = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        contents[std::wstring(name, nameLength)] = {type, std::vector<BYTE>(data, data + size)};
    }
    RegCloseKey(key);
    return contents;
}

// Replaces who may use the key in one view, creating the key if needed. Only the rights to read
// and change the security are requested; an owner keeps these even under a read-only list, which
// is how TearDown can lift the restriction that ReadOnlyKey sets.
LSTATUS SetKeySecurity(REGSAM view, const wchar_t* sddl) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kStoredSettingsKey, 0, nullptr, 0,
                                     READ_CONTROL | WRITE_DAC | view, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The conversion allocates the descriptor, which LocalFree releases once the key has taken it
    // over.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
        status = static_cast<LSTATUS>(GetLastError());
    } else {
        status = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
        LocalFree(descriptor);
    }
    RegCloseKey(key);
    return status;
}

// The values a user has stored before the window opens: none of them a default.
const SettingValues kStored = {180, 3, 2, -1, 0, 0};

void WriteStored(const SettingValues& values) {
    ASSERT_EQ(ERROR_SUCCESS, SaveDefaults(values));
}

// Answers the next message box of this process: records its text and presses `button`.
class BoxAnswer {
public:
    explicit BoxAnswer(int button, int boxes = 1) : button_(button) {
        // A message box runs its own message loop on the test's thread and returns when it is
        // answered, so the answer has to come from another thread. The object must therefore be
        // made before the call that opens the box.
        thread_ = std::thread([this, boxes, process = GetCurrentProcessId()] {
            for (int answered = 0; answered < boxes;) {
                // Each box gets its own 20 seconds. If none appears the thread ends, and the test
                // sees too few texts instead of hanging here.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                HWND box = nullptr;
                while (box == nullptr && !stop_ && std::chrono::steady_clock::now() < deadline) {
                    box = FindBox(process);
                    if (box == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                if (box == nullptr) return;
                wchar_t text[2048] = {};
                // The text is read before the button is pressed, because the box is gone
                // afterwards.
                GetDlgItemTextW(box, 0xFFFF, text, 2048);
                {
                    std::lock_guard<std::mutex> hold(mutex_);
                    texts_.emplace_back(text);
                }
                // The first box gets the answer asked for; any after it is acknowledged.
                const int pressed = answered++ == 0 ? button_ : IDOK;
                PostMessageW(box, WM_COMMAND, MAKEWPARAM(pressed, BN_CLICKED), 0);
                // Waits until the answered box is gone; the next round could otherwise find it
                // again, record its text twice and count it as the second box.
                while (IsWindow(box) && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        });
    }
    // stop_ ends the wait for a box that never came, so the join takes moments and not the full 20
    // seconds.
    ~BoxAnswer() {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::wstring> Texts() {
        std::lock_guard<std::mutex> hold(mutex_);
        return texts_;
    }

private:
    struct Search {
        DWORD process;
        HWND found;
    };
    // Looks for a visible window of this process with the class Windows gives to dialogs, message
    // boxes included. Returning FALSE ends the enumeration at the first match. EnumWindows visits
    // top-level windows, so the hosted page, a dialog too but a child window, is not mistaken for
    // a box.
    static BOOL CALLBACK Visit(HWND window, LPARAM data) {
        auto* search = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[16] = {};
        GetClassNameW(window, name, 16);
        if (owner == search->process && std::wstring(name) == L"#32770" && IsWindowVisible(window)) {
            search->found = window;
            return FALSE;
        }
        return TRUE;
    }
    static HWND FindBox(DWORD process) {
        Search search{process, nullptr};
        EnumWindows(&BoxAnswer::Visit, reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    int button_;
    // Atomic because the test's thread sets it while the answering thread polls it.
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::wstring> texts_;
    std::thread thread_;
};

// Each test opens the real window on a known set of stored settings, acts on its controls and
// compares the frames that pass tap_. The machine's own settings are saved before and put back
// afterwards. Nothing moves by itself: window and graph need their messages handled, which Pump
// and the helpers built on it do.
class SettingsWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The windows and the page live on this thread, so it is made a single-threaded apartment
        // before anything else uses COM.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_EQ(static_cast<std::size_t>(kFrames), SourceFrames().size()) << "the clip from the media script";
    }

    void SetUp() override {
        // Both views are captured before WriteStored overwrites them; in the other order TearDown
        // would restore the test's values.
        before32_ = std::make_unique<StoredSettings>(KEY_WOW64_32KEY);
        before64_ = std::make_unique<StoredSettings>(KEY_WOW64_64KEY);
        WriteStored(kStored);
        // Held here too, so that the DLL stays loaded after the window lets it go, to be asked.
        dll_ = LoadLibraryW((TestSupport::ProgramFolder() / L"QTZUsMsk.dll").wstring().c_str());
        ASSERT_NE(nullptr, dll_);
    }

    void TearDown() override {
        // The window goes first because it holds the page and the filter. The short Pump lets
        // messages still in the queue be handled before the DLL is asked.
        window_.reset();
        Pump(50);
        using CanUnload = HRESULT(STDAPICALLTYPE*)();
        const auto canUnload =
            reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(dll_, "DllCanUnloadNow")));
        ASSERT_NE(nullptr, canUnload);
        // S_OK means that no object or lock of the DLL is left, so a reference leaked by the
        // window shows up here in whichever test caused it.
        EXPECT_EQ(S_OK, canUnload()) << "every object of the DLL released";
        FreeLibrary(dll_);
        // Full access has to come back before the restore, since ReadOnlyKey leaves keys that
        // nobody may write. For the other tests this changes nothing they depend on.
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) SetKeySecurity(view, L"D:P(A;OICI;KA;;;WD)");
        before64_->Restore();
        before32_->Restore();
    }

    // Opens the window on `file` (empty: the test picture) and waits for its first frame.
    void Open(const std::wstring& file) {
        tap_ = ComPtr<FrameTap>(new FrameTap());
        window_ = std::make_unique<SettingsWindow>();
        SettingsWindowOptions options;
        options.file = file;
        options.tap = tap_.Get();
        options.quitOnClose = false;
        // Opening paused makes frame 0 the known starting point: a step to the right then gives
        // frame 1, and so on.
        options.play = false;
        options.saveProgram = (TestSupport::ProgramFolder() / L"zolt-settings.exe").wstring();
        std::wstring error;
        ASSERT_TRUE(window_->Create(options, SW_SHOWNORMAL, error)) << std::string(error.begin(), error.end());
        // Waiting here means that a frame counted later belongs to the test's own action and not
        // to the opening.
        ASSERT_TRUE(WaitForFrames(1)) << "the paused graph shows its first frame";
    }

    // Runs the window's messages for a while, as the program's loop does.
    static void Pump(int milliseconds, SettingsWindow* window = nullptr) {
        // The loop runs at least once, so even a very short time handles what is already queued.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        do {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                // The window sees each message before it is dispatched, as shortcut keys and Tab
                // need. A message it takes must not be dispatched as well.
                if (window != nullptr && window->PreTranslate(&message)) continue;
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < end);
    }

    // `count` is the total since Open, not the number of new frames. The wait pumps messages
    // instead of sleeping, and the total is checked once more at the end so that a frame from the
    // last round still counts.
    bool WaitForFrames(std::size_t count, int milliseconds = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (tap_->Count() < count && std::chrono::steady_clock::now() < end) Pump(10, window_.get());
        return tap_->Count() >= count;
    }

    // The frame the renderer got last after `action`, once the frames have settled.
    std::vector<uint8_t> FrameAfter(const std::function<void()>& action) {
        // Counted before the action, so a frame that arrives while it runs is included. One action
        // can deliver more than one frame, so after the first a further 100 ms pass and the last
        // is taken. If none came the result is empty, which WhichFrame reports as -1.
        const std::size_t before = tap_->Count();
        action();
        WaitForFrames(before + 1, 5000);
        Pump(100, window_.get());
        const auto seen = tap_->Since(before);
        return seen.empty() ? std::vector<uint8_t>{} : seen.back();
    }

    SettingValues Current() const {
        // Reads through the object the pages use, so the result is what the user has set, even
        // while the original picture is shown.
        SettingValues values{};
        EXPECT_EQ(S_OK, ReadSettings(View().Get(), values));
        return values;
    }
    // What the pages see and change: the window hands this object to every page.
    ComPtr<IQTZUshrpMsk> View() const { return window_->PagesObject(); }
    HWND PageControl(int id) const { return GetDlgItem(window_->PageDialog(), id); }

    // As a drag does: the new position, then the scroll notification to the page.
    void Slide(int id, LONG position) {
        HWND slider = PageControl(id);
        // TBM_SETPOS moves the thumb without telling the parent, so the scroll messages a mouse
        // would cause are sent by hand.
        SendMessageW(slider, TBM_SETPOS, TRUE, position);
        SendMessageW(window_->PageDialog(), WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, position),
                     reinterpret_cast<LPARAM>(slider));
        SendMessageW(window_->PageDialog(), WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(slider));
    }

    void PressKey(WPARAM key) {
        // The focus moves to the main window first; with a slider focused, an arrow key would move
        // that slider and not step the picture.
        SetFocus(window_->Handle());
        // Posted and not sent, because PreTranslate sees only messages that come out of the queue.
        // Pump then delivers both before this returns.
        PostMessageW(window_->Handle(), WM_KEYDOWN, key, 1);
        PostMessageW(window_->Handle(), WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
        Pump(50, window_.get());
    }

    std::unique_ptr<StoredSettings> before32_, before64_;
    std::unique_ptr<SettingsWindow> window_;
    ComPtr<FrameTap> tap_;
    HMODULE dll_ = nullptr;
};

TEST_F(SettingsWindowTest, EveryFrameReachingTheRendererIsTheExactSharpening) {
    Open(MediaPath("clip.avi"));
    EXPECT_EQ(kStored, Current()) << "the window starts from the stored settings";
    EXPECT_EQ(kWidth, window_->Player().Width());
    EXPECT_EQ(kFrames * kFrameTime, window_->Player().Duration());
    const std::size_t first = tap_->Count();
    PostMessageW(window_->Handle(), WM_COMMAND, ID_LOOP, 0);  // once through, then paused
    PostMessageW(window_->Handle(), WM_COMMAND, ID_PLAY, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The play command is still in the queue when the loop starts, so Playing() is false at first.
    // Waiting for a new frame as well keeps the loop from ending before playback has begun.
    while (std::chrono::steady_clock::now() < end && (tap_->Count() < first + 1 || window_->Player().Playing())) {
        Pump(20, window_.get());
    }
    // Taken from the very first frame, so the one shown on opening is checked too.
    const auto seen = tap_->Since(0);
    ASSERT_GE(seen.size(), static_cast<std::size_t>(kFrames - 1));
    int previous = -1;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const int frame = WhichFrame(seen[i], kStored);
        ASSERT_GE(frame, 0) << "sample " << i << " is no frame of the clip sharpened with the stored settings";
        // Equal is allowed because the paused frame may be delivered again when playback starts;
        // going backwards is not.
        EXPECT_GE(frame, previous) << "sample " << i;
        previous = frame;
    }
    EXPECT_EQ(kFrames - 1, previous) << "played to the last frame";
}

TEST_F(SettingsWindowTest, WithNoFileTheTestPictureIsShownSharpened) {
    Open(std::wstring());
    EXPECT_EQ(kTestPictureWidth, window_->Player().Width());
    EXPECT_EQ(kTestPictureFrameCount * kTestPictureFrameTime, window_->Player().Duration());
    const auto at = [](Setting setting) { return kStored[static_cast<std::size_t>(setting)]; };
    // Frame 40 needs a seek forward and frame 3 one back, and neither is the frame shown on
    // opening.
    for (const int sought : {40, 3}) {
        const std::vector<uint8_t> source = RenderTestPictureFrame(sought);
        ASSERT_EQ(kTestPictureFrameBytes, source.size());
        // The stored Default flags are 0, so radius and threshold can be passed on directly
        // without the override in Sharpened.
        const auto expected = TestSupport::IndependentSharpen(source, kTestPictureWidth, kTestPictureHeight,
                                                              kTestPictureStride, at(Setting::Radius),
                                                              at(Setting::Amount), at(Setting::Threshold));
        const auto frame = FrameAfter([&] { window_->Player().Seek(sought * kTestPictureFrameTime); });
        EXPECT_TRUE(frame == expected) << "frame " << sought << " of the test picture, sharpened";
        // Makes sure the effect is visible on this frame; otherwise an unsharpened picture would
        // pass the comparison above.
        EXPECT_FALSE(frame == source);
    }
}

TEST_F(SettingsWindowTest, SliderOnTheHostedPageChangesTheFollowingFrames) {
    Open(MediaPath("clip.avi"));
    SettingValues changed = kStored;
    changed[static_cast<std::size_t>(Setting::Amount)] = 420;
    // Nothing is playing, so the new amount becomes visible only if the window has the current
    // frame sent through the filter again.
    const auto again = FrameAfter([&] { Slide(IDC_AMOUNT_SLIDER, 420); });
    EXPECT_EQ(0, WhichFrame(again, changed)) << "the paused frame shown again with the amount just set";
    EXPECT_EQ(changed, Current());
    EXPECT_TRUE(window_->HasUnsavedChanges());
    const auto frame = FrameAfter([&] { PressKey(VK_RIGHT); });
    EXPECT_EQ(1, WhichFrame(frame, changed)) << "the next frame, sharpened with the amount just set";

    Click(PageControl(IDC_RADIUS_DEFAULT));
    // A flag ticked on the page reads back as 1, while the untouched Enabled keeps the stored -1.
    // The radius itself stays 3; Sharpened uses 1 in its place because of the flag.
    changed[static_cast<std::size_t>(Setting::UseDefaultRadius)] = 1;
    EXPECT_EQ(changed, Current());
    EXPECT_EQ(2, WhichFrame(FrameAfter([&] { PressKey(VK_RIGHT); }), changed));
}

TEST_F(SettingsWindowTest, OriginalShowsTheSourceFramesAndTheSettingsStay) {
    Open(MediaPath("clip.avi"));
    // The key toggles: this press turns the effect off in the picture, and the second one further
    // down turns it on again.
    EXPECT_EQ(SourceFrames()[0], FrameAfter([&] { PressKey('E'); })) << "the paused frame, original";
    ASSERT_TRUE(window_->ShowingOriginal());
    EXPECT_EQ(SourceFrames()[1], FrameAfter([&] { PressKey(VK_RIGHT); })) << "the effect off";
    EXPECT_EQ(kStored, Current()) << "the pages still see the effect as the user set it";
    // Looking at the original is not an edit, so there must be nothing to save.
    EXPECT_FALSE(window_->HasUnsavedChanges());
    EXPECT_EQ(BST_CHECKED, SendMessageW(PageControl(IDC_ENABLE), BM_GETCHECK, 0, 0));

    // A change on the page while the original shows is kept for when the effect is back.
    Slide(IDC_AMOUNT_SLIDER, 90);
    // The new amount must not show yet, nor switch the effect back on.
    EXPECT_EQ(SourceFrames()[2], FrameAfter([&] { PressKey(VK_RIGHT); }));
    PressKey('E');
    ASSERT_FALSE(window_->ShowingOriginal());
    SettingValues changed = kStored;
    changed[static_cast<std::size_t>(Setting::Amount)] = 90;
    // Each right arrow moved on one frame while the views changed, so this is frame 3, now
    // sharpened with 90.
    EXPECT_EQ(3, WhichFrame(FrameAfter([&] { PressKey(VK_RIGHT); }), changed));
}

TEST_F(SettingsWindowTest, PlayingLoopsFromTheEndToTheStart) {
    Open(MediaPath("clip.avi"));
    // Starts three frames before the end of the clip, so the turn comes soon.
    window_->Player().Seek(17 * kFrameTime);
    const std::size_t first = tap_->Count();
    PressKey(VK_SPACE);
    ASSERT_TRUE(window_->Player().Playing());
    bool sawEnd = false, sawStartAgain = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t next = first;
    while (!sawStartAgain && std::chrono::steady_clock::now() < end) {
        Pump(20, window_.get());
        // `next` grows with every frame looked at, so each is judged once and in order even if
        // several arrive between two rounds.
        for (const auto& frame : tap_->Since(next)) {
            const int index = WhichFrame(frame, kStored);
            sawEnd = sawEnd || index == kFrames - 1;
            // A frame from the start counts only after the last one has been seen. Any of the
            // first five will do, so the test does not depend on frame 0 itself being caught.
            sawStartAgain = sawStartAgain || (sawEnd && index >= 0 && index < 5);
            ++next;
        }
    }
    EXPECT_TRUE(sawEnd);
    EXPECT_TRUE(sawStartAgain) << "the first frames again after the last";
    EXPECT_TRUE(window_->Player().Playing());
    EXPECT_LT(window_->Player().Position(), 10 * kFrameTime) << "the position starts again too";
}

// Tab goes from the page's last control on to the window's own, and on again into the page.
TEST_F(SettingsWindowTest, TabWalksThroughThePageAndTheWindow) {
    Open(MediaPath("clip.avi"));
    HWND last = PageControl(1055);  // the threshold's Default, the page's last tab stop
    SetFocus(last);
    std::vector<HWND> visited;
    for (int i = 0; i < 12; ++i) {
        // The focus is asked for anew each time, as each Tab is meant for the control the one
        // before reached.
        PostMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 1);
        Pump(30, window_.get());
        visited.push_back(GetFocus());
    }
    const auto inPage = [&](HWND h) { return IsChild(window_->PageDialog(), h) != FALSE; };
    ASSERT_FALSE(visited.empty());
    EXPECT_FALSE(inPage(visited[0])) << "the page's last control hands on to the window's";
    EXPECT_TRUE(IsChild(window_->Handle(), visited[0]));
    EXPECT_TRUE(std::any_of(visited.begin(), visited.end(), inPage)) << "and the walk comes round into the page";
    EXPECT_TRUE(std::find(visited.begin(), visited.end(), GetDlgItem(window_->Handle(), ID_SAVE)) != visited.end());
}

TEST_F(SettingsWindowTest, SeekWhilePausedShowsTheFrameSought) {
    Open(MediaPath("clip.avi"));
    // The order covers a jump forward, one back, the last frame and the first.
    for (const int sought : {7, 2, 19, 0}) {
        const auto frame = FrameAfter([&] { window_->Player().Seek(sought * kFrameTime); });
        EXPECT_EQ(sought, WhichFrame(frame, kStored)) << "sought frame " << sought;
        EXPECT_FALSE(window_->Player().Playing());
    }
    // The position bar as a user drags it.
    HWND bar = GetDlgItem(window_->Handle(), ID_POSITION);
    const auto dragged = FrameAfter([&] {
        // The bar counts in frames, so position 12 must show frame 12. Its messages go to the main
        // window, its parent, not to the page.
        SendMessageW(bar, TBM_SETPOS, TRUE, 12);
        SendMessageW(window_->Handle(), WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 12), reinterpret_cast<LPARAM>(bar));
        SendMessageW(window_->Handle(), WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(bar));
    });
    EXPECT_EQ(12, WhichFrame(dragged, kStored));
}

TEST_F(SettingsWindowTest, SaveWritesExactlyThePageSettingsIntoBothViews) {
    Open(MediaPath("clip.avi"));
    Slide(IDC_AMOUNT_SLIDER, 321);
    Slide(IDC_RADIUS_SLIDER, 9);
    ASSERT_TRUE(window_->SaveDefaults());
    EXPECT_FALSE(window_->HasUnsavedChanges());
    SettingValues saved = kStored;
    saved[static_cast<std::size_t>(Setting::Amount)] = 321;
    saved[static_cast<std::size_t>(Setting::Radius)] = 9;
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        const KeyContents key = ReadKey(view);
        // Checks all settings in the table, not just the two changed, so a value that was dropped
        // or written in another form is found.
        for (const SettingDescription& d : kSettings) {
            unsigned char bytes[4];
            const std::size_t size = RegistryBytes(d, saved[static_cast<std::size_t>(d.setting)], bytes);
            ASSERT_EQ(1u, key.count(d.registryValue)) << "view " << view;
            EXPECT_EQ(static_cast<DWORD>(REG_DWORD), key.at(d.registryValue).first);
            EXPECT_EQ(std::vector<BYTE>(bytes, bytes + size), key.at(d.registryValue).second) << "view " << view;
        }
    }
    const KeyContents afterSave = ReadKey(0);
    // Destroys the window and with it the filter, which must not write its own state over the
    // saved values.
    window_.reset();
    EXPECT_EQ(afterSave, ReadKey(0)) << "the filter that goes leaves what was saved";
}

TEST_F(SettingsWindowTest, ClosingWithoutSavingLeavesTheKeyByteForByte) {
    // A value of the filter's beside a foreign one, as earlier releases and other tools leave them.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStoredSettingsKey, 0, KEY_SET_VALUE, &key));
    // Differs from the stored radius of 3, so a rewrite from the values SetUp stored would be
    // noticed.
    const DWORD wide = 7;
    RegSetValueExW(key, L"Radius", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&wide), sizeof wide);
    // Ten bytes are the four letters and the terminating zero at two bytes each.
    RegSetValueExW(key, L"Note", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"kept"), 10);
    RegCloseKey(key);
    // Taken after the two values are in place, so both must survive. The other view is compared
    // too, though nothing was written to it here.
    const KeyContents before32 = ReadKey(KEY_WOW64_32KEY);
    const KeyContents before64 = ReadKey(KEY_WOW64_64KEY);

    Open(MediaPath("clip.avi"));
    Slide(IDC_AMOUNT_SLIDER, 77);
    {
        BoxAnswer cancel(IDCANCEL);
        PostMessageW(window_->Handle(), WM_CLOSE, 0, 0);
        // The box opens inside this Pump, when WM_CLOSE is handled, and Pump goes on once the
        // other thread has answered it.
        Pump(1500, window_.get());
        ASSERT_EQ(1u, cancel.Texts().size());
        EXPECT_NE(std::wstring::npos, cancel.Texts()[0].find(L"changed")) << "asks about the changes";
    }
    ASSERT_TRUE(IsWindow(window_->Handle())) << "Cancel keeps the window";
    {
        BoxAnswer discard(IDNO);
        PostMessageW(window_->Handle(), WM_CLOSE, 0, 0);
        // Handle() becomes null when the window is destroyed, so this loop ends as soon as the
        // close has gone through.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (window_->Handle() != nullptr && std::chrono::steady_clock::now() < end) Pump(20, window_.get());
        ASSERT_EQ(nullptr, window_->Handle()) << "No closes without saving";
    }
    EXPECT_EQ(before32, ReadKey(KEY_WOW64_32KEY));
    EXPECT_EQ(before64, ReadKey(KEY_WOW64_64KEY));
}

TEST_F(SettingsWindowTest, RevertReturnsThePageAndThePictureToTheStoredSettings) {
    Open(MediaPath("clip.avi"));
    Slide(IDC_AMOUNT_SLIDER, 500);
    // The amount and the Enable box are both changed, so the revert has to restore a slider and a
    // check box as well as the filter.
    Click(PageControl(IDC_ENABLE));
    ASSERT_TRUE(window_->HasUnsavedChanges());
    ASSERT_EQ(S_OK, window_->Revert());
    EXPECT_EQ(kStored, Current());
    EXPECT_FALSE(window_->HasUnsavedChanges());
    EXPECT_EQ(180, SendMessageW(PageControl(IDC_AMOUNT_SLIDER), TBM_GETPOS, 0, 0)) << "the page shows the stored amount";
    EXPECT_EQ(BST_CHECKED, SendMessageW(PageControl(IDC_ENABLE), BM_GETCHECK, 0, 0));
    // None of the changes moved the position, so one step from frame 0 gives frame 1.
    EXPECT_EQ(1, WhichFrame(FrameAfter([&] { PressKey(VK_RIGHT); }), kStored));
}

struct RightsCase {
    const char* name;
    int answer;  // to the offer of administrator rights
    int boxes;   // the offer, and for Yes the failure of the elevated save too
};

// The same fixture with an answer to the offer as its parameter; TearDown makes the key writable
// again.
class ReadOnlyKey : public SettingsWindowTest, public testing::WithParamInterface<RightsCase> {};

TEST_P(ReadOnlyKey, SaysRightsAreMissingAndWritesNothing) {
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        // Set after SetUp has stored its values: the window can read them when it opens, but
        // everyone is limited to reading from here on.
        ASSERT_EQ(ERROR_SUCCESS, SetKeySecurity(view, L"D:P(A;OICI;KR;;;WD)"));
    }
    const KeyContents before32 = ReadKey(KEY_WOW64_32KEY);
    const KeyContents before64 = ReadKey(KEY_WOW64_64KEY);
    Open(MediaPath("clip.avi"));
    Slide(IDC_AMOUNT_SLIDER, 260);
    std::vector<std::wstring> texts;
    {
        BoxAnswer answer(GetParam().answer, GetParam().boxes);
        // Blocks while a box is open and returns false after the last is answered, so all texts
        // are there when they are fetched.
        EXPECT_FALSE(window_->SaveDefaults());
        texts = answer.Texts();
    }
    ASSERT_EQ(static_cast<std::size_t>(GetParam().boxes), texts.size());
    EXPECT_NE(std::wstring::npos, texts[0].find(L"administrator rights")) << std::string(texts[0].begin(), texts[0].end());
    if (GetParam().boxes == 2) {
        EXPECT_NE(std::wstring::npos, texts[1].find(L"not saved"));
    }
    // A failed save must leave the changes marked as unsaved, so the user can try again or is
    // asked on closing.
    EXPECT_TRUE(window_->HasUnsavedChanges());
    EXPECT_EQ(before32, ReadKey(KEY_WOW64_32KEY));
    EXPECT_EQ(before64, ReadKey(KEY_WOW64_64KEY));
}

// Declining ends with the offer itself, one box. Accepting leads to a second box, because the
// elevated save meets the same read-only key. The names become part of the test names and must be
// valid identifiers.
INSTANTIATE_TEST_SUITE_P(SettingsWindow, ReadOnlyKey,
                         testing::Values(RightsCase{"DeclinesRights", IDNO, 1},
                                         RightsCase{"ElevatedSaveFailsToo", IDYES, 2}),
                         [](const testing::TestParamInfo<RightsCase>& param) { return param.param.name; });

TEST_F(SettingsWindowTest, UnplayableFileIsSaidOnceAndTheNextFileOpens) {
    Open(MediaPath("clip.avi"));
    const std::wstring bad = MediaPath("not-a-video.avi");
    std::vector<std::wstring> texts;
    {
        BoxAnswer ok(IDOK);
        EXPECT_FALSE(window_->OpenSource(bad));
        texts = ok.Texts();
    }
    ASSERT_EQ(1u, texts.size());
    const std::string text(texts[0].begin(), texts[0].end());
    EXPECT_NE(std::wstring::npos, texts[0].find(L"Cannot play " + bad)) << text;
    // Only the beginning of the code is compared, which leaves the exact error open.
    EXPECT_NE(std::wstring::npos, texts[0].find(L"0x8004")) << "the HRESULT: " << text;
    EXPECT_NE(std::wstring::npos, texts[0].find(L"(")) << "and its text: " << text;

    // A failed open must not leave the window unusable; the seek then proves that the new graph
    // delivers frames to the same tap.
    ASSERT_TRUE(window_->OpenSource(MediaPath("clip.avi")));
    EXPECT_EQ(3, WhichFrame(FrameAfter([&] { window_->Player().Seek(3 * kFrameTime); }), kStored));
}

// The program itself as a user starts it: its window found by its title, closed, and the stored
// settings as they were, byte for byte.
TEST_F(SettingsWindowTest, TheProgramOpensAWindowAndClosesLeavingTheStoredSettings) {
    const KeyContents before32 = ReadKey(KEY_WOW64_32KEY);
    const KeyContents before64 = ReadKey(KEY_WOW64_64KEY);
    // Both paths are quoted because they may contain spaces. The string is not const because
    // CreateProcessW may write into the buffer it is given.
    std::wstring command = L"\"" + (TestSupport::ProgramFolder() / L"zolt-settings.exe").wstring() + L"\" \"" +
                           MediaPath("clip.avi") + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process));
    HWND window = nullptr;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (window == nullptr && std::chrono::steady_clock::now() < end) {
        // The window is looked up by its class, and the title is compared separately below.
        window = FindWindowW(L"ZoltUnsharpMaskSettings", nullptr);
        if (window == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(nullptr, window) << "the window";
    wchar_t title[256] = {};
    const auto titled = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The title is polled because the window can exist before it names the clip.
    while (std::wstring(title).find(L"clip.avi") == std::wstring::npos && std::chrono::steady_clock::now() < titled) {
        GetWindowTextW(window, title, 256);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(std::wstring(L"ZOLT Unsharp Mask Settings - clip.avi"), title);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 20000));
    // Starts as a failure, so the check cannot pass if the exit code was never fetched.
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(0u, code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(before32, ReadKey(KEY_WOW64_32KEY));
    EXPECT_EQ(before64, ReadKey(KEY_WOW64_64KEY));
}

TEST(SettingsValues, ElevatedSaveArguments) {
    const SettingValues values = {250, 1, 0, -1, -1, 0};
    EXPECT_EQ(L"250,1,0,-1,-1,0", FormatValues(values));
    struct Case {
        const wchar_t* text;
        bool valid;
    };
    // Exactly six whole numbers are accepted. The rejected texts have five or seven, a letter,
    // nothing at all, a number too large for 32 bits, and a space after the last digit, which
    // shows that the text must be used up to its end.
    for (const Case& c : {Case{L"250,1,0,-1,-1,0", true}, Case{L"250,1,0,-1,-1", false},
                          Case{L"250,1,0,-1,-1,0,4", false}, Case{L"250,1,x,-1,-1,0", false},
                          Case{L"", false}, Case{L"250,1,0,-1,-1,99999999999", false},
                          Case{L"250,1,0,-1,-1,0 ", false}}) {
        SettingValues parsed{};
        EXPECT_EQ(c.valid, ParseValues(c.text, parsed)) << std::string(c.text, c.text + wcslen(c.text));
        if (c.valid) {
            // The text is the one FormatValues gave above, so the two functions are shown to be
            // each other's inverse for these values.
            EXPECT_EQ(values, parsed);
        }
    }
}

}  // namespace
