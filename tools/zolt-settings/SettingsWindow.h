// The program's one window: the picture through the filter on the left with its position bar and
// player buttons, the filter's own pages on the right with Save and Revert, a status line below.
// It starts from the stored settings, every change on a page is live in the picture, and when it
// closes the machine's stored settings are what they were or what was saved, byte for byte.
#pragma once

#include "FilterLoader.h"
#include "FilterSettings.h"
#include "FilterView.h"
#include "PageHost.h"
#include "PlayerGraph.h"
#include "StoredSettings.h"

#include <memory>
#include <string>

struct SettingsWindowOptions {
    std::wstring file;                // what to play; empty: the built-in test picture
    ISampleGrabberCB* tap = nullptr;  // sees each frame that leaves the filter (tests)
    bool quitOnClose = true;          // ends the thread's message loop when the window goes
    std::wstring saveProgram;         // runs the elevated save; empty: this program
    bool play = true;                 // starts playing what it opens (else paused on its first frame)
};

class SettingsWindow {
public:
    SettingsWindow() = default;
    ~SettingsWindow();
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;

    // Creates the filter, the window and its pages and plays the source; a file that cannot be
    // played is said in a message box and the test picture shown instead. False with `error`
    // when there is no filter or no window at all.
    bool Create(const SettingsWindowOptions& options, int show, std::wstring& error);
    HWND Handle() const { return window_; }
    // The window's keys: true when `message` was taken and must not be dispatched.
    bool PreTranslate(MSG* message);

    // What the menu and the buttons do.
    bool OpenSource(const std::wstring& file);  // a refusal is said in a message box
    bool SaveDefaults();
    HRESULT Revert();
    HRESULT ShowOriginal(bool original);
    bool ShowingOriginal() const { return view_ && view_->ShowingOriginal(); }
    bool HasUnsavedChanges() const;
    // Asks about unsaved changes; false when the user keeps the window open.
    bool MayClose();

    PlayerGraph& Player() { return player_; }
    // The object the pages are connected to: the filter as they see it.
    ComPtr<IQTZUshrpMsk> PagesObject() const { return ComPtr<IQTZUshrpMsk>(view_.Get()); }
    HWND PageDialog() const { return pages_.ActiveDialog(); }
    HWND StatusBar() const { return status_; }
    const std::wstring& DllPath() const { return loader_.DllPath(); }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    bool CreateControls();
    HRESULT CreatePages();
    void Command(int id);
    void Layout();
    void UpdatePosition();
    void UpdateStatus();
    void UpdateTitle();
    void SettingsChanged();
    void OnScroll(WPARAM wParam);
    void ShowError(const std::wstring& text) const;
    void Teardown();
    LSTATUS SaveElevated(const SettingValues& values);
    void TakeSnapshots();

    FilterLoader loader_;
    ComPtr<IBaseFilter> filter_;
    ComPtr<FilterView> view_;
    PageHost pages_;
    PlayerGraph player_;
    SettingsWindowOptions options_;
    SettingValues stored_{};  // what the stored settings are, as the filter read them
    std::unique_ptr<StoredSettings> stored32_, stored64_;
    HWND window_ = nullptr;
    HWND video_ = nullptr;
    HWND position_ = nullptr;
    HWND status_ = nullptr;
    HWND tabs_ = nullptr;
    HWND playButton_ = nullptr;
    HWND previousButton_ = nullptr;
    HWND nextButton_ = nullptr;
    HWND originalButton_ = nullptr;
    HWND saveButton_ = nullptr;
    HWND revertButton_ = nullptr;
    HFONT font_ = nullptr;
    HACCEL always_ = nullptr;
    HACCEL playerKeys_ = nullptr;
    bool loop_ = true;
    bool tracking_ = false;
    bool showAgainPending_ = false;
};
