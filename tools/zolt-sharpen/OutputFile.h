// A file written under a temporary name beside its path and moved into place only when complete;
// until then an existing file of that name stays as it was, and the temporary file goes with its
// owner.
#pragma once

#include "Platform.h"

#include <string>

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file, open for reading and writing.
    bool Open(const std::wstring& path, std::wstring& error);
    // Only names the temporary file, for a writer that opens it by name itself.
    bool Reserve(const std::wstring& path, std::wstring& error);

    HANDLE Handle() const { return file_; }
    const std::wstring& TemporaryPath() const { return temporary_; }
    ULONGLONG Size() const;
    // Closes the temporary file and renames it to the path.
    bool Commit(std::wstring& error);

private:
    std::wstring path_;
    std::wstring temporary_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
};
