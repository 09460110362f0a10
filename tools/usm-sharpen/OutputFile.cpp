/*
 * Gives a run a stream to write to and puts the finished file in place only on success. Open takes
 * standard output as it is; for a path it looks up what the name stands for now, refuses folders,
 * the input itself and files it may not replace, then picks a direct stream or a temporary file in
 * the same folder. The caller writes through Stream and then calls Commit, which closes the stream
 * and renames the temporary file over the target. Without a successful Commit the destructor
 * deletes that file, because temporary_ stays set until the rename has worked.
 */
#include "OutputFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

constexpr const char* kTemporaryMark = ".usm-";

enum class Kind { Missing, Regular, Folder, Other };

// What the name stands for now. `identity` tells two names of one file apart from two files.
struct Facts {
    Kind kind = Kind::Missing;
    bool readOnly = false;
    uint64_t device = 0;
    uint64_t index = 0;
    bool known = false;  // whether device and index were read
};

// Identities that were not read are all zero, so without the known test two such files would count
// as one.
bool SameFile(const Facts& a, const Facts& b) {
    return a.known && b.known && a.device == b.device && a.index == b.index;
}

long ProcessId() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
}

// Decides whether a temporary file may still belong to a live run. Being refused access proves
// that the process exists, so that answer counts as running and the file is kept.
bool ProcessRuns(long id) {
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool runs = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return runs;
#else
    // Signal 0 delivers nothing; kill only checks that the process exists and may be signalled.
    return kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
#endif
}

// Removes the temporary files of earlier runs for `path` whose process has ended (a run that was
// killed cannot remove its own).
void RemoveLeftovers(const std::string& path) {
    const fs::path target(path);
    const std::string prefix = target.filename().string() + kTemporaryMark;
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code failed;
    for (fs::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
        const std::string name = it->path().filename().string();
        // The length test keeps the subtraction below from wrapping around. For the target out.bgr
        // the prefix out.bgr.usm- has 12 characters, so out.bgr.usm-1234.tmp with 20 leaves 20 -
        // 12 - 4 = 4 digits, the process id 1234.
        if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.compare(name.size() - 4, 4, ".tmp") != 0) continue;
        const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        // Nine digits at most fit a 32-bit long, so std::stol cannot throw; names with anything
        // but digits here are not ours to delete.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
        const long id = std::stol(digits);
        if (id == ProcessId() || ProcessRuns(id)) continue;
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

std::string SystemText(int code) {
    return std::system_category().message(code);
}

#ifdef _WIN32
void ReadIdentity(HANDLE file, Facts& facts) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return;
    facts.device = info.dwVolumeSerialNumber;
    facts.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    facts.known = true;
    facts.readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

Facts FactsOfHandle(HANDLE file) {
    Facts facts;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        facts.kind = Kind::Other;
        return facts;
    }
    facts.kind = Kind::Regular;
    ReadIdentity(file, facts);
    return facts;
}

Facts FactsOfName(const std::string& path) {
    Facts facts;
    // A name in the device namespace (a pipe, say) is not opened to look: that would connect to it.
    if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0) {
        facts.kind = Kind::Other;
        return facts;
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // Access 0 is enough to query the file without reading it, and a folder opens only with
    // FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // The name exists but cannot be opened: it counts as a regular file, so Open still demands
        // the overwrite option.
        if (attributes != INVALID_FILE_ATTRIBUTES) facts.kind = Kind::Regular;
        return facts;
    }
    facts = FactsOfHandle(file);
    CloseHandle(file);
    // A folder's handle also reports the disk type, so FactsOfHandle has called it Regular; the
    // attribute corrects that.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) facts.kind = Kind::Folder;
    return facts;
}

Facts FactsOfInput(const std::string& path) {
    if (path == "-") return FactsOfHandle(GetStdHandle(STD_INPUT_HANDLE));
    return FactsOfName(path);
}

// Moves `from` over `to`; the system's reason if it cannot.
std::string ReplaceFile(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move would fail whenever OUTPUT already exists.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    return SystemText(static_cast<int>(GetLastError()));
}
#else
Facts FactsOfStat(const struct stat& status) {
    Facts facts;
    if (S_ISDIR(status.st_mode)) {
        facts.kind = Kind::Folder;
    } else if (S_ISREG(status.st_mode)) {
        facts.kind = Kind::Regular;
        // By the mode, not by access(): the superuser may write to anything.
        facts.readOnly = (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    } else {
        facts.kind = Kind::Other;
    }
    facts.device = static_cast<uint64_t>(status.st_dev);
    facts.index = static_cast<uint64_t>(status.st_ino);
    facts.known = true;
    return facts;
}

Facts FactsOfName(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return Facts{};
    return FactsOfStat(status);
}

Facts FactsOfInput(const std::string& path) {
    if (path != "-") return FactsOfName(path);
    struct stat status {};
    if (fstat(STDIN_FILENO, &status) != 0) return Facts{};
    return FactsOfStat(status);
}

std::string ReplaceFile(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return {};
    return SystemText(errno);
}
#endif

}  // namespace

// Closes before removing, since Windows does not delete a file that is still open this way.
// Standard output is not owned and stays open.
OutputFile::~OutputFile() {
    if (file_ != nullptr && ownsFile_) std::fclose(file_);
    if (!temporary_.empty()) std::remove(temporary_.c_str());
}

bool OutputFile::Open(const std::string& path, const std::string& inputPath, bool overwrite, std::string& error) {
    if (path == "-") {
        file_ = stdout;
        return true;
    }
    const Facts output = FactsOfName(path);
    if (output.kind == Kind::Folder) {
        error = "cannot write " + path + ": it is a folder";
        return false;
    }
    if (output.kind == Kind::Other) {
        // A device, a pipe or a terminal: written as it is, never replaced.
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        ownsFile_ = true;
        return true;
    }
    if (output.kind == Kind::Regular) {
        // Checked before the overwrite option, so that option cannot make a run replace its own
        // input.
        if (SameFile(output, FactsOfInput(inputPath))) {
            error = path + " is the input file; give another OUTPUT";
            return false;
        }
        if (output.readOnly) {
            error = "cannot write " + path + ": it is read-only";
            return false;
        }
        if (!overwrite) {
            error = path + " exists; give --overwrite (-y) to replace it";
            return false;
        }
    }

    RemoveLeftovers(path);
    path_ = path;
    temporary_ = path + kTemporaryMark + std::to_string(ProcessId()) + ".tmp";
    file_ = std::fopen(temporary_.c_str(), "wb");
    if (file_ == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        // No file was created, so the destructor must have nothing to remove.
        temporary_.clear();
        return false;
    }
    ownsFile_ = true;
    return true;
}

bool OutputFile::Commit(std::string& error) {
    const bool flushed = std::fflush(file_) == 0;
    if (!ownsFile_) {
        if (!flushed) error = std::string("cannot write output: ") + std::strerror(errno);
        return flushed;
    }
    // Closing can still report a failed write, so its result counts as much as the flush. The
    // stream is gone even when fclose fails; clearing file_ stops the destructor from closing it
    // twice.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    const std::string where = path_.empty() ? "output" : path_;
    if (!flushed || !closed) {
        error = "cannot write " + where + ": " + std::strerror(errno);
        return false;
    }
    if (temporary_.empty()) return true;
    // If the rename fails, temporary_ stays set: the destructor removes the new file and the old
    // OUTPUT remains.
    const std::string failed = ReplaceFile(temporary_, path_);
    if (!failed.empty()) {
        error = "cannot write " + path_ + ": " + failed;
        return false;
    }
    temporary_.clear();
    return true;
}
