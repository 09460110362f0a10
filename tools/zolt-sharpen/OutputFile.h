// OUTPUT written under a temporary name beside it and moved into place only when complete; until
// then an existing OUTPUT stays as it was, and the temporary file goes with this object.
#pragma once

#include "Platform.h"

#include <string>

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Open(const std::wstring& path, std::wstring& error);
    HANDLE Handle() const { return file_; }
    ULONGLONG Size() const;
    // Closes the temporary file and renames it to OUTPUT.
    bool Commit(std::wstring& error);

private:
    std::wstring path_;
    std::wstring temporary_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
};
