// The DLL's entry points; registration is in Registration.cpp.
#include "ClassTable.h"
#include "Unknown.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // Kept for later resource lookups, such as the string table reads in HoverHelpText.
        ModuleLifetime::SetModuleHandle(instance);
        // Only process attach is handled above, so thread notices would do nothing here.
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID classId, REFIID iid, LPVOID* object) {
    return GetClassObject(kClassTable, kClassCount, classId, iid, object);
}

STDAPI DllCanUnloadNow() {
    return ModuleLifetime::CanUnload() ? S_OK : S_FALSE;
}
