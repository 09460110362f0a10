// Where zolt-sharpen writes a file. A regular file is written under a temporary name beside its
// path (PATH.zolt-PID.tmp) and moved into place only when complete: until then an existing file of
// that name stays as it was, the temporary file goes with its owner, and the next run for the same
// path removes one that a killed run left. A device such as NUL is written directly: renamed over,
// it would be replaced.
#pragma once

#include "Platform.h"

#include <string>

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Whether `path` may be written: not a folder, not the file `inputPath` names, and, if it is
    // an existing file, one that is not read-only and that `overwrite` allows to replace.
    static bool MayWrite(const std::wstring& path, const std::wstring& inputPath, bool overwrite, std::wstring& error);

    // After MayWrite: opens the file to write, for reading and writing (the AVI Mux seeks and
    // reads back what it wrote).
    bool Open(const std::wstring& path, std::wstring& error);
    // After MayWrite: only names the temporary file, for a writer that opens it by name itself.
    bool Reserve(const std::wstring& path, std::wstring& error);

    HANDLE Handle() const { return file_; }
    const std::wstring& TemporaryPath() const { return temporary_; }
    ULONGLONG Size() const;
    // Closes the file and moves a temporary file into place.
    bool Commit(std::wstring& error);

private:
    std::wstring path_;
    std::wstring temporary_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
};
