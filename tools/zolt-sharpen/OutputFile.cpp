/*
 * Keeps a file's life in two members: a valid file_ is a handle to close, a non-empty temporary_ a
 * file to delete. Reserve sets the names, Open also creates the file, and Commit ends both states,
 * so the destructor then has nothing to do.
 */
#include "OutputFile.h"

#include "SharpenGraph.h"

OutputFile::~OutputFile() {
    // The handle shares nothing, so the file could not be deleted while it is open.
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    if (!temporary_.empty()) DeleteFileW(temporary_.c_str());
}

bool OutputFile::Reserve(const std::wstring& path, std::wstring& error) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = L"cannot write " + path + L": it is a folder";
        return false;
    }
    path_ = path;
    // For out.avi in process 1234 this gives out.avi.zolt-1234.tmp. The same folder keeps the
    // later rename on one volume.
    temporary_ = path + L".zolt-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    return true;
}

bool OutputFile::Open(const std::wstring& path, std::wstring& error) {
    if (!Reserve(path, error)) return false;
    file_ = CreateFileW(temporary_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
        error = L"cannot write " + path + L": " + HResultText(HRESULT_FROM_WIN32(GetLastError()));
        temporary_.clear();
        return false;
    }
    return true;
}

ULONGLONG OutputFile::Size() const {
    LARGE_INTEGER size{};
    if (file_ == INVALID_HANDLE_VALUE || !GetFileSizeEx(file_, &size)) return 0;
    return static_cast<ULONGLONG>(size.QuadPart);
}

bool OutputFile::Commit(std::wstring& error) {
    BOOL closed = TRUE;
    if (file_ != INVALID_HANDLE_VALUE) closed = CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    // On failure temporary_ stays set, and the destructor deletes the file.
    if (!closed || !MoveFileExW(temporary_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = L"cannot write " + path_ + L": " + HResultText(HRESULT_FROM_WIN32(GetLastError()));
        return false;
    }
    temporary_.clear();
    return true;
}
