// The version resources of QTZUsMsk.dll, zolt-sharpen.exe and usm-sharpen.exe through
// GetFileVersionInfo and VerQueryValue, as Explorer's properties and installers read them.
#include "TestPaths.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One row of kFiles. The description leaves out the bitness, which the string test appends in
// parentheses.
struct FileCase {
    const wchar_t* file;
    DWORD type;
    const wchar_t* description;
};

// gtest uses this to print the parameter. Each wide character is narrowed on its own, which suits
// only ASCII file names.
std::ostream& operator<<(std::ostream& out, const FileCase& c) {
    return out << std::string(c.file, c.file + wcslen(c.file));
}

// The empty wide literal next to the narrow macro makes the joined literal wide.
constexpr wchar_t kBitness[] = L"" QTZ_BITNESS;
// RT_VERSION, which the headers spell for the ANSI functions only.
const wchar_t* const kVersionType = MAKEINTRESOURCEW(16);

BOOL CALLBACK AddLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list) {
    // The enumeration hands its last argument through unchanged, so it carries a pointer to the
    // caller's vector. Returning TRUE keeps the enumeration going.
    reinterpret_cast<std::vector<WORD>*>(list)->push_back(language);
    return TRUE;
}

// The languages a resource of a file is given in.
std::vector<WORD> Languages(const std::wstring& path, const wchar_t* type, const wchar_t* name) {
    std::vector<WORD> languages;
    // Mapped as data, the file runs no code and loads no imports, so executables can be read like
    // the DLL. If loading fails, the list stays empty.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return languages;
    EnumResourceLanguagesW(module, type, name, AddLanguage, reinterpret_cast<LONG_PTR>(&languages));
    FreeLibrary(module);
    return languages;
}

const FileCase kFiles[] = {
    {L"QTZUsMsk.dll", VFT_DLL, L"ZOLT Video Unsharp Mask Filter, DirectShow video transform filter"},
    {L"zolt-sharpen.exe", VFT_APP, L"zolt-sharpen, sharpens video files through DirectShow"},
    {L"usm-sharpen.exe", VFT_APP, L"usm-sharpen, sharpens raw BGR24 video frames"},
};

class VersionInfo : public testing::TestWithParam<FileCase> {
protected:
    void SetUp() override {
        path_ = (TestSupport::ProgramFolder() / GetParam().file).wstring();
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &handle);
        ASSERT_NE(size, 0u) << "no version resource, error " << GetLastError();
        // VerQueryValue returns pointers into this block rather than copies, so it must stay
        // unchanged while a test uses them.
        block_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, block_.data()));
    }

    std::optional<std::wstring> String(const wchar_t* name) {
        // The block name is the language and code page in hexadecimal: 0409 is US English and 04B0
        // is 1200, Unicode. It has to agree with the Translation entry tested below.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        void* value = nullptr;
        UINT length = 0;
        // An absent string is a result of its own and not an empty text, because OLESelfRegister
        // is tested for presence alone.
        if (!VerQueryValueW(block_.data(), query.c_str(), &value, &length) || value == nullptr) return std::nullopt;
        return std::wstring(static_cast<const wchar_t*>(value));
    }

    std::wstring path_;
    std::vector<unsigned char> block_;
};

TEST_P(VersionInfo, FixedPartCarriesTheProjectVersion) {
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block_.data(), L"\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto& info = *static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
    // Each half packs two 16-bit numbers: version 1.2.3 would give 0x00010002 here and 0x00030000
    // in the low half, whose last part is always 0.
    const DWORD high = (QTZ_VERSION_MAJOR << 16) | QTZ_VERSION_MINOR;
    const DWORD low = QTZ_VERSION_PATCH << 16;
    EXPECT_EQ(info.dwFileVersionMS, high);
    EXPECT_EQ(info.dwFileVersionLS, low);
    EXPECT_EQ(info.dwProductVersionMS, high);
    EXPECT_EQ(info.dwProductVersionLS, low);
    // Only flags that the mask declares valid count, so the others are masked out first.
    EXPECT_EQ(info.dwFileFlags & info.dwFileFlagsMask, 0u) << "no debug, pre-release or patched build";
    EXPECT_EQ(info.dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(info.dwFileType, GetParam().type);
}

TEST_P(VersionInfo, StringsNameMakerProductAndFile) {
    const std::wstring version = L"" QTZ_VERSION_TEXT;
    // Also the source of InternalName, which is the part before the first dot: zolt-sharpen.exe
    // gives zolt-sharpen.
    const std::wstring file = GetParam().file;
    const struct {
        const wchar_t* name;
        std::wstring expected;
    } strings[] = {
        {L"CompanyName", L"Zoltware"},
        {L"ProductName", L"ZOLT Video Unsharp Mask Filter"},
        {L"FileDescription", std::wstring(GetParam().description) + L" (" + kBitness + L")"},
        {L"FileVersion", version},
        {L"ProductVersion", version},
        {L"LegalCopyright", L"Copyright (C) Zoltware"},
        {L"OriginalFilename", file},
        {L"InternalName", file.substr(0, file.find(L'.'))},
    };
    for (const auto& s : strings) {
        const std::optional<std::wstring> value = String(s.name);
        // Has to be fatal, because the next line dereferences the value.
        ASSERT_TRUE(value.has_value()) << "no " << std::string(s.name, s.name + wcslen(s.name));
        EXPECT_TRUE(*value == s.expected) << std::string(s.name, s.name + wcslen(s.name)) << ": '"
                                          << std::string(value->begin(), value->end()) << "'";
    }
    // Installers that look for it register only DLLs that say they can.
    EXPECT_EQ(String(L"OLESelfRegister").has_value(), GetParam().type == VFT_DLL);
}

TEST_P(VersionInfo, OneTranslationInTheTypeLibrarysLanguage) {
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block_.data(), L"\\VarFileInfo\\Translation", &value, &length));
    // One language and code page pair takes two WORDs, 4 bytes; a second translation would make it
    // 8.
    ASSERT_EQ(length, 4u);
    const WORD* translation = static_cast<const WORD*>(value);
    EXPECT_EQ(translation[0], MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    EXPECT_EQ(translation[1], 1200) << "Unicode";
    // The language under which the resource is filed is separate from the Translation entry inside
    // it, so both are checked.
    EXPECT_EQ(Languages(path_, kVersionType, MAKEINTRESOURCEW(VS_VERSION_INFO)),
              std::vector<WORD>{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)});
}

INSTANTIATE_TEST_SUITE_P(Files, VersionInfo, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<FileCase>& param) {
                             std::wstring name = param.param.file;
                             std::string out;
                             // gtest allows only letters, digits and underscores in these names,
                             // so zolt-sharpen.exe becomes zolt_sharpen_exe.
                             for (const wchar_t c : name) out += iswalnum(c) ? static_cast<char>(c) : '_';
                             return out;
                         });

TEST(VersionInfoOfTheDll, IsInTheLanguageOfItsTypeLibrary) {
    const std::wstring path = (TestSupport::ProgramFolder() / L"QTZUsMsk.dll").wstring();
    const std::vector<WORD> typeLibrary = Languages(path, L"TYPELIB", MAKEINTRESOURCEW(1));
    // Without this check two empty lists, as from a file that could not be loaded, would compare
    // equal below.
    ASSERT_EQ(typeLibrary.size(), 1u);
    EXPECT_EQ(Languages(path, kVersionType, MAKEINTRESOURCEW(VS_VERSION_INFO)), typeLibrary);
}

}  // namespace
