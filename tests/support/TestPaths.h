// Where test programs find the programs and files beside them, and scratch space of their own.
#pragma once

#include <filesystem>
#include <string>

namespace TestSupport {

// The folder of the running test program (the build's bin folder).
std::filesystem::path ProgramFolder();

// A fresh, empty folder for one test, removed when the object goes.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& file) const { return path_ / file; }

private:
    std::filesystem::path path_;
};

}  // namespace TestSupport
