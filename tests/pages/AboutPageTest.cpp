// The About page in a real window: the caption from the filter's name, the link's address, when a
// click opens it, the hand cursor and the link's colours. The shell's ShellExecuteA is replaced in the
// DLL's import table by a recorder, so no browser starts.
#include "ImportPatch.h"
#include "PageTesting.h"

#include "BaseFilter.h"
#include "ClassIds.h"
#include "PageResources.h"

#include <shellapi.h>

#include <string>
#include <vector>

using namespace PageTesting;
using TestSupport::Dll;

namespace {

// One recorded call. The strings are copies, since the caller's buffers need not outlive the call.
struct OpenedAddress {
    HWND owner;
    std::string verb;
    std::string file;
    std::string parameters;
    std::string directory;
    INT show;
};
// A plain function pointer in the import table carries no context, so the recorder stores its
// calls in this global. SetUp empties it, and the looping tests empty it again before each case's
// clicks so that counts don't add up.
std::vector<OpenedAddress> g_opened;

// Keeps a null argument apart from an empty one: the click test expects "" for parameters and
// directory, so a null would show up as "(null)" and fail.
std::string Text(LPCSTR text) {
    return text != nullptr ? text : "(null)";
}

HINSTANCE WINAPI RecordShellExecute(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                                    INT show) {
    g_opened.push_back({owner, Text(verb), Text(file), Text(parameters), Text(directory), show});
    // ShellExecute reports success with a value greater than 32, so 33 is the smallest answer that
    // counts as success.
    return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(33));
}

// A filter with a name of the test's choosing.
class NamedFilter : public Implements<BaseFilter, IFilterNameSource> {
public:
    static ComPtr<IBaseFilter> Create(const std::wstring& name) {
        auto* filter = new NamedFilter(name);
        return ComPtr<IBaseFilter>(filter->AsBaseFilter());
    }
    // Adds IFilterNameSource to what the base class answers; other interface ids go on to
    // BaseFilter.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IFilterNameSource) return Answer(static_cast<IFilterNameSource*>(this), out);
        return BaseFilter::NonDelegatingQueryInterface(iid, out);
    }
    // Hands out a new BSTR that the caller must free. The length is passed explicitly, so the copy
    // does not depend on a terminator.
    HRESULT STDMETHODCALLTYPE GetFilterName(BSTR* name) override {
        if (name == nullptr) return E_POINTER;
        *name = SysAllocStringLen(name_.data(), static_cast<UINT>(name_.size()));
        return S_OK;
    }
    int GetPinCount() override { return 0; }
    BasePin* GetPin(int) override { return nullptr; }

private:
    explicit NamedFilter(std::wstring name) : Implements(nullptr, CLSID_NULL), name_(std::move(name)) {}
    std::wstring name_;
};

// The address expected for the DLL's own filter: its caption with every space written as %20,
// between the same fixed beginning and end as in the other tests.
const char kFilterAddress[] =
    "http://www.zoltware.com/adtk/zoltportal.asp?SrcOrigin=ZOLT%20Video%20Unsharp%20Mask%20Filter"
    "&Dest=/video-codec.htm";

// Holds one page, its recording site and the host window. dialog_ doubles as the state flag: it is
// non-null just while the page is active, and TearDown relies on that.
class AboutPageTest : public TestSupport::DllTest {
protected:
    void SetUp() override {
        RegisterCommonControls();
        g_opened.clear();
        page_ = CreatePage(CLSID_AboutPage);
        ASSERT_TRUE(page_);
        site_ = RecordingPageSite::Create(&siteRecord_);
        ASSERT_HR(S_OK, page_->SetPageSite(site_.Get()));
    }
    // Undoes the set-up in reverse: deactivate, drop the objects, drop the site, then release both
    // references. As members they would otherwise live until the fixture is destroyed, which is
    // after DllTest::TearDown has run.
    void TearDown() override {
        if (page_) {
            // A test that deactivates the page itself sets dialog_ to null first, because a second
            // Deactivate answers E_UNEXPECTED.
            if (dialog_ != nullptr) page_->Deactivate();
            page_->SetObjects(0, nullptr);
            page_->SetPageSite(nullptr);
        }
        page_ = nullptr;
        site_ = nullptr;
        DllTest::TearDown();
    }
    // Gives the page its object before activating it, so the dialog is created with the object
    // already known. dialog_ is set last: if an earlier step fails it stays null and TearDown
    // skips Deactivate.
    void Open(IUnknown* object) {
        ASSERT_HR(S_OK, page_->SetObjects(1, &object));
        RECT rect = {0, 0, 400, 300};
        ASSERT_HR(S_OK, page_->Activate(host_.Handle(), &rect, FALSE));
        dialog_ = host_.PageDialog();
        ASSERT_NE(dialog_, nullptr);
    }
    void OpenOnFilter() {
        const ComPtr<IBaseFilter> filter = Dll().CreateFilter();
        ASSERT_TRUE(filter);
        Open(filter.Get());
    }
    HWND Item(int id) const { return GetDlgItem(dialog_, id); }

    HostWindow host_;
    ComPtr<IPropertyPage> page_;
    ComPtr<IPropertyPageSite> site_;
    RecordingPageSite* siteRecord_ = nullptr;
    HWND dialog_ = nullptr;
};

TEST_F(AboutPageTest, CaptionIsTheFilterName) {
    OpenOnFilter();
    EXPECT_EQ(WindowText(Item(IDC_ABOUT_CAPTION)), L"ZOLT Video Unsharp Mask Filter");
}

// Covers two ways of having no name: a page site, which is no filter at all, and the system's null
// renderer, which is a filter from outside the DLL. Both must give the fallback caption, and the
// link must carry that same fallback as its origin.
TEST_F(AboutPageTest, ObjectsWithoutANameShowTheProductCaption) {
    RecordingPageSite* plain = nullptr;
    const ComPtr<IPropertyPageSite> notAFilter = RecordingPageSite::Create(&plain);
    ComPtr<IBaseFilter> nullRenderer;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     nullRenderer.PutVoid()));
    const struct {
        const char* what;
        IUnknown* object;
    } cases[] = {{"an object that is no filter", notAFilter.Get()},
                 {"a filter without a name source", nullRenderer.Get()}};
    // The patch has to be in place before the first click and stays until the test ends. Without
    // the check on Installed, a failed patch would let the clicks reach the real ShellExecuteA.
    ImportPatch patch(Dll().Handle(), "shell32.dll", "ShellExecuteA", reinterpret_cast<void*>(&RecordShellExecute));
    ASSERT_TRUE(patch.Installed());
    for (const auto& c : cases) {
        Open(c.object);
        EXPECT_EQ(WindowText(Item(IDC_ABOUT_CAPTION)), L"ZOLT Multimedia Processor") << c.what;
        g_opened.clear();
        PointerOver(Item(IDC_ABOUT_LINK), WM_LBUTTONDOWN);
        PointerOver(Item(IDC_ABOUT_LINK), WM_LBUTTONUP);
        ASSERT_EQ(g_opened.size(), 1u) << c.what;
        EXPECT_EQ(g_opened[0].file,
                  "http://www.zoltware.com/adtk/zoltportal.asp?SrcOrigin=ZOLT%20Multimedia%20Processor"
                  "&Dest=/video-codec.htm")
            << c.what;
        // Returns the page to its unopened state so that the next case can call Open on the same
        // page object.
        ASSERT_HR(S_OK, page_->Deactivate());
        dialog_ = nullptr;
        ASSERT_HR(S_OK, page_->SetObjects(0, nullptr));
    }
}

struct ClickCase {
    const char* what;
    std::vector<std::pair<int, UINT>> pointer;  // control under the pointer, mouse message
    size_t opened;
};

TEST_F(AboutPageTest, TheAddressOpensOnlyForAPressAndReleaseOverTheLink) {
    const ClickCase cases[] = {
        {"down and up over the link", {{IDC_ABOUT_LINK, WM_LBUTTONDOWN}, {IDC_ABOUT_LINK, WM_LBUTTONUP}}, 1},
        {"moving away and back between", {{IDC_ABOUT_LINK, WM_LBUTTONDOWN}, {IDC_ABOUT_CAPTION, WM_MOUSEMOVE},
                                           {IDC_ABOUT_LINK, WM_MOUSEMOVE}, {IDC_ABOUT_LINK, WM_LBUTTONUP}}, 1},
        {"pressed elsewhere", {{IDC_ABOUT_CAPTION, WM_LBUTTONDOWN}, {IDC_ABOUT_LINK, WM_LBUTTONUP}}, 0},
        {"released elsewhere", {{IDC_ABOUT_LINK, WM_LBUTTONDOWN}, {IDC_ABOUT_CAPTION, WM_LBUTTONUP}}, 0},
        {"released elsewhere, then up over the link",
         {{IDC_ABOUT_LINK, WM_LBUTTONDOWN}, {IDC_ABOUT_COPYRIGHT, WM_LBUTTONUP}, {IDC_ABOUT_LINK, WM_LBUTTONUP}}, 0},
        {"a second release", {{IDC_ABOUT_LINK, WM_LBUTTONDOWN}, {IDC_ABOUT_LINK, WM_LBUTTONUP},
                              {IDC_ABOUT_LINK, WM_LBUTTONUP}}, 1},
        {"only hovering", {{IDC_ABOUT_LINK, WM_MOUSEMOVE}, {IDC_ABOUT_ICON, WM_MOUSEMOVE}}, 0},
    };
    ImportPatch patch(Dll().Handle(), "shell32.dll", "ShellExecuteA", reinterpret_cast<void*>(&RecordShellExecute));
    ASSERT_TRUE(patch.Installed());
    OpenOnFilter();
    for (const ClickCase& c : cases) {
        g_opened.clear();
        // Starts every case with the pointer off the link. The page stays open across the cases,
        // so a press left pending by one of them would show up in the next.
        PointerOver(Item(IDC_ABOUT_ICON));
        for (const auto& [id, mouse] : c.pointer) PointerOver(Item(id), mouse);
        ASSERT_EQ(g_opened.size(), c.opened) << c.what;
        for (const OpenedAddress& opened : g_opened) {
            EXPECT_EQ(opened.owner, nullptr);
            EXPECT_EQ(opened.verb, "open");
            EXPECT_EQ(opened.file, kFilterAddress);
            EXPECT_EQ(opened.parameters, "");
            EXPECT_EQ(opened.directory, "");
            EXPECT_EQ(opened.show, SW_SHOW);
        }
    }
    // Following the link is no edit: after all the clicks the page is still clean, and the site
    // has had no dirty notification, not even from Apply.
    EXPECT_HR(S_FALSE, page_->IsPageDirty());
    EXPECT_HR(S_OK, page_->Apply());
    EXPECT_EQ(siteRecord_->DirtyNotifications(), 0);
}

// Letters, digits and - . _ ~ pass through unchanged and the other characters tried become %XX.
// Caption and address are each limited to 259 characters. The fixed text around the origin takes
// 54 + 22, leaving 259 - 54 - 22 = 183 for the encoded name, so 400 letters Q give a caption of
// 259 and an origin of 183.
TEST_F(AboutPageTest, NamesAreEncodedInTheAddressAndBoundedInBothFields) {
    const struct {
        std::wstring name;
        std::string caption;
        std::string origin;
    } cases[] = {
        {L"A&B=C?D#E/F+G%H", "A&B=C?D#E/F+G%H", "A%26B%3DC%3FD%23E%2FF%2BG%25H"},
        {L"plain-name_1.0~x", "plain-name_1.0~x", "plain-name_1.0~x"},
        {std::wstring(400, L'Q'), std::string(259, 'Q'), std::string(259 - 54 - 22, 'Q')},
        {std::wstring(100, L' '), std::string(100, ' '), [] {
             // Each space needs three characters, so 183 / 3 = 61 of the 100 spaces fit, and the
             // address comes to exactly 259.
             std::string s;
             for (int i = 0; i < (259 - 54 - 22) / 3; ++i) s += "%20";
             return s;
         }()},
    };
    ImportPatch patch(Dll().Handle(), "shell32.dll", "ShellExecuteA", reinterpret_cast<void*>(&RecordShellExecute));
    ASSERT_TRUE(patch.Installed());
    for (const auto& c : cases) {
        const ComPtr<IBaseFilter> filter = NamedFilter::Create(c.name);
        Open(filter.Get());
        // Larger than the longest name tried (400), so a shortened caption is the page's doing and
        // not a cut made by GetWindowTextA.
        char caption[600] = {};
        GetWindowTextA(Item(IDC_ABOUT_CAPTION), caption, sizeof caption);
        EXPECT_EQ(std::string(caption), c.caption);
        g_opened.clear();
        PointerOver(Item(IDC_ABOUT_LINK), WM_LBUTTONDOWN);
        PointerOver(Item(IDC_ABOUT_LINK), WM_LBUTTONUP);
        ASSERT_EQ(g_opened.size(), 1u);
        const std::string expected =
            "http://www.zoltware.com/adtk/zoltportal.asp?SrcOrigin=" + c.origin + "&Dest=/video-codec.htm";
        EXPECT_EQ(g_opened[0].file, expected);
        EXPECT_LE(g_opened[0].file.size(), 259u);
        ASSERT_HR(S_OK, page_->Deactivate());
        dialog_ = nullptr;
        ASSERT_HR(S_OK, page_->SetObjects(0, nullptr));
    }
}

// The class cursor is shared by all windows of the static class in the process. Setting the hand
// there would also change the caption and other static controls, so the test compares the class
// value before and after.
TEST_F(AboutPageTest, TheHandShowsOverTheLinkWithoutChangingTheStaticClass) {
    OpenOnFilter();
    HWND link = Item(IDC_ABOUT_LINK);
    HWND caption = Item(IDC_ABOUT_CAPTION);
    const ULONG_PTR classCursor = GetClassLongPtrW(link, GCLP_HCURSOR);
    ASSERT_NE(classCursor, 0u);
    HCURSOR hand = LoadCursorW(nullptr, MAKEINTRESOURCEW(32649) /* IDC_HAND */);
    HCURSOR cross = LoadCursorW(nullptr, MAKEINTRESOURCEW(32515) /* IDC_CROSS */);

    // Starting from the cross proves that the hand was set by the move over the link and was not
    // already showing. The second move checks that it stays.
    SetCursor(cross);
    PointerOver(link);
    EXPECT_EQ(GetCursor(), hand);
    PointerOver(link);
    EXPECT_EQ(GetCursor(), hand);
    PointerOver(caption);
    EXPECT_NE(GetCursor(), hand);
    EXPECT_EQ(GetCursor(), reinterpret_cast<HCURSOR>(GetClassLongPtrW(caption, GCLP_HCURSOR)));
    EXPECT_EQ(GetClassLongPtrW(link, GCLP_HCURSOR), classCursor) << "the static class keeps its cursor";
}

// ColoursOf starts from an opaque background and a different text colour, so the blue and
// TRANSPARENT must come from the dialog's answer. The brush can be compared by handle because
// GetSysColorBrush returns the system's cached brush.
TEST_F(AboutPageTest, TheLinkIsBlueAndTheOtherLinesKeepTheirColours) {
    OpenOnFilter();
    const StaticColours link = ColoursOf(dialog_, Item(IDC_ABOUT_LINK));
    EXPECT_EQ(link.text, RGB(0, 0, 230));
    EXPECT_EQ(link.backgroundMode, TRANSPARENT);
    EXPECT_EQ(link.brush, GetSysColorBrush(COLOR_BTNFACE));
    const StaticColours caption = ColoursOf(dialog_, Item(IDC_ABOUT_CAPTION));
    EXPECT_NE(caption.text, RGB(0, 0, 230));
}

}  // namespace
