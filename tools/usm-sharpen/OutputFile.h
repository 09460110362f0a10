// Where usm-sharpen writes: standard output, a device, pipe or terminal written directly, or a
// regular file written under a temporary name beside it and renamed into place when the run is
// done. Only a regular file may go through the rename: renamed over a device or a pipe, the file
// would replace it.
#pragma once

#include <cstdio>
#include <string>

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens `path` ("-": standard output). `inputPath` ("-": standard input) may not be the same
    // file. An existing regular file is replaced only if `overwrite` is set, and never a read-only
    // one. Temporary files that runs which have ended left beside `path` are removed first.
    bool Open(const std::string& path, const std::string& inputPath, bool overwrite, std::string& error);

    std::FILE* Stream() const { return file_; }
    // Flushes, and moves a temporary file into place.
    bool Commit(std::string& error);

private:
    std::FILE* file_ = nullptr;
    bool ownsFile_ = false;
    std::string path_;
    std::string temporary_;
};
