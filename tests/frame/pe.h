// Reads a DLL file as the loader would see it: headers, export directory and
// import descriptors, straight from the bytes on disk. A file is valid when it
// is a PE image of the test program's own architecture (PE32+ for x64, PE32
// for x86): that is the one a host of that architecture loads.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace frame {

class PeFile {
public:
    explicit PeFile(const std::wstring& path)
    {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return;
        LARGE_INTEGER size;
        if (GetFileSizeEx(h, &size) && size.QuadPart < (64 << 20)) {
            bytes_.resize(static_cast<size_t>(size.QuadPart));
            DWORD got = 0;
            if (!ReadFile(h, bytes_.data(), static_cast<DWORD>(bytes_.size()), &got, nullptr) || got != bytes_.size())
                bytes_.clear();
        }
        CloseHandle(h);
        auto* dos = At<IMAGE_DOS_HEADER>(0);
        if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE) return;
        nt_ = At<IMAGE_NT_HEADERS>(dos->e_lfanew);
        if (!nt_ || nt_->Signature != IMAGE_NT_SIGNATURE || nt_->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC ||
            nt_->FileHeader.Machine != kMachine)
            nt_ = nullptr;
    }

#ifdef _WIN64
    static constexpr WORD kMachine = IMAGE_FILE_MACHINE_AMD64;
#else
    static constexpr WORD kMachine = IMAGE_FILE_MACHINE_I386;
#endif

    bool valid() const { return nt_ != nullptr; }
    // The headers of the build's own kind (IMAGE_NT_HEADERS64 or IMAGE_NT_HEADERS32).
    const IMAGE_NT_HEADERS& headers() const { return *nt_; }

    // Export directory: module name and exported names (empty when there is none).
    bool Exports(std::string& module, std::vector<std::string>& names, DWORD& functions) const
    {
        const IMAGE_DATA_DIRECTORY& dir = nt_->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        if (dir.VirtualAddress == 0) return false;
        auto* exp = AtRva<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress);
        if (!exp) return false;
        module = String(exp->Name);
        functions = exp->NumberOfFunctions;
        for (DWORD i = 0; i < exp->NumberOfNames; ++i) {
            auto* rva = AtRva<DWORD>(exp->AddressOfNames + i * sizeof(DWORD));
            if (!rva) return false;
            names.push_back(String(*rva));
        }
        return true;
    }

    // Names of the DLLs the file imports from.
    std::vector<std::string> Imports() const
    {
        std::vector<std::string> out;
        const IMAGE_DATA_DIRECTORY& dir = nt_->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (dir.VirtualAddress == 0) return out;
        for (DWORD off = 0;; off += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
            auto* d = AtRva<IMAGE_IMPORT_DESCRIPTOR>(dir.VirtualAddress + off);
            if (!d || d->Name == 0) break;
            out.push_back(String(d->Name));
        }
        return out;
    }

private:
    template <class T>
    const T* At(size_t offset) const
    {
        return offset + sizeof(T) <= bytes_.size() ? reinterpret_cast<const T*>(bytes_.data() + offset) : nullptr;
    }

    size_t Offset(DWORD rva) const
    {
        const IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt_);
        for (WORD i = 0; i < nt_->FileHeader.NumberOfSections; ++i, ++s) {
            DWORD size = s->Misc.VirtualSize ? s->Misc.VirtualSize : s->SizeOfRawData;
            if (rva >= s->VirtualAddress && rva < s->VirtualAddress + size)
                return rva - s->VirtualAddress + s->PointerToRawData;
        }
        return static_cast<size_t>(-1);
    }

    template <class T>
    const T* AtRva(DWORD rva) const
    {
        size_t off = Offset(rva);
        return off == static_cast<size_t>(-1) ? nullptr : At<T>(off);
    }

    std::string String(DWORD rva) const
    {
        size_t off = Offset(rva);
        std::string s;
        while (off < bytes_.size() && bytes_[off]) s += static_cast<char>(bytes_[off++]);
        return s;
    }

    std::vector<unsigned char> bytes_;
    const IMAGE_NT_HEADERS* nt_ = nullptr;
};

} // namespace frame
