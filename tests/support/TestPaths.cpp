/*
 * Locates the running test executable and gives a test its own temporary folder, whose name
 * carries the process id so that test programs running at the same time stay apart.
 */
#include "TestPaths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace TestSupport {

std::filesystem::path ProgramFolder() {
#ifdef _WIN32
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
    return std::filesystem::path(std::wstring(buffer, length)).parent_path();
#else
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

namespace {
long ProcessId() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
}
}  // namespace

ScratchFolder::ScratchFolder(const std::string& name)
    : path_(std::filesystem::temp_directory_path() /
            ("qtz-" + name + "-" + std::to_string(ProcessId()))) {
    // A folder left under the same name, for instance by a crashed process whose id came round
    // again, is emptied here.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
    // With an error_code the removal reports failure without throwing, since an exception leaving
    // a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace TestSupport
