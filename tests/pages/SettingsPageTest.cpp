// The settings page in a real window, connected to a real filter: the controls the user drives, what
// reaches the filter, the dirty notifications, the greying rules, Apply and cancel, the help line.
#include "ControlSettings.h"
#include "PageTesting.h"

#include "ClassIds.h"
#include "PageResources.h"

#include <commctrl.h>

using namespace PageTesting;
using TestSupport::Dll;

namespace {

using FilterSettings = TestSupport::ControlSettings;

// Every control of the page with its enablement group.
enum class Group { Always, Effect, RadiusRow, ThresholdRow };
// Pairs one control with the condition that decides whether it may be used. ExpectEnablement walks
// the table of these, so a control missing from it is not checked by any test.
struct ControlGroup {
    int id;
    Group group;
};
// The two Default check boxes stand under Effect and not under their own row: ticking one greys
// the row beside it, and the box itself has to stay usable to undo that. The amount has no Default
// box, so its row follows the Enable box alone.
const ControlGroup kGroups[] = {
    {IDC_ENABLE, Group::Always},          {IDC_HELP_LINE, Group::Always},
    {IDC_RADIUS_DEFAULT, Group::Effect},  {IDC_THRESHOLD_DEFAULT, Group::Effect},
    {IDC_AMOUNT_SLIDER, Group::Effect},   {IDC_AMOUNT_EDIT, Group::Effect},
    {IDC_AMOUNT_LESS, Group::Effect},     {IDC_AMOUNT_MORE, Group::Effect},
    {IDC_RADIUS_SLIDER, Group::RadiusRow}, {IDC_RADIUS_EDIT, Group::RadiusRow},
    {IDC_RADIUS_LESS, Group::RadiusRow},  {IDC_RADIUS_MORE, Group::RadiusRow},
    {IDC_THRESHOLD_SLIDER, Group::ThresholdRow}, {IDC_THRESHOLD_EDIT, Group::ThresholdRow},
    {IDC_THRESHOLD_LESS, Group::ThresholdRow},   {IDC_THRESHOLD_MORE, Group::ThresholdRow},
};

// Each test gets a fresh filter and a fresh page. The tests act on the page's controls and then
// look at the filter through control_, a second interface of the same object, so a value the page
// merely displays cannot pass for one it has written. dialog_ and connected_ record how far the
// page has been taken, which tells TearDown what is left to undo.
class SettingsPage : public TestSupport::DllTest {
protected:
    // The site is set before any test connects or activates the page, so siteRecord_ counts from
    // the first possible notification. A failed ASSERT skips the test body but not TearDown, which
    // therefore has to cope with a page that was never made.
    void SetUp() override {
        RegisterCommonControls();
        filter_ = Dll().CreateFilter();
        ASSERT_TRUE(filter_);
        control_ = filter_.As<IQTZUshrpMsk>();
        ASSERT_TRUE(control_);
        page_ = CreatePage(CLSID_UnsharpMaskPage);
        ASSERT_TRUE(page_);
        site_ = RecordingPageSite::Create(&siteRecord_);
        ASSERT_HR(S_OK, page_->SetPageSite(site_.Get()));
    }
    void TearDown() override {
        // The page is taken down in the reverse of its setup: window, object, site. Disconnecting
        // can still write the cancelled values back, so the filter must be alive at that point and
        // is released further down.
        if (page_) {
            if (dialog_ != nullptr) page_->Deactivate();
            if (connected_) page_->SetObjects(0, nullptr);
            page_->SetPageSite(nullptr);
        }
        page_ = nullptr;
        site_ = nullptr;
        control_ = nullptr;
        filter_ = nullptr;
        // The base class runs last, when this fixture holds no more references to the page, the
        // site or the filter.
        DllTest::TearDown();
    }

    void Put(const FilterSettings& s) { TestSupport::WriteSettings(control_.Get(), s); }
    FilterSettings Read() const { return TestSupport::ReadSettings(control_.Get()); }
    // The page takes the values it restores on cancel at this moment, so whatever a test wants
    // back must be in the filter already. connected_ is set after the ASSERT: a refused SetObjects
    // leaves it false, and TearDown then does not disconnect.
    void Connect() {
        IUnknown* object = filter_.Get();
        ASSERT_HR(S_OK, page_->SetObjects(1, &object));
        connected_ = true;
    }
    // The dialog is found as the host's only child, so the previous activation must have been
    // ended first. Controls are looked up through dialog_, and a handle from an earlier activation
    // is of no use after this.
    void Activate() {
        RECT rect = {0, 0, 600, 400};
        ASSERT_HR(S_OK, page_->Activate(host_.Handle(), &rect, FALSE));
        dialog_ = host_.PageDialog();
        ASSERT_NE(dialog_, nullptr);
    }
    // Ends the window but not the connection. Unapplied changes stay in the filter, and Activate
    // may follow directly. Clearing dialog_ keeps TearDown from deactivating a second time.
    void Deactivate() {
        ASSERT_HR(S_OK, page_->Deactivate());
        dialog_ = nullptr;
    }
    // Connected with every row in use, then shown.
    void Open(const FilterSettings& s = {250, 1, 0, VARIANT_TRUE, 0, 0}) {
        // Written before Connect, so these are also the values a cancel brings back. The fields
        // run amount, radius, threshold, enabled, default radius, default threshold; the default
        // argument has the effect on and both Default flags off, which leaves no row grey.
        Put(s);
        Connect();
        Activate();
    }
    HWND Item(int id) const { return GetDlgItem(dialog_, id); }
    std::wstring Text(int id) const { return WindowText(Item(id)); }
    LONG SliderPosition(int id) const { return static_cast<LONG>(SendMessageW(Item(id), TBM_GETPOS, 0, 0)); }
    bool Checked(int id) const { return IsDlgButtonChecked(dialog_, id) == BST_CHECKED; }
    // The three flags are the expected states of the three groups. With (true, false, true) the
    // radius slider, its box and its two labels must be grey and every other listed control
    // enabled.
    void ExpectEnablement(bool enabled, bool radiusRow, bool thresholdRow) const {
        for (const ControlGroup& c : kGroups) {
            const bool expected = c.group == Group::Always      ? true
                                  : c.group == Group::Effect    ? enabled
                                  : c.group == Group::RadiusRow ? radiusRow
                                                                : thresholdRow;
            EXPECT_EQ(IsWindowEnabled(Item(c.id)) != FALSE, expected) << "control " << c.id;
        }
    }

    HostWindow host_;
    ComPtr<IBaseFilter> filter_;
    ComPtr<IQTZUshrpMsk> control_;
    ComPtr<IPropertyPage> page_;
    ComPtr<IPropertyPageSite> site_;
    // A plain pointer to the object that site_ keeps alive, for reading the counts; it must not be
    // used after site_ is released.
    RecordingPageSite* siteRecord_ = nullptr;
    HWND dialog_ = nullptr;
    bool connected_ = false;
};

TEST_F(SettingsPage, ActivationShowsTheFilterSettingsAndMarksNothingDirty) {
    // The threshold is 9 although its Default flag is on. The page must show the 9 and grey the
    // row, not replace it by the default value.
    Open({123, 7, 9, VARIANT_TRUE, 0, VARIANT_TRUE});
    EXPECT_EQ(Text(IDC_AMOUNT_EDIT), L"123");
    EXPECT_EQ(Text(IDC_RADIUS_EDIT), L"7");
    EXPECT_EQ(Text(IDC_THRESHOLD_EDIT), L"9");
    const struct {
        int slider;
        LONG position, low, high;
    } sliders[] = {{IDC_AMOUNT_SLIDER, 123, 0, 500}, {IDC_RADIUS_SLIDER, 7, 1, 100}, {IDC_THRESHOLD_SLIDER, 9, 0, 255}};
    for (const auto& s : sliders) {
        EXPECT_EQ(SliderPosition(s.slider), s.position) << s.slider;
        EXPECT_EQ(SendMessageW(Item(s.slider), TBM_GETRANGEMIN, 0, 0), s.low) << s.slider;
        EXPECT_EQ(SendMessageW(Item(s.slider), TBM_GETRANGEMAX, 0, 0), s.high) << s.slider;
        EXPECT_EQ(SendMessageW(Item(s.slider), TBM_GETPAGESIZE, 0, 0), 5) << s.slider;
        EXPECT_EQ(SendMessageW(Item(s.slider), TBM_GETLINESIZE, 0, 0), 1) << s.slider;
    }
    EXPECT_TRUE(Checked(IDC_ENABLE));
    EXPECT_FALSE(Checked(IDC_RADIUS_DEFAULT));
    EXPECT_TRUE(Checked(IDC_THRESHOLD_DEFAULT));
    ExpectEnablement(true, true, false);
    EXPECT_EQ(Text(IDC_HELP_LINE), L"");
    // Filling an edit box from code raises the same change notification as typing does, so the
    // page has to tell its own writes from the user's.
    EXPECT_EQ(siteRecord_->DirtyNotifications(), 0);
    EXPECT_HR(S_FALSE, page_->IsPageDirty());
    // Opening the page must not write anything back, neither a clamped value nor the default in
    // place of the 9.
    EXPECT_EQ(Read(), (FilterSettings{123, 7, 9, VARIANT_TRUE, 0, VARIANT_TRUE}));
}

// One entry of text typed into a box. stored is expected in two places, the slider and the filter,
// while shown is what the box itself must read afterwards.
struct TypingCase {
    int edit;
    int slider;
    const wchar_t* typed;
    const wchar_t* shown;
    LONG stored;
    bool changesTheValue;
};

TEST_F(SettingsPage, TypedValuesAreClampedRewrittenAndWrittenAtOnce) {
    // The cases share one open page, so each starts from what the one before left. The empty
    // threshold goes from 20 to 0 and counts as a change; the "0" typed next finds 0 already there
    // and does not.
    const TypingCase cases[] = {
        {IDC_AMOUNT_EDIT, IDC_AMOUNT_SLIDER, L"600", L"500", 500, true},
        {IDC_AMOUNT_EDIT, IDC_AMOUNT_SLIDER, L"42", L"42", 42, true},
        {IDC_AMOUNT_EDIT, IDC_AMOUNT_SLIDER, L"", L"0", 0, true},
        {IDC_RADIUS_EDIT, IDC_RADIUS_SLIDER, L"", L"1", 1, true},
        {IDC_RADIUS_EDIT, IDC_RADIUS_SLIDER, L"250", L"100", 100, true},
        {IDC_RADIUS_EDIT, IDC_RADIUS_SLIDER, L"0", L"1", 1, true},
        {IDC_RADIUS_EDIT, IDC_RADIUS_SLIDER, L"33", L"33", 33, true},
        {IDC_THRESHOLD_EDIT, IDC_THRESHOLD_SLIDER, L"", L"0", 0, true},
        {IDC_THRESHOLD_EDIT, IDC_THRESHOLD_SLIDER, L"0", L"0", 0, false},
        {IDC_THRESHOLD_EDIT, IDC_THRESHOLD_SLIDER, L"300", L"255", 255, true},
        {IDC_THRESHOLD_EDIT, IDC_THRESHOLD_SLIDER, L"50", L"50", 50, true},
    };
    Open({250, 10, 20, VARIANT_TRUE, 0, 0});
    for (const TypingCase& c : cases) {
        const int before = siteRecord_->DirtyNotifications();
        Type(Item(c.edit), c.typed);
        EXPECT_EQ(Text(c.edit), c.shown) << "typed '" << testing::PrintToString(std::wstring(c.typed)) << "'";
        EXPECT_EQ(SliderPosition(c.slider), c.stored) << c.edit;
        const FilterSettings now = Read();
        const LONG stored = c.edit == IDC_AMOUNT_EDIT ? now[Setting::Amount] : c.edit == IDC_RADIUS_EDIT ? now[Setting::Radius] : now[Setting::Threshold];
        EXPECT_EQ(stored, c.stored) << c.edit;
        // Compared with "greater" because a number is typed one character at a time and can report
        // more than once: "42" passes through 4 on its way.
        EXPECT_EQ(siteRecord_->DirtyNotifications() > before, c.changesTheValue) << c.edit;
        // Holds for the unchanged case too, since nothing is applied in this loop and the earlier
        // cases have already made the page dirty.
        EXPECT_HR(S_OK, page_->IsPageDirty());
    }
}

TEST_F(SettingsPage, RetypingTheShownValueMarksNothing) {
    // The starting amount has a single digit on purpose. Retyping 250 would pass through 2 and 25,
    // which are real changes.
    Open({7, 1, 0, VARIANT_TRUE, 0, 0});
    // One character, the same value: the box changes, the value does not.
    Type(Item(IDC_AMOUNT_EDIT), L"7");
    EXPECT_EQ(siteRecord_->DirtyNotifications(), 0);
    EXPECT_HR(S_FALSE, page_->IsPageDirty());
    EXPECT_EQ(Read()[Setting::Amount], 7);
}

struct SliderCase {
    int slider;
    int edit;
    LONG position;
};

// All positions lie inside their slider's range, so the same number is expected in the box and in
// the filter. A move counts as exactly one notification here, unlike typing.
TEST_F(SettingsPage, SlidersMoveTheirEditBoxAndTheFilterAndMarkDirty) {
    const SliderCase cases[] = {
        {IDC_AMOUNT_SLIDER, IDC_AMOUNT_EDIT, 377},
        {IDC_RADIUS_SLIDER, IDC_RADIUS_EDIT, 64},
        {IDC_THRESHOLD_SLIDER, IDC_THRESHOLD_EDIT, 200},
        // The thumb clicked without moving still marks the page dirty.
        {IDC_THRESHOLD_SLIDER, IDC_THRESHOLD_EDIT, 200},
    };
    Open();
    for (const SliderCase& c : cases) {
        const int before = siteRecord_->DirtyNotifications();
        Slide(dialog_, Item(c.slider), c.position);
        EXPECT_EQ(Text(c.edit), std::to_wstring(c.position)) << c.slider;
        const FilterSettings now = Read();
        const LONG stored =
            c.slider == IDC_AMOUNT_SLIDER ? now[Setting::Amount] : c.slider == IDC_RADIUS_SLIDER ? now[Setting::Radius] : now[Setting::Threshold];
        EXPECT_EQ(stored, c.position) << c.slider;
        EXPECT_EQ(siteRecord_->DirtyNotifications(), before + 1) << c.slider;
    }
    EXPECT_HR(S_OK, page_->IsPageDirty());
}

TEST_F(SettingsPage, KeyboardOnAFocusedSliderMovesByLineAndByPage) {
    // The keys build on each other from radius 10: a line is 1 and a page is 5, so right gives 11,
    // page down 16, left 15 and page up 10. Home and End then reach the ends of the range, 1 and
    // 100.
    const struct {
        WPARAM key;
        LONG expected;
    } keys[] = {{VK_RIGHT, 11}, {VK_NEXT, 16}, {VK_LEFT, 15}, {VK_PRIOR, 10}, {VK_HOME, 1}, {VK_END, 100}};
    Open({250, 10, 0, VARIANT_TRUE, 0, 0});
    for (const auto& k : keys) {
        const int before = siteRecord_->DirtyNotifications();
        PressKey(Item(IDC_RADIUS_SLIDER), k.key);
        EXPECT_EQ(SliderPosition(IDC_RADIUS_SLIDER), k.expected) << "key " << k.key;
        EXPECT_EQ(Text(IDC_RADIUS_EDIT), std::to_wstring(k.expected)) << "key " << k.key;
        EXPECT_EQ(Read()[Setting::Radius], k.expected) << "key " << k.key;
        // A trackbar can notify its parent for the key press and again for the release, so the
        // exact count is left open.
        EXPECT_GT(siteRecord_->DirtyNotifications(), before) << "key " << k.key;
    }
}

TEST_F(SettingsPage, EnableGreysTheEffectAndRestoresTheRowsByTheirDefaults) {
    Open({250, 1, 0, VARIANT_TRUE, VARIANT_TRUE, 0});
    ExpectEnablement(true, false, true);

    Click(Item(IDC_ENABLE));
    EXPECT_FALSE(Checked(IDC_ENABLE));
    // Read by index, a flag is compared with 0 or 1 here, not with VARIANT_TRUE, which is -1.
    EXPECT_EQ(Read()[Setting::Enabled], 0);
    ExpectEnablement(false, false, false);
    EXPECT_EQ(siteRecord_->DirtyNotifications(), 1);

    Click(Item(IDC_ENABLE));
    EXPECT_EQ(Read()[Setting::Enabled], 1);
    // Turning the effect on again must not simply enable everything: the radius still uses its
    // default, so its row stays grey.
    ExpectEnablement(true, false, true);
    EXPECT_EQ(siteRecord_->DirtyNotifications(), 2);
}

TEST_F(SettingsPage, DefaultCheckboxesGreyTheirRowAlsoAfterReactivation) {
    Open({250, 12, 34, VARIANT_TRUE, 0, 0});
    Click(Item(IDC_RADIUS_DEFAULT));
    EXPECT_EQ(Read()[Setting::UseDefaultRadius], 1);
    ExpectEnablement(true, false, true);
    // Using the default leaves the user's own radius in place, in the box, on the slider and, as
    // the end of the test shows, in the filter.
    EXPECT_EQ(Text(IDC_RADIUS_EDIT), L"12");
    EXPECT_EQ(SliderPosition(IDC_RADIUS_SLIDER), 12);
    EXPECT_EQ(siteRecord_->DirtyNotifications(), 1);

    // The new dialog starts from the template, so the greying has to be worked out again from the
    // filter's flags.
    Deactivate();
    Activate();
    EXPECT_TRUE(Checked(IDC_RADIUS_DEFAULT));
    ExpectEnablement(true, false, true);

    Click(Item(IDC_ENABLE));
    Click(Item(IDC_ENABLE));
    ExpectEnablement(true, false, true);

    Click(Item(IDC_THRESHOLD_DEFAULT));
    EXPECT_EQ(Read()[Setting::UseDefaultThreshold], 1);
    ExpectEnablement(true, false, false);
    Click(Item(IDC_RADIUS_DEFAULT));
    EXPECT_EQ(Read()[Setting::UseDefaultRadius], 0);
    ExpectEnablement(true, true, false);
    EXPECT_EQ(Read()[Setting::Radius], 12);
}

TEST_F(SettingsPage, CancelRestoresTheValuesFromConnectionDefaultsIncluded) {
    const FilterSettings connected = {250, 1, 0, VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE};
    Open(connected);
    EXPECT_TRUE(Checked(IDC_ENABLE));
    EXPECT_TRUE(Checked(IDC_RADIUS_DEFAULT));
    EXPECT_TRUE(Checked(IDC_THRESHOLD_DEFAULT));
    // The Default box is cleared before the typing because the threshold row is grey until then,
    // and Enable comes last because it greys all the rest.
    Click(Item(IDC_THRESHOLD_DEFAULT));
    Type(Item(IDC_THRESHOLD_EDIT), L"77");
    Slide(dialog_, Item(IDC_AMOUNT_SLIDER), 480);
    Click(Item(IDC_RADIUS_DEFAULT));
    Click(Item(IDC_ENABLE));
    EXPECT_EQ(Read(), (FilterSettings{480, 1, 77, 0, 0, 0}));

    Deactivate();
    // This call is the cancel: closing the window alone leaves the changed values in the filter.
    // connected_ is cleared by hand because the test bypasses the fixture here.
    ASSERT_HR(S_OK, page_->SetObjects(0, nullptr));
    connected_ = false;
    EXPECT_EQ(Read(), connected);
}

TEST_F(SettingsPage, ApplyKeepsTheValuesAndCancelReturnsToTheLastApply) {
    Open({250, 1, 0, VARIANT_TRUE, 0, 0});
    Type(Item(IDC_THRESHOLD_EDIT), L"50");
    Slide(dialog_, Item(IDC_RADIUS_SLIDER), 9);
    const FilterSettings applied = {250, 9, 50, VARIANT_TRUE, 0, 0};
    EXPECT_HR(S_OK, page_->IsPageDirty());
    // Apply clears the dirty state and makes the present values the ones a later cancel returns
    // to.
    EXPECT_HR(S_OK, page_->Apply());
    EXPECT_HR(S_FALSE, page_->IsPageDirty());
    EXPECT_EQ(Read(), applied);

    Type(Item(IDC_AMOUNT_EDIT), L"3");
    Click(Item(IDC_RADIUS_DEFAULT));
    EXPECT_EQ(Read()[Setting::Amount], 3);
    Deactivate();
    Activate();
    // Closing and showing the page without disconnecting keeps the unapplied 3; the return to 250
    // comes with SetObjects(0) below.
    EXPECT_EQ(Text(IDC_AMOUNT_EDIT), L"3");
    Deactivate();
    ASSERT_HR(S_OK, page_->SetObjects(0, nullptr));
    connected_ = false;
    EXPECT_EQ(Read(), applied);

    // Opened again: the applied threshold shows on the slider and in the box.
    Connect();
    Activate();
    EXPECT_EQ(SliderPosition(IDC_THRESHOLD_SLIDER), 50);
    EXPECT_EQ(Text(IDC_THRESHOLD_EDIT), L"50");
}

TEST_F(SettingsPage, ApplyThenCloseLeavesTheFilterAsApplied) {
    Open();
    Slide(dialog_, Item(IDC_AMOUNT_SLIDER), 111);
    EXPECT_HR(S_OK, page_->Apply());
    Deactivate();
    ASSERT_HR(S_OK, page_->SetObjects(0, nullptr));
    connected_ = false;
    // Without the new restore point set by Apply, disconnecting would bring back the 250 from
    // Open.
    EXPECT_EQ(Read()[Setting::Amount], 111);
}

TEST_F(SettingsPage, HelpLineShowsTheTextOfTheControlUnderThePointer) {
    // Each control without a text follows one that has a text, so an empty line proves that the
    // old text was removed and not merely that none was written.
    const struct {
        int id;
        const wchar_t* text;
    } cases[] = {
        {IDC_RADIUS_SLIDER, L"Change Radius value. The higher the value the more blurring is introduced."},
        {IDC_RADIUS_LESS, L""},
        {IDC_ENABLE, L"Check to enable Unsharp Mask effect."},
        {IDC_AMOUNT_SLIDER, L"Change the amount of sharpening."},
        {IDC_THRESHOLD_SLIDER, L"Change Threshold value. The higher the value the less noise is introduced."},
        {IDC_RADIUS_DEFAULT, L"Check to use the default value of the radius. Default value is 1."},
        {IDC_THRESHOLD_DEFAULT, L"Check to use the default value of the threshold. Default value is 0."},
        {IDC_AMOUNT_EDIT, L"The amount of sharpening."},
        {IDC_HELP_LINE, L""},
        {IDC_RADIUS_EDIT, L"Radius value. The higher the value the more blurring is introduced."},
        {IDC_THRESHOLD_EDIT, L"Threshold value. The higher the value the less noise is introduced."},
        {IDC_AMOUNT_MORE, L""},
    };
    Open();
    for (const auto& c : cases) {
        PointerOver(Item(c.id));
        EXPECT_EQ(Text(IDC_HELP_LINE), c.text) << "over " << c.id;
    }
    // Fills the line first, so that the empty text over the background is a change.
    PointerOver(Item(IDC_ENABLE));
    PointerOver(dialog_);
    EXPECT_EQ(Text(IDC_HELP_LINE), L"") << "over the page's background";
}

TEST_F(SettingsPage, HelpLineIsBlueOnTheButtonFaceAndTheLabelsKeepTheirColours) {
    Open();
    const StaticColours help = ColoursOf(dialog_, Item(IDC_HELP_LINE));
    EXPECT_EQ(help.text, RGB(0, 0, 230));
    EXPECT_EQ(help.backgroundMode, TRANSPARENT);
    // The system colour brushes are shared handles owned by the system, so the handles themselves
    // can be compared.
    EXPECT_EQ(help.brush, GetSysColorBrush(COLOR_BTNFACE));
    // This label sends the dialog the same message as the help line, so the page must choose the
    // colour by control.
    const StaticColours label = ColoursOf(dialog_, Item(IDC_RADIUS_LESS));
    EXPECT_NE(label.text, RGB(0, 0, 230));
}

TEST_F(SettingsPage, AnObjectWithoutTheControlInterfaceLeavesTheTemplateAlone) {
    // The site serves as a valid COM object that lacks the filter's control interface. connected_
    // stays false, so TearDown does not disconnect it.
    IUnknown* object = site_.Get();
    EXPECT_HR(E_NOINTERFACE, page_->SetObjects(1, &object));
    Activate();
    EXPECT_EQ(Text(IDC_AMOUNT_EDIT), L"");
    EXPECT_FALSE(Checked(IDC_ENABLE));
    ExpectEnablement(true, true, true);
    // The controls react as plain Windows controls, but with no object behind the page there is
    // nothing to change and nothing to report to the site.
    Click(Item(IDC_ENABLE));
    Type(Item(IDC_RADIUS_EDIT), L"5");
    Slide(dialog_, Item(IDC_AMOUNT_SLIDER), 3);
    EXPECT_EQ(siteRecord_->DirtyNotifications(), 0);
    EXPECT_HR(E_UNEXPECTED, page_->Apply());
    EXPECT_HR(E_UNEXPECTED, page_->SetObjects(0, nullptr));
}

}  // namespace
