// Replaces one imported function of a loaded module for the life of the object, by rewriting the
// module's import address table: the module's code runs unchanged and calls the replacement.
#pragma once

#include <windows.h>

namespace PageTesting {

class ImportPatch {
public:
    ImportPatch(HMODULE module, const char* importedModule, const char* function, void* replacement);
    ~ImportPatch();
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;

    bool Installed() const { return slot_ != nullptr; }

private:
    void Write(void* value);
    void** slot_ = nullptr;
    void* original_ = nullptr;
};

}  // namespace PageTesting
