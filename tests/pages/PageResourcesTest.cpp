// The pages' resources in the DLL, read back from the binary templates: both dialogs control by
// control, the string table, the icon; and what GetPageInfo reports from them.
#include "PageTesting.h"

#include "ClassIds.h"
#include "PageResources.h"

#include <commctrl.h>

#include <cstring>
#include <string>
#include <vector>

using namespace PageTesting;
using TestSupport::Dll;

namespace {

// One control, either read from a template or expected by a test. Expected entries leave out the
// kChild styles, which ExpectControls adds, and use -1 as the id of controls without one of their
// own.
struct DialogControl {
    int id;
    std::wstring className;
    std::wstring text;  // "#n" for a resource ordinal
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;
};

// The defaults are what LoadDialog returns when the resource is missing or has another format, so
// the checks on size and control count then fail instead of reading bad data.
struct Dialog {
    DWORD style = 0;
    DWORD exStyle = 0;
    short cx = 0, cy = 0;
    WORD pointSize = 0;
    BYTE charset = 0;
    std::wstring font, menu, windowClass, caption;
    std::vector<DialogControl> controls;
};

// Reads an extended dialog template (DLGTEMPLATEEX and its DLGITEMTEMPLATEEX items).
class TemplateReader {
public:
    // start_ stays at the beginning of the template, because alignment is counted from there and
    // not from the memory address.
    explicit TemplateReader(const BYTE* data) : at_(data), start_(data) {}
    template <class T>
    T Read() {
        // Copied bytewise because the fields are packed and a DWORD need not lie on a DWORD
        // boundary.
        T value;
        std::memcpy(&value, at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    // A string or an ordinal (0xFFFF then the number); ordinals of the predefined classes by name.
    std::wstring NameOrOrdinal(bool isClass) {
        // The first word decides the form. 0 is an empty string, 0xFFFF announces an ordinal, and
        // anything else is already the first character, so the loop below starts with it. For
        // example, 0xFFFF followed by 5241 gives "#5241", and 0xFFFF followed by 0x82 gives
        // "STATIC" if a class is being read.
        const WORD first = Read<WORD>();
        if (first == 0xFFFF) {
            const WORD ordinal = Read<WORD>();
            if (isClass) {
                switch (ordinal) {
                case 0x80: return L"BUTTON";
                case 0x81: return L"EDIT";
                case 0x82: return L"STATIC";
                default: break;
                }
            }
            return L"#" + std::to_wstring(ordinal);
        }
        std::wstring text;
        for (WORD c = first; c != 0; c = Read<WORD>()) text += static_cast<wchar_t>(c);
        return text;
    }
    // Skips padding up to the next multiple of 4 from the template's start: offset 66 moves to 68,
    // while 68 stays where it is.
    void AlignToDword() {
        while ((at_ - start_) % 4 != 0) ++at_;
    }

private:
    const BYTE* at_;
    const BYTE* start_;
};

// Reads the header and then the items strictly in the order they are stored. The fields have no
// fixed offsets once the first string has been read, so values that no test needs must still be
// read to move past them.
Dialog LoadDialog(int id) {
    Dialog dialog;
    HMODULE module = Dll().Handle();
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    if (found == nullptr) return dialog;
    TemplateReader reader(static_cast<const BYTE*>(LockResource(LoadResource(module, found))));
    // An extended template starts with version 1 and the signature 0xFFFF. The || evaluates left
    // to right, so the two words are read in that order.
    if (reader.Read<WORD>() != 1 || reader.Read<WORD>() != 0xFFFF) return dialog;
    reader.Read<DWORD>();  // help id
    dialog.exStyle = reader.Read<DWORD>();
    dialog.style = reader.Read<DWORD>();
    const WORD count = reader.Read<WORD>();
    // The dialog's x and y are passed over; only its size is compared.
    reader.Read<short>();
    reader.Read<short>();
    dialog.cx = reader.Read<short>();
    dialog.cy = reader.Read<short>();
    dialog.menu = reader.NameOrOrdinal(false);
    dialog.windowClass = reader.NameOrOrdinal(false);
    dialog.caption = reader.NameOrOrdinal(false);
    // The font block exists only when the style has DS_SETFONT. Reading it without that bit would
    // eat into the first item.
    if (dialog.style & DS_SETFONT) {
        dialog.pointSize = reader.Read<WORD>();
        reader.Read<WORD>();  // weight
        reader.Read<BYTE>();  // italic
        dialog.charset = reader.Read<BYTE>();
        dialog.font = reader.NameOrOrdinal(false);
    }
    for (WORD i = 0; i < count; ++i) {
        // Each item starts on a DWORD boundary, and the strings before it can end on any even
        // offset. Without this step, the later fields would be read shifted.
        reader.AlignToDword();
        DialogControl control;
        reader.Read<DWORD>();  // help id
        control.exStyle = reader.Read<DWORD>();
        control.style = reader.Read<DWORD>();
        control.x = reader.Read<short>();
        control.y = reader.Read<short>();
        control.cx = reader.Read<short>();
        control.cy = reader.Read<short>();
        // The id is stored as 32 bits, so 0xFFFFFFFF comes out as the -1 used in the expected
        // tables.
        control.id = static_cast<int>(reader.Read<DWORD>());
        control.className = reader.NameOrOrdinal(true);
        control.text = reader.NameOrOrdinal(false);
        // A count in bytes of creation data that follows the item. It is skipped so that the next
        // item is found.
        const WORD extra = reader.Read<WORD>();
        for (WORD skip = 0; skip < extra; ++skip) reader.Read<BYTE>();
        dialog.controls.push_back(control);
    }
    return dialog;
}

// Window class names are case-insensitive, so ExpectControls compares both sides in upper case.
std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towupper(c));
    return text;
}

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// Compares position by position, so the order of the controls is checked as well as their
// contents. The size check comes first and leaves the function on a mismatch, which keeps the
// index within both lists.
void ExpectControls(const Dialog& dialog, const std::vector<DialogControl>& expected) {
    ASSERT_EQ(dialog.controls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const DialogControl& got = dialog.controls[i];
        const DialogControl& want = expected[i];
        SCOPED_TRACE("control #" + std::to_string(i + 1));
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(Upper(got.className), Upper(want.className));
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.style, want.style | kChild);
        EXPECT_EQ(got.exStyle, want.exStyle);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
    }
}

class PageResources : public TestSupport::DllTest {};

// The order in the template is also the tab order. A mnemonic on a STATIC moves the focus to the
// next control that can take it, so "&Amount: " has to come before its trackbar, and "Ra&dius: "
// and "T&hreshold: " before theirs, with only plain labels in between.
TEST_F(PageResources, SettingsDialogHasItsTwentyControlsInTabOrder) {
    const Dialog dialog = LoadDialog(IDD_UNSHARP_MASK_PAGE);
    EXPECT_EQ(dialog.style, static_cast<DWORD>(WS_CHILD | DS_CONTROL | DS_SETFONT));
    EXPECT_EQ(dialog.exStyle, static_cast<DWORD>(WS_EX_TOOLWINDOW));
    EXPECT_EQ(dialog.cx, 297);
    EXPECT_EQ(dialog.cy, 173);
    EXPECT_EQ(dialog.font, L"MS Shell Dlg");
    EXPECT_EQ(dialog.pointSize, 8);
    EXPECT_EQ(dialog.charset, DEFAULT_CHARSET);
    EXPECT_EQ(dialog.menu, L"");
    EXPECT_EQ(dialog.windowClass, L"");
    EXPECT_EQ(dialog.caption, L"");
    const DWORD label = SS_LEFT | WS_GROUP;
    const DWORD slider = TBS_HORZ | TBS_TOP | WS_TABSTOP;
    const DWORD edit = ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
    const DWORD check = BS_AUTOCHECKBOX | WS_TABSTOP;
    ExpectControls(dialog, {
        {-1, L"BUTTON", L"Unsharp Mask Settings", BS_GROUPBOX, 0, 6, 4, 286, 130},
        {1051, L"BUTTON", L"&Enable", check, 0, 11, 19, 37, 9},
        {1065, L"STATIC", L"Less sharp", label, 0, 48, 34, 35, 8},
        {1066, L"STATIC", L"More sharp", label, 0, 173, 34, 36, 8},
        {-1, L"STATIC", L"&Amount: ", label, 0, 11, 48, 29, 8},
        {1052, L"msctls_trackbar32", L"", slider, 0, 43, 41, 166, 20},
        {1062, L"EDIT", L"", edit | ES_NOHIDESEL, 0, 216, 46, 28, 12},
        {-1, L"STATIC", L"Ra&dius: ", label, 0, 11, 81, 27, 8},
        {1067, L"STATIC", L"Less blurring", label, 0, 48, 66, 40, 8},
        {1068, L"STATIC", L"More blurring", label, 0, 173, 66, 42, 8},
        {1053, L"msctls_trackbar32", L"", slider, 0, 43, 74, 166, 20},
        {1063, L"EDIT", L"", edit, 0, 216, 79, 28, 12},
        {1048, L"BUTTON", L"Default", check, 0, 249, 80, 40, 10},
        {-1, L"STATIC", L"T&hreshold: ", label, 0, 11, 116, 36, 8},
        {1069, L"STATIC", L"More noise", label, 0, 48, 101, 36, 8},
        {1070, L"STATIC", L"Less noise", label, 0, 173, 101, 34, 8},
        {1054, L"msctls_trackbar32", L"", slider, 0, 43, 109, 166, 20},
        {1064, L"EDIT", L"", edit, 0, 216, 114, 28, 12},
        {1055, L"BUTTON", L"Default", check, 0, 249, 115, 40, 10},
        {1045, L"STATIC", L"", SS_LEFT | SS_NOTIFY, 0, 6, 138, 286, 28},
    });
}

TEST_F(PageResources, AboutDialogHasItsFiveStatics) {
    const Dialog dialog = LoadDialog(IDD_ABOUT_PAGE);
    EXPECT_EQ(dialog.style, static_cast<DWORD>(WS_CHILD | DS_CENTER | DS_SETFONT));
    EXPECT_EQ(dialog.exStyle, 0u);
    EXPECT_EQ(dialog.cx, 177);
    EXPECT_EQ(dialog.cy, 101);
    EXPECT_EQ(dialog.font, L"MS Sans Serif");
    EXPECT_EQ(dialog.pointSize, 10);
    EXPECT_EQ(dialog.charset, DEFAULT_CHARSET);
    EXPECT_EQ(dialog.caption, L"");
    // SS_NOTIFY matters here: without it, a static control is transparent to hit testing, and the
    // mouse and cursor messages would name the dialog instead of the control.
    const DWORD line = SS_CENTER | SS_CENTERIMAGE | SS_NOTIFY | WS_GROUP;
    ExpectControls(dialog, {
        {5243, L"STATIC", L"#5241", SS_ICON | SS_NOTIFY, 0, 80, 6, 20, 20},
        {5244, L"STATIC", L"ZOLT Multimedia Processor", line, 0, 1, 27, 174, 11},
        {5245, L"STATIC", L"Copyright (C) Zoltware", line, 0, 11, 37, 155, 11},
        {-1, L"STATIC", L"All Rights Reserved", line, 0, 55, 51, 66, 11},
        {5242, L"STATIC", L"WWW.ZOLTWARE.COM", line, WS_EX_STATICEDGE | WS_EX_TRANSPARENT, 47, 83, 83, 12},
    });
}

// The help texts use the id of the control they describe: 1051 is both the "&Enable" box and its
// text. The last four entries expect no text; LoadStringW finds nothing for an absent id and the
// zeroed buffer stays empty.
TEST_F(PageResources, StringTableHoldsTheTitlesAndOneHelpTextPerControl) {
    const struct {
        UINT id;
        const wchar_t* text;
    } strings[] = {
        {1, L"About"},
        {1010, L"Unsharp Mask Settings"},
        {1048, L"Check to use the default value of the radius. Default value is 1."},
        {1051, L"Check to enable Unsharp Mask effect."},
        {1052, L"Change the amount of sharpening."},
        {1053, L"Change Radius value. The higher the value the more blurring is introduced."},
        {1054, L"Change Threshold value. The higher the value the less noise is introduced."},
        {1055, L"Check to use the default value of the threshold. Default value is 0."},
        {1062, L"The amount of sharpening."},
        {1063, L"Radius value. The higher the value the more blurring is introduced."},
        {1064, L"Threshold value. The higher the value the less noise is introduced."},
        {1045, L""},
        {1065, L""},
        {3, L""},
        {5242, L""},
    };
    for (const auto& s : strings) {
        wchar_t text[256] = {};
        LoadStringW(Dll().Handle(), s.id, text, 256);
        EXPECT_EQ(std::wstring(text), s.text) << "string " << s.id;
    }
}

// Counts one resource name per call. The counter's address travels through the LONG_PTR parameter,
// and returning TRUE keeps the enumeration going to the end.
BOOL CALLBACK CountName(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) {
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

TEST_F(PageResources, TheOnlyIconIsOne32By32ImageIn16Colours) {
    int icons = 0;
    EnumResourceNamesW(Dll().Handle(), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, CountName,
                       reinterpret_cast<LONG_PTR>(&icons));
    EXPECT_EQ(icons, 1);
    HRSRC found = FindResourceW(Dll().Handle(), MAKEINTRESOURCEW(IDI_LIBRARY_ICON), MAKEINTRESOURCEW(14));
    ASSERT_NE(found, nullptr);
    const auto* group = static_cast<const BYTE*>(LockResource(LoadResource(Dll().Handle(), found)));
    // An icon group starts with three WORDs, the last of which, at offset 4, is the number of
    // images. The first entry therefore begins at offset 6, and its own bit count lies 6 bytes
    // further in. 4 bits per pixel agree with the 16 colours.
    WORD images = 0;
    std::memcpy(&images, group + 4, sizeof images);
    ASSERT_EQ(images, 1);
    const BYTE* entry = group + 6;  // width, height, colours, reserved, planes, bit count ...
    EXPECT_EQ(entry[0], 32);
    EXPECT_EQ(entry[1], 32);
    EXPECT_EQ(entry[2], 16);
    WORD bits = 0;
    std::memcpy(&bits, entry + 6, sizeof bits);
    EXPECT_EQ(bits, 4);
}

// Asks for the size before any window exists, then activates the page and lets the live dialog
// convert the template's units to pixels. The two must agree, since a frame reserves room from
// GetPageInfo alone.
TEST_F(PageResources, PageInfoGivesTheTitleAndTheSizeOfTheActivatedDialog) {
    RegisterCommonControls();
    const struct {
        const CLSID* page;
        const wchar_t* title;
    } pages[] = {{&CLSID_UnsharpMaskPage, L"Unsharp Mask Settings"}, {&CLSID_AboutPage, L"About"}};
    for (const auto& p : pages) {
        ComPtr<IPropertyPage> page = CreatePage(*p.page);
        ASSERT_TRUE(page);
        PROPPAGEINFO info = {};
        ASSERT_HR(S_OK, page->GetPageInfo(&info));
        EXPECT_EQ(std::wstring(info.pszTitle != nullptr ? info.pszTitle : L"(null)"), p.title);
        // The title was allocated for the caller with the COM task allocator, so the test frees it
        // after the comparison.
        CoTaskMemFree(info.pszTitle);
        EXPECT_HR(E_POINTER, page->GetPageInfo(nullptr));

        HostWindow host;
        // Deliberately unlike either page's size, so the rectangle passed to Activate can't be
        // mistaken for the source of the reported one.
        RECT where = {0, 0, 10, 10};
        ASSERT_HR(S_OK, page->Activate(host.Handle(), &where, FALSE));
        HWND dialog = host.PageDialog();
        RECT template_ = {0, 0, 0, 0};
        // The template's size mapped by the dialog itself: what the frame must make room for.
        template_.right = (p.page == &CLSID_AboutPage) ? 177 : 297;
        template_.bottom = (p.page == &CLSID_AboutPage) ? 101 : 173;
        MapDialogRect(dialog, &template_);
        EXPECT_EQ(info.size.cx, template_.right);
        EXPECT_EQ(info.size.cy, template_.bottom);
        // Catches the About page reporting its width of 177 dialog units as if they were pixels.
        EXPECT_GT(info.size.cx, 177);
        EXPECT_HR(S_OK, page->Deactivate());
        // Deactivate is valid once per activation; the second call must report an error.
        EXPECT_HR(E_UNEXPECTED, page->Deactivate());
    }
}

}  // namespace
