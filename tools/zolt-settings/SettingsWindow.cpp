/*
 * Runs the program's window around a filter object: it creates the filter, wraps it in a view that
 * reports changes, lets the property pages work on that view and plays a source through the
 * filter. Menu items, keys and buttons arrive as WM_COMMAND and end in Command; a timer, graph
 * events and posted messages keep the position bar, status line and picture current. "Changed" is
 * worked out by comparing the filter's live values with stored_, the values read at the start or
 * last saved. Two registry snapshots frame the filter's life: they are taken before it is created
 * and put back after it is released, so the order in Create and Teardown matters.
 */
#include "SettingsWindow.h"

#include "ErrorText.h"
#include "Resources.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cwchar>
#include <vector>

namespace {

const wchar_t kWindowClass[] = L"ZoltUnsharpMaskSettings";
const wchar_t kVideoClass[] = L"ZoltUnsharpMaskVideo";
const wchar_t kTitle[] = L"ZOLT Unsharp Mask Settings";
// Private messages start at WM_APP so that they cannot collide with the system's or the common
// controls' own numbers.
constexpr UINT kGraphEvent = WM_APP + 1;
constexpr UINT kShowAgain = WM_APP + 2;
constexpr UINT_PTR kPositionTimer = 1;
constexpr int kMargin = 8;
constexpr int kButtonHeight = 26;
constexpr int kButtonWidth = 96;

// Cuts after the last slash of either kind: "C:\Clips\a.avi" gives "a.avi". A name without a slash
// comes back whole.
std::wstring FileName(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// REFERENCE_TIME counts 100 ns units, so 100000 of them are a hundredth of a second. 754300000
// gives 7543 hundredths, shown as 01:15.43. Minutes are not carried into hours: an hour and a half
// reads 90:00.00.
std::wstring Clock(REFERENCE_TIME time) {
    const long long hundredths = time / 100000;
    wchar_t text[32];
    std::swprintf(text, 32, L"%02lld:%02lld.%02lld", hundredths / 6000, hundredths / 100 % 60, hundredths % 100);
    return text;
}

// Reads at most 63 characters, which is plenty for the button captions it is compared with.
std::wstring WindowText(HWND window) {
    wchar_t text[64] = {};
    GetWindowTextW(window, text, 64);
    return text;
}

// The static local runs the registration once per process and keeps its result, because
// registering the same class name twice would fail. A failure is kept as well, so later calls
// return false without trying again.
bool RegisterClasses(HINSTANCE instance) {
    static const bool registered = [instance] {
        WNDCLASSEXW main = {};
        main.cbSize = sizeof main;
        main.lpfnWndProc = DefWindowProcW;  // replaced by the window's own once it is made
        main.hInstance = instance;
        main.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_PROGRAM));
        main.hIconSm = main.hIcon;
        main.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
        main.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        main.lpszMenuName = MAKEINTRESOURCEW(IDM_MAIN);
        main.lpszClassName = kWindowClass;
        WNDCLASSEXW video = {};
        video.cbSize = sizeof video;
        video.lpfnWndProc = DefWindowProcW;
        video.hInstance = instance;
        video.hCursor = main.hCursor;
        video.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        video.lpszClassName = kVideoClass;
        return RegisterClassExW(&main) != 0 && RegisterClassExW(&video) != 0;
    }();
    return registered;
}

}  // namespace

// DestroyWindow runs WM_DESTROY, which already calls Teardown and clears window_. The call here
// serves a Create that failed before there was a window; after a normal close it finds no filter
// and restores nothing a second time. The font goes last, once the controls that use it are gone.
SettingsWindow::~SettingsWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
    Teardown();
    if (font_ != nullptr) DeleteObject(font_);
}

bool SettingsWindow::Create(const SettingsWindowOptions& options, int show, std::wstring& error) {
    options_ = options;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES | ICC_TAB_CLASSES};
    InitCommonControlsEx(&controls);
    if (!RegisterClasses(instance)) {
        error = L"cannot register the window class: " + HResultText(HRESULT_FROM_WIN32(GetLastError()));
        return false;
    }
    // Taken before the filter exists: it saves its settings when it goes, and those are put back.
    TakeSnapshots();
    HRESULT hr = loader_.Create(filter_, error);
    if (FAILED(hr)) {
        error += L": " + HResultText(hr);
        return false;
    }
    // The callback can run before the window exists, which is why SettingsChanged and UpdateTitle
    // test window_.
    hr = FilterView::Create(filter_.Get(), [this] { SettingsChanged(); }, view_);
    // The baseline for "changed" comes from the new filter itself, before a page or the user can
    // alter a value.
    if (SUCCEEDED(hr)) hr = ReadSettings(view_.Get(), stored_);
    if (FAILED(hr)) {
        error = L"the filter from " + loader_.DllPath() + L" does not answer its control interface: " + HResultText(hr);
        return false;
    }

    window_ = CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, kTitle, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                              CW_USEDEFAULT, CW_USEDEFAULT, 1120, 600, nullptr, nullptr, instance, nullptr);
    if (window_ == nullptr) {
        error = L"cannot create the window: " + HResultText(HRESULT_FROM_WIN32(GetLastError()));
        return false;
    }
    // The object pointer is stored before the procedure is swapped in, so Procedure finds it from
    // its first message on. Messages sent during CreateWindowExW went to DefWindowProcW.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SettingsWindow::Procedure));
    always_ = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDA_ALWAYS));
    playerKeys_ = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDA_PLAYER));
    if (!CreateControls()) {
        error = L"cannot create the window's controls: " + HResultText(HRESULT_FROM_WIN32(GetLastError()));
        return false;
    }
    hr = CreatePages();
    if (FAILED(hr)) {
        error = L"cannot show the filter's property pages: " + HResultText(hr);
        return false;
    }

    // Wide enough for the pages beside a picture of 640 pixels, tall enough for both.
    const SIZE pages = pages_.PreferredSize();
    // These sums mirror Layout and must change with it. In width, Layout spends three margins
    // beside the pages, which leaves the picture 648 pixels. In height it takes 88 pixels and the
    // status line from the 494 of the client area; the 24 is the allowance for that line.
    RECT frame = {0, 0, 640 + pages.cx + 4 * kMargin, 360 + 3 * kButtonHeight + 4 * kMargin + 24};
    if (frame.bottom < pages.cy + 3 * kButtonHeight + 4 * kMargin + 24) {
        frame.bottom = pages.cy + 3 * kButtonHeight + 4 * kMargin + 24;
    }
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, TRUE, WS_EX_CONTROLPARENT);
    SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Layout();
    ShowWindow(window_, show);
    UpdateWindow(window_);

    // A file that fails falls back to the test picture. If the test picture itself was asked for
    // and failed, it is not tried again.
    if (!OpenSource(options_.file) && !options_.file.empty()) OpenSource(std::wstring());
    // Ten times a second is enough for the clock and the position bar to follow playback.
    SetTimer(window_, kPositionTimer, 100, nullptr);
    return true;
}

bool SettingsWindow::CreateControls() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        font_ = CreateFontIndirectW(&metrics.lfMessageFont);
    }
    // The 10 by 10 size is a placeholder until Layout runs. For a child window the menu argument
    // carries the control's identifier, which comes back in WM_COMMAND.
    const auto make = [&](const wchar_t* type, const wchar_t* text, DWORD style, int id, DWORD extended = 0) {
        HWND control = CreateWindowExW(extended, type, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, window_,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        if (control != nullptr && font_ != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        return control;
    };
    // The order of creation is also the order in which Tab visits the controls, since new children
    // go to the end of their siblings.
    video_ = make(kVideoClass, L"", WS_CLIPCHILDREN, ID_VIDEO);
    position_ = make(TRACKBAR_CLASSW, L"", TBS_HORZ | TBS_NOTICKS | WS_TABSTOP, ID_POSITION);
    playButton_ = make(L"BUTTON", L"Play", BS_PUSHBUTTON | WS_TABSTOP, ID_PLAY);
    previousButton_ = make(L"BUTTON", L"< Frame", BS_PUSHBUTTON | WS_TABSTOP, ID_PREVIOUS);
    nextButton_ = make(L"BUTTON", L"Frame >", BS_PUSHBUTTON | WS_TABSTOP, ID_NEXT);
    originalButton_ = make(L"BUTTON", L"Original (E)", BS_AUTOCHECKBOX | BS_PUSHLIKE | WS_TABSTOP, ID_ORIGINAL);
    tabs_ = make(WC_TABCONTROLW, L"", WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP, ID_PAGES, WS_EX_CONTROLPARENT);
    saveButton_ = make(L"BUTTON", L"Save as defaults", BS_PUSHBUTTON | WS_TABSTOP, ID_SAVE);
    revertButton_ = make(L"BUTTON", L"Revert", BS_PUSHBUTTON | WS_TABSTOP, ID_REVERT);
    status_ = make(STATUSCLASSNAMEW, L"", SBARS_SIZEGRIP, ID_STATUS);
    return video_ && position_ && playButton_ && previousButton_ && nextButton_ && originalButton_ && tabs_ &&
           saveButton_ && revertButton_ && status_;
}

// Asks the filter which pages it has and creates them through the loader. The pages are connected
// to view_ rather than to filter_, so that what they set passes through the object that calls
// SettingsChanged.
HRESULT SettingsWindow::CreatePages() {
    ComPtr<ISpecifyPropertyPages> specify;
    HRESULT hr = filter_->QueryInterface(IID_ISpecifyPropertyPages, specify.PutVoid());
    CAUUID ids = {};
    if (SUCCEEDED(hr)) hr = specify->GetPages(&ids);
    if (FAILED(hr)) return hr;
    std::vector<ComPtr<IPropertyPage>> pages;
    for (ULONG i = 0; i < ids.cElems && SUCCEEDED(hr); ++i) {
        ComPtr<IPropertyPage> page;
        hr = loader_.CreateObject(ids.pElems[i], IID_IPropertyPage, page.PutVoid());
        if (SUCCEEDED(hr)) pages.push_back(page);
    }
    // The array of identifiers belongs to the caller and is freed before the error check, so a
    // page that could not be created does not leak it.
    CoTaskMemFree(ids.pElems);
    if (FAILED(hr)) return hr;
    return pages_.Open(tabs_, std::move(pages), static_cast<IQTZUshrpMsk*>(view_.Get()), [this] { UpdateTitle(); });
}

// Covers both the 32-bit and the 64-bit registry view. It runs again after a successful save;
// otherwise Teardown would put the old defaults back over the new ones.
void SettingsWindow::TakeSnapshots() {
    stored32_ = std::make_unique<StoredSettings>(KEY_WOW64_32KEY);
    stored64_ = std::make_unique<StoredSettings>(KEY_WOW64_64KEY);
}

// The pages and the player, which were handed the view and the filter, let go first; then the view
// and the filter are released. The restore has to come after that, or the filter's own write would
// overwrite it. It is harmless to call twice, because the second call finds filter_ empty.
void SettingsWindow::Teardown() {
    pages_.Close();
    player_.Close();
    view_ = nullptr;
    const bool hadFilter = static_cast<bool>(filter_);
    filter_ = nullptr;
    // The filter has just written its settings into this bitness's view; the stored ones go back.
    if (hadFilter) {
        if (stored64_) stored64_->Restore();
        if (stored32_) stored32_->Restore();
    }
}

// Offers a message to its takers in a fixed order: the keys that work everywhere, then Tab, then
// either the player's keys or the active page, depending on where the message is headed. Messages
// for windows outside this one are left alone.
bool SettingsWindow::PreTranslate(MSG* message) {
    if (window_ == nullptr) return false;
    if (message->hwnd != window_ && !IsChild(window_, message->hwnd)) return false;
    if (always_ != nullptr && TranslateAcceleratorW(window_, always_, message)) return true;
    // Tab goes through every control of the window, the page's among them, as in a dialog.
    if (message->message == WM_KEYDOWN && message->wParam == VK_TAB && (GetKeyState(VK_CONTROL) & 0x8000) == 0) {
        const bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
        if (HWND next = GetNextDlgTabItem(window_, GetFocus(), back ? TRUE : FALSE)) {
            SetFocus(next);
            // Text fields get their whole content selected when Tab reaches them, as a dialog
            // does, so that typing replaces the old value.
            if ((SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) != 0) SendMessageW(next, EM_SETSEL, 0, -1);
        }
        return true;
    }
    // The test uses the message's target window, so Space is a player key on the picture side but
    // still reaches a check box on a page.
    HWND page = pages_.ActiveDialog();
    const bool inPage = page != nullptr && (message->hwnd == page || IsChild(page, message->hwnd));
    if (!inPage) {
        return playerKeys_ != nullptr && TranslateAcceleratorW(window_, playerKeys_, message);
    }
    // In a page its own controls take the keys: arrows move its sliders, Space ticks its boxes.
    if (message->message >= WM_KEYFIRST && message->message <= WM_KEYLAST && pages_.TranslateAccelerator(message) == S_OK) {
        return true;
    }
    return IsDialogMessageW(page, message) != FALSE;
}

// An empty name stands for the built-in test picture. The position, status and title are refreshed
// after a failure too, so they show the player's actual state.
bool SettingsWindow::OpenSource(const std::wstring& file) {
    std::wstring error;
    const bool opened = player_.Open(file, filter_.Get(), video_, window_, kGraphEvent, options_.tap, error);
    if (opened && options_.play) player_.Play();
    if (!opened) {
        ShowError(L"Cannot play " + (file.empty() ? std::wstring(kTestPictureName) : file) + L":\n" + error);
    } else {
        SendMessageW(position_, TBM_SETRANGEMIN, FALSE, 0);
        // The position bar counts frames, not time. Ten seconds at 400000 units a frame are 250
        // frames, so the range is 0 to 249.
        const REFERENCE_TIME frames = player_.Duration() / player_.FrameTime();
        SendMessageW(position_, TBM_SETRANGEMAX, TRUE, static_cast<LPARAM>(frames > 0 ? frames - 1 : 0));
    }
    UpdatePosition();
    UpdateStatus();
    UpdateTitle();
    return opened;
}

// Compares values rather than remembering that something was touched: moving a slider away and
// back counts as unchanged. A failed read, or no view, also reports no changes.
bool SettingsWindow::HasUnsavedChanges() const {
    SettingValues now{};
    return view_ && SUCCEEDED(ReadSettings(view_.Get(), now)) && now != stored_;
}

bool SettingsWindow::SaveDefaults() {
    // The page keeps what it shows now instead of putting back what it had when it was connected.
    pages_.Apply();
    SettingValues values{};
    HRESULT hr = ReadSettings(view_.Get(), values);
    if (FAILED(hr)) {
        ShowError(L"The settings cannot be read from the filter: " + HResultText(hr));
        return false;
    }
    // The leading :: picks the free function that writes the values; without it the name would
    // find this member.
    LSTATUS status = ::SaveDefaults(values);
    if (status == ERROR_ACCESS_DENIED) {
        const int answer = MessageBoxW(
            window_,
            L"Saving the defaults for all programs needs administrator rights, which this program does not have.\n\n"
            L"Save them with administrator rights?",
            kTitle, MB_YESNO | MB_ICONWARNING);
        // Declining leaves stored_ and the snapshots untouched, so the window still shows the
        // settings as changed.
        if (answer != IDYES) return false;
        status = SaveElevated(values);
    }
    if (status != ERROR_SUCCESS) {
        ShowError(L"The settings were not saved; the stored ones are as they were.\n" +
                  HResultText(HRESULT_FROM_WIN32(status)));
        return false;
    }
    // From here on the saved values are the baseline, and the new snapshots are what Teardown will
    // put back.
    stored_ = values;
    TakeSnapshots();
    UpdateTitle();
    return true;
}

// Starts a program with the "runas" verb, hands it the values on its command line and takes its
// exit code as the status: 0 is ERROR_SUCCESS, and other codes reach the user as error text.
LSTATUS SettingsWindow::SaveElevated(const SettingValues& values) {
    std::vector<wchar_t> path(32768, L'\0');
    GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (!options_.saveProgram.empty()) {
        path.assign(options_.saveProgram.begin(), options_.saveProgram.end());
        path.push_back(L'\0');
    }
    const std::wstring parameters = L"--save-defaults " + FormatValues(values);
    SHELLEXECUTEINFOW run = {};
    run.cbSize = sizeof run;
    // NOCLOSEPROCESS supplies the process handle that the wait below needs. FLAG_NO_UI keeps the
    // shell from showing its own error box, since SaveDefaults reports the failure.
    run.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    run.hwnd = window_;
    run.lpVerb = L"runas";
    run.lpFile = path.data();
    run.lpParameters = parameters.c_str();
    run.nShow = SW_HIDE;
    // Turning down the consent prompt ends here too, with the error code that ShellExecuteExW
    // left.
    if (!ShellExecuteExW(&run)) return static_cast<LSTATUS>(GetLastError());
    if (run.hProcess == nullptr) return ERROR_CANCELLED;
    // The window keeps painting while the consent prompt and the save run, but takes no input.
    EnableWindow(window_, FALSE);
    // With one handle, WAIT_OBJECT_0 means the process has ended and the next value means that
    // messages are waiting. The queue must be emptied before waiting again, because the wait wakes
    // for new input and not for what was already seen.
    while (MsgWaitForMultipleObjects(1, &run.hProcess, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    EnableWindow(window_, TRUE);
    // The starting value is a failure, so an exit code that cannot be read is not taken for a
    // successful save.
    DWORD code = ERROR_CANCELLED;
    GetExitCodeProcess(run.hProcess, &code);
    CloseHandle(run.hProcess);
    return static_cast<LSTATUS>(code);
}

// Writes stored_ back into the live filter from inside the page host's reload. The registry is not
// involved.
HRESULT SettingsWindow::Revert() {
    const HRESULT hr = pages_.Reload([this] { return WriteSettings(view_.Get(), stored_); });
    UpdateTitle();
    return hr;
}

void SettingsWindow::SettingsChanged() {
    UpdateTitle();
    // A paused picture shows the change too: its frame once more, once the changes have settled.
    if (window_ != nullptr && !player_.Playing() && !showAgainPending_) {
        // The flag folds a burst of changes, such as a dragged slider, into one posted message;
        // the kShowAgain handler clears it. If posting fails the flag stays false and the next
        // change tries again.
        showAgainPending_ = PostMessageW(window_, kShowAgain, 0, 0) != FALSE;
    }
}

HRESULT SettingsWindow::ShowOriginal(bool original) {
    const HRESULT hr = view_ ? view_->ShowOriginal(original) : E_UNEXPECTED;
    if (SUCCEEDED(hr)) SettingsChanged();
    // The button is an automatic check box that has already flipped itself when clicked. Setting
    // it and the menu item from the filter's actual state keeps them in step, also after a refused
    // change or a switch by key.
    SendMessageW(originalButton_, BM_SETCHECK, ShowingOriginal() ? BST_CHECKED : BST_UNCHECKED, 0);
    CheckMenuItem(GetMenu(window_), ID_ORIGINAL, ShowingOriginal() ? MF_CHECKED : MF_UNCHECKED);
    UpdateStatus();
    return hr;
}

// Yes lets the window close only if the save succeeds. No lets it close as well, and Teardown then
// puts the stored settings back.
bool SettingsWindow::MayClose() {
    if (!HasUnsavedChanges()) return true;
    const int answer = MessageBoxW(window_,
                                   L"The settings have changed since they were stored.\n\n"
                                   L"Save them as the defaults for all programs?",
                                   kTitle, MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDCANCEL) return false;
    if (answer == IDYES) return SaveDefaults();
    return true;
}

void SettingsWindow::ShowError(const std::wstring& text) const {
    MessageBoxW(window_, text.c_str(), kTitle, MB_OK | MB_ICONERROR);
}

void SettingsWindow::Command(int id) {
    switch (id) {
        case ID_OPEN: {
            // The buffer starts with a zero, so the dialog opens without a suggested name, and it
            // has room for very long paths.
            std::vector<wchar_t> file(32768, L'\0');
            OPENFILENAMEW open = {};
            open.lStructSize = sizeof open;
            open.hwndOwner = window_;
            // The filter list must end with two zeros; the second is the literal's own terminator.
            open.lpstrFilter = L"Videos\0*.avi;*.mp4;*.mkv;*.mov;*.wmv;*.mpg;*.mpeg;*.m4v;*.webm\0All files\0*.*\0";
            open.lpstrFile = file.data();
            open.nMaxFile = static_cast<DWORD>(file.size());
            open.lpstrTitle = L"Open a video";
            open.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
            if (GetOpenFileNameW(&open)) {
                // Taken before the new file is opened, because the player's source name may change
                // with the attempt. The test picture's display name is turned back into the empty
                // string that OpenSource expects.
                const std::wstring previous = player_.SourceName() == kTestPictureName ? L"" : player_.SourceName();
                if (!OpenSource(file.data())) OpenSource(previous);
            }
            break;
        }
        case ID_TEST_PICTURE:
            OpenSource(std::wstring());
            break;
        case ID_EXIT:
            // Goes through WM_CLOSE so that the question about unsaved changes is asked here too.
            PostMessageW(window_, WM_CLOSE, 0, 0);
            break;
        case ID_PLAY:
            player_.Playing() ? player_.Pause() : player_.Play();
            UpdatePosition();
            break;
        case ID_PREVIOUS:
        case ID_NEXT:
            player_.Step(id == ID_NEXT ? 1 : -1);
            UpdatePosition();
            break;
        case ID_BACK_SECOND:
        case ID_FORWARD_SECOND:
            // One second is 10000000 units of 100 ns.
            player_.Seek(player_.Position() + (id == ID_FORWARD_SECOND ? 10000000 : -10000000));
            UpdatePosition();
            break;
        case ID_ORIGINAL:
            ShowOriginal(!ShowingOriginal());
            break;
        case ID_LOOP:
            loop_ = !loop_;
            CheckMenuItem(GetMenu(window_), ID_LOOP, loop_ ? MF_CHECKED : MF_UNCHECKED);
            break;
        case ID_SAVE:
            SaveDefaults();
            break;
        case ID_REVERT:
            Revert();
            break;
        case ID_SETTINGS_PAGE:
        case ID_ABOUT_PAGE:
            pages_.Select(id == ID_ABOUT_PAGE ? 1 : 0);
            break;
        default:
            break;
    }
}

// Gives the pages a fixed column on the right and the picture what is left. With a client width of
// 1000 and pages 400 wide, the pages start at 592 and the picture is 576 wide. The status line is
// created last, so its absence means that the controls are not ready yet.
void SettingsWindow::Layout() {
    if (window_ == nullptr || status_ == nullptr) return;
    // A status bar places itself along the parent's bottom edge on WM_SIZE, whatever the
    // arguments. This must come before its height is measured.
    SendMessageW(status_, WM_SIZE, 0, 0);
    RECT client = {};
    GetClientRect(window_, &client);
    RECT statusRect = {};
    GetWindowRect(status_, &statusRect);
    const int statusHeight = statusRect.bottom - statusRect.top;
    const int bottom = client.bottom - statusHeight;
    const SIZE pages = pages_.PreferredSize();
    const int right = client.right - kMargin;
    const int pagesLeft = right - pages.cx;
    MoveWindow(tabs_, pagesLeft, kMargin, pages.cx, pages.cy, TRUE);
    pages_.Layout();
    const int settingsRow = kMargin + pages.cy + kMargin;
    MoveWindow(saveButton_, pagesLeft, settingsRow, 140, kButtonHeight, TRUE);
    MoveWindow(revertButton_, pagesLeft + 140 + kMargin, settingsRow, kButtonWidth, kButtonHeight, TRUE);

    const int videoRight = pagesLeft - kMargin;
    const int buttonsTop = bottom - kMargin - kButtonHeight;
    const int positionTop = buttonsTop - kMargin - 30;
    int x = kMargin;
    for (HWND button : {playButton_, previousButton_, nextButton_, originalButton_}) {
        MoveWindow(button, x, buttonsTop, kButtonWidth, kButtonHeight, TRUE);
        x += kButtonWidth + kMargin;
    }
    // Widths and heights are held at zero or more, for a window too small to hold both columns.
    MoveWindow(position_, kMargin, positionTop, videoRight - kMargin > 0 ? videoRight - kMargin : 0, 30, TRUE);
    MoveWindow(video_, kMargin, kMargin, videoRight - kMargin > 0 ? videoRight - kMargin : 0,
               positionTop - 2 * kMargin > 0 ? positionTop - 2 * kMargin : 0, TRUE);
    RECT area = {};
    GetClientRect(video_, &area);
    player_.PlaceVideo(area);

    const int width = client.right;
    // The numbers are right edges, not widths: 220, 360, 500 and 660 for a width of 1000, and -1
    // runs to the end. In order the parts hold the source, picture size, clock, saved state and
    // filter path.
    int parts[] = {width * 22 / 100, width * 36 / 100, width * 50 / 100, width * 66 / 100, -1};
    SendMessageW(status_, SB_SETPARTS, 5, reinterpret_cast<LPARAM>(parts));
}

void SettingsWindow::UpdatePosition() {
    const REFERENCE_TIME position = player_.Position();
    // While the user drags the thumb the timer must not move it back to the playing position.
    if (!tracking_ && player_.FrameTime() > 0) {
        SendMessageW(position_, TBM_SETPOS, TRUE, static_cast<LPARAM>(position / player_.FrameTime()));
    }
    const wchar_t* action = player_.Playing() ? L"Pause" : L"Play";
    // The caption is set only when it differs, so the timer does not make the button repaint ten
    // times a second.
    if (WindowText(playButton_) != action) SetWindowTextW(playButton_, action);
    const std::wstring text = player_.IsOpen() ? Clock(position) + L" / " + Clock(player_.Duration()) : L"";
    SendMessageW(status_, SB_SETTEXTW, 2, reinterpret_cast<LPARAM>(text.c_str()));
}

void SettingsWindow::UpdateStatus() {
    const std::wstring source = player_.IsOpen() ? FileName(player_.SourceName()) : L"nothing playing";
    SendMessageW(status_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(source.c_str()));
    std::wstring size;
    if (player_.IsOpen()) {
        wchar_t text[64];
        // 1e7 units are one second, so a frame time of 400000 reads 25. Three significant digits
        // turn 333667, about 29.97, into 30.
        std::swprintf(text, 64, L"%ld x %ld, %.3g frames/s", player_.Width(), player_.Height(),
                      1e7 / static_cast<double>(player_.FrameTime()));
        size = text;
        if (ShowingOriginal()) size += L", original";
    }
    SendMessageW(status_, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(size.c_str()));
    const std::wstring dll = L"Filter: " + loader_.DllPath() +
                             (loader_.Registered() ? L" (registered)" : L" (beside this program)");
    SendMessageW(status_, SB_SETTEXTW, 4, reinterpret_cast<LPARAM>(dll.c_str()));
}

void SettingsWindow::UpdateTitle() {
    if (window_ == nullptr) return;
    const bool changed = HasUnsavedChanges();
    std::wstring title = std::wstring(kTitle) + L" - " +
                         (player_.IsOpen() ? FileName(player_.SourceName()) : std::wstring(L"nothing playing"));
    if (changed) title += L" (changed)";
    SetWindowTextW(window_, title.c_str());
    const wchar_t* state = changed ? L"Changed, not saved" : L"As stored";
    SendMessageW(status_, SB_SETTEXTW, 3, reinterpret_cast<LPARAM>(state));
    EnableWindow(revertButton_, changed);
}

void SettingsWindow::OnScroll(WPARAM wParam) {
    const int code = LOWORD(wParam);
    // Set before the early return, so that the closing TB_ENDTRACK clears it and the timer may
    // move the thumb again. That message brings no new position and causes no seek.
    tracking_ = code == TB_THUMBTRACK;
    if (code == TB_ENDTRACK) return;
    const LRESULT frame = SendMessageW(position_, TBM_GETPOS, 0, 0);
    // Turns the frame number back into time: frame 50 at 400000 units a frame is 20000000, two
    // seconds in.
    player_.Seek(static_cast<REFERENCE_TIME>(frame) * player_.FrameTime());
    if (!tracking_) UpdatePosition();
}

LRESULT CALLBACK SettingsWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<SettingsWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    // WM_NCDESTROY is the last message a window gets. Clearing the pointer cuts the link to the
    // object, while self still serves this one call.
    if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    return self->OnMessage(window, message, wParam, lParam);
}

LRESULT SettingsWindow::OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            Command(LOWORD(wParam));
            return 0;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header->hwndFrom == tabs_ && header->code == TCN_SELCHANGE) {
                pages_.Select(static_cast<int>(SendMessageW(tabs_, TCM_GETCURSEL, 0, 0)));
            }
            return 0;
        }
        case WM_HSCROLL:
            // The message carries the control's handle, so scrolling from another source is
            // ignored.
            if (reinterpret_cast<HWND>(lParam) == position_) OnScroll(wParam);
            return 0;
        case WM_SIZE:
            Layout();
            return 0;
        case WM_GETMINMAXINFO: {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
            limits->ptMinTrackSize = {760, 480};
            return 0;
        }
        case WM_TIMER:
            if (wParam == kPositionTimer) UpdatePosition();
            return 0;
        case kShowAgain:
            showAgainPending_ = false;
            // Playback may have started between the posting and now; the change then shows in the
            // coming frames anyway.
            if (!player_.Playing()) player_.ShowAgain();
            return 0;
        case kGraphEvent: {
            std::wstring error;
            if (!player_.HandleEvents(loop_, error)) ShowError(error);
            UpdatePosition();
            return 0;
        }
        case WM_CLOSE:
            if (MayClose()) DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            // The child windows still exist at this point, so the pages and the player can detach
            // from them in Teardown. Clearing window_ afterwards keeps the destructor from
            // destroying the window again.
            KillTimer(window, kPositionTimer);
            Teardown();
            window_ = nullptr;
            if (options_.quitOnClose) PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}
