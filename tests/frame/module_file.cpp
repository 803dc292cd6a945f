// The DLL file itself: its version block and its export table.
#include "component.h"
#include "pe.h"

using namespace frame;

TEST_CASE(version_block)
{
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(kInstalledPath, &ignored);
    if (!CHECK(size > 0)) return;
    std::vector<unsigned char> block(size);
    if (!CHECK(GetFileVersionInfoW(kInstalledPath, 0, size, block.data()))) return;

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    if (CHECK(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) && fixed)) {
        CHECK_EQ(0xFEEF04BDUL, fixed->dwSignature);
        CHECK_EQ(0x00010000UL, fixed->dwFileVersionMS); // 1.0
        CHECK_EQ(0x00020000UL, fixed->dwFileVersionLS); // .2.0
        CHECK_EQ(0x00010000UL, fixed->dwProductVersionMS);
        CHECK_EQ(0x00020000UL, fixed->dwProductVersionLS);
        CHECK_EQ(static_cast<DWORD>(VFT_DLL), fixed->dwFileType);
    }

    // The string table named by the first translation.
    WORD* translation = nullptr;
    if (!CHECK(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                              &len) &&
               len >= 4))
        return;
    wchar_t prefix[64];
    swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
    struct {
        const wchar_t* name;
        const wchar_t* value;
    } const fields[] = {
        {L"FileVersion", L"1, 0, 2, 0"},         {L"ProductVersion", L"1, 0, 2, 0"},
        {L"FileDescription", L"Lintrop Module"}, {L"ProductName", L"Lintrop Module"},
        {L"InternalName", L"Lintrop"},           {L"OriginalFilename", L"Lintrop.DLL"},
    };
    for (const auto& f : fields) {
        wchar_t* text = nullptr;
        std::wstring query = std::wstring(prefix) + f.name;
        bool found = VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &len) && text;
        TEST_ROW("%s", th::narrow(f.name).c_str());
        CHECK_MSG(found && wcscmp(text, f.value) == 0, found ? "\"" + th::narrow(text) + "\"" : "missing");
    }
}

TEST_CASE(export_table)
{
    PeFile file(kInstalledPath);
    if (!CHECK(file.valid())) return;
    std::string module;
    std::vector<std::string> names;
    DWORD functions = 0;
    if (!CHECK(file.Exports(module, names, functions))) return;
    CHECK(module == "Lintrop.DLL");
    // Exactly the four, by name (the table is sorted by name).
    const std::vector<std::string> expected = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                               "DllUnregisterServer"};
    std::string got;
    for (const auto& n : names) got += n + " ";
    th::check(names == expected, "exported names", __FILE__, __LINE__, got);
    CHECK_EQ(4UL, functions);
    CHECK(file.headers().FileHeader.Characteristics & IMAGE_FILE_DLL);
}

TEST_MAIN()
