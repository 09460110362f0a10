/*
 * Decides whether an output name may be written, and has a regular file written under a temporary
 * name that is renamed at the end. MayWrite and Reserve classify the name through FactsOf; a
 * device gets no temporary name, and an empty temporary_ tells the later steps to write directly.
 * MayWrite comes first, then Open or Reserve, then Commit. An object destroyed before a successful
 * Commit deletes its temporary file.
 */
#include "OutputFile.h"

#include "SharpenGraph.h"

#include <cwchar>

namespace {

constexpr const wchar_t* kTemporaryMark = L".zolt-";

enum class Kind { Missing, Regular, Folder, Device };

// The defaults describe a name under which nothing was found. Two names can be compared only when
// known is true for both.
struct Facts {
    Kind kind = Kind::Missing;
    bool readOnly = false;
    bool known = false;  // volume and index read
    DWORD volume = 0;
    ULONGLONG index = 0;
};

bool InDeviceNamespace(const std::wstring& path) {
    return path.rfind(L"\\\\.\\", 0) == 0 || path.rfind(L"//./", 0) == 0;
}

// What the name stands for now, looked at without opening it for reading or writing.
Facts FactsOf(const std::wstring& path) {
    Facts facts;
    // A pipe is not opened to look: that would connect to it.
    if (InDeviceNamespace(path)) {
        facts.kind = Kind::Device;
        return facts;
    }
    // Read by name first, because the open below can fail on a file that exists; the name then
    // still counts as a file or folder, with known left false.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // Access 0 allows a look at the attributes only, and full sharing lets others keep using the
    // file. Without FILE_FLAG_BACKUP_SEMANTICS a folder could not be opened.
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            facts.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::Folder : Kind::Regular;
            facts.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
        }
        return facts;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        facts.kind = Kind::Device;
    } else {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(file, &info)) {
            facts.known = true;
            facts.volume = info.dwVolumeSerialNumber;
            facts.index = (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
            facts.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::Folder : Kind::Regular;
            facts.readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        } else {
            facts.kind = Kind::Regular;
        }
    }
    CloseHandle(file);
    return facts;
}

bool ProcessRuns(DWORD id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    // Access denied proves that the process exists, so its file must stay; another failure counts
    // as ended.
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool runs = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return runs;
}

// Removes the temporary files that runs for `path` left and whose process has ended.
void RemoveLeftovers(const std::wstring& path) {
    const std::wstring pattern = path + kTemporaryMark + L"*.tmp";
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
    const std::wstring prefix = (slash == std::wstring::npos ? path : path.substr(slash + 1)) + kTemporaryMark;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        // The wildcard can also match short names, so the name is checked again. For a.avi the
        // prefix a.avi.zolt- has 11 characters, and a.avi.zolt-123.tmp leaves the digits 123 once
        // the 4 characters of .tmp are cut.
        if (name.size() <= prefix.size() + 4 || _wcsnicmp(name.c_str(), prefix.c_str(), prefix.size()) != 0) continue;
        const std::wstring digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        // At most nine digits, so that stoul cannot overflow and throw.
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
        const DWORD id = static_cast<DWORD>(std::stoul(digits));
        // This process's own file may be in use by another OutputFile, so it is skipped like that
        // of any running process.
        if (id == GetCurrentProcessId() || ProcessRuns(id)) continue;
        DeleteFileW((folder + name).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

OutputFile::~OutputFile() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    // Only after the close: Open shares the temporary file with nobody, so it cannot be deleted
    // while the handle is open.
    if (!temporary_.empty()) DeleteFileW(temporary_.c_str());
}

bool OutputFile::MayWrite(const std::wstring& path, const std::wstring& inputPath, bool overwrite,
                          std::wstring& error) {
    const Facts output = FactsOf(path);
    if (output.kind == Kind::Folder) {
        error = L"cannot write " + path + L": it is a folder";
        return false;
    }
    if (output.kind != Kind::Regular) return true;
    const Facts input = FactsOf(inputPath);
    // Volume and index identify the file itself, so another spelling or a hard link is caught too.
    // Tested before `overwrite`, which therefore cannot permit writing over the input.
    if (output.known && input.known && output.volume == input.volume && output.index == input.index) {
        error = path + L" is the input file; give another OUTPUT";
        return false;
    }
    if (output.readOnly) {
        error = L"cannot write " + path + L": it is read-only";
        return false;
    }
    if (!overwrite) {
        error = path + L" exists; give --overwrite (-y) to replace it";
        return false;
    }
    return true;
}

bool OutputFile::Reserve(const std::wstring& path, std::wstring& error) {
    const Facts facts = FactsOf(path);
    if (facts.kind == Kind::Folder) {
        error = L"cannot write " + path + L": it is a folder";
        return false;
    }
    path_ = path;
    if (facts.kind == Kind::Device) return true;
    RemoveLeftovers(path);
    temporary_ = path + kTemporaryMark + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    return true;
}

bool OutputFile::Open(const std::wstring& path, std::wstring& error) {
    if (!Reserve(path, error)) return false;
    const std::wstring& name = temporary_.empty() ? path : temporary_;
    // A device must exist already and is shared; the temporary file is created afresh and held
    // exclusively.
    file_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, temporary_.empty() ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0,
                        nullptr, temporary_.empty() ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
        error = L"cannot write " + path + L": " + HResultText(HRESULT_FROM_WIN32(GetLastError()));
        // Nothing was created here, so the destructor must not delete a file of that name.
        temporary_.clear();
        return false;
    }
    if (temporary_.empty()) {
        // The AVI Mux goes back to write its headers: a pipe or a terminal cannot take that.
        LARGE_INTEGER here{};
        if (GetFileType(file_) != FILE_TYPE_CHAR &&
            !SetFilePointerEx(file_, LARGE_INTEGER{}, &here, FILE_CURRENT)) {
            error = L"cannot write " + path + L": an AVI file is written with seeks; give a file name (or NUL)";
            return false;
        }
    }
    return true;
}

ULONGLONG OutputFile::Size() const {
    LARGE_INTEGER size{};
    // Gives 0 once Commit has closed the handle, so the size has to be asked for before.
    if (file_ == INVALID_HANDLE_VALUE || !GetFileSizeEx(file_, &size)) return 0;
    return static_cast<ULONGLONG>(size.QuadPart);
}

bool OutputFile::Commit(std::wstring& error) {
    BOOL closed = TRUE;
    if (file_ != INVALID_HANDLE_VALUE) closed = CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    if (!closed) {
        error = L"cannot write " + path_ + L": " + HResultText(HRESULT_FROM_WIN32(GetLastError()));
        return false;
    }
    if (temporary_.empty()) return true;
    // After Reserve there was no handle to close, and this moves the file that the writer made
    // under TemporaryPath. On failure temporary_ keeps its name, so the destructor removes the
    // file.
    if (!MoveFileExW(temporary_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = L"cannot write " + path_ + L": " + HResultText(HRESULT_FROM_WIN32(GetLastError()));
        return false;
    }
    temporary_.clear();
    return true;
}
