// list-filters: the filters the system device enumerator finds in DirectShow's filter category and
// in the maker's "QVXP Video Processors", one line each: the category's name, the filter's CLSID
// and its friendly name. The packaging tests run it at both bitnesses.
#include "ComPtr.h"

#include <cstdio>
#include <string>

namespace {

// The maker's category, as the filter registers itself in it.
const GUID kVideoProcessors = {0x8768b541, 0x8ed5, 0x4fc2, {0x8d, 0x17, 0x8d, 0x28, 0x1a, 0x0f, 0x8a, 0x73}};

std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; *text != L'\0'; ++text) out += *text < 128 ? static_cast<char>(*text) : '?';
    return out;
}

std::string ReadProperty(IPropertyBag* bag, const wchar_t* name) {
    VARIANT value;
    VariantInit(&value);
    std::string text = "-";
    if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR) text = Narrow(value.bstrVal);
    VariantClear(&value);
    return text;
}

// The filters of one category; false when the enumerator cannot be asked.
bool List(ICreateDevEnum* devices, REFGUID category, const char* label) {
    ComPtr<IEnumMoniker> monikers;
    const HRESULT hr = devices->CreateClassEnumerator(category, monikers.Put(), 0);
    if (hr == S_FALSE) return true;  // an empty category
    if (FAILED(hr)) {
        std::fprintf(stderr, "list-filters: CreateClassEnumerator failed, 0x%08lx\n", static_cast<unsigned long>(hr));
        return false;
    }
    for (;;) {
        ComPtr<IMoniker> moniker;
        if (monikers->Next(1, moniker.Put(), nullptr) != S_OK) break;
        ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()))) continue;
        std::printf("%s %s %s\n", label, ReadProperty(bag.Get(), L"CLSID").c_str(),
                    ReadProperty(bag.Get(), L"FriendlyName").c_str());
    }
    return true;
}

}  // namespace

int main() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
    bool listed = false;
    {
        ComPtr<ICreateDevEnum> devices;
        if (SUCCEEDED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                       devices.PutVoid()))) {
            listed = List(devices.Get(), CLSID_LegacyAmFilterCategory, "DirectShow-Filters") &&
                     List(devices.Get(), kVideoProcessors, "QVXP-Video-Processors");
        } else {
            std::fprintf(stderr, "list-filters: no system device enumerator\n");
        }
    }
    std::fflush(stdout);
    CoUninitialize();
    return listed ? 0 : 1;
}
