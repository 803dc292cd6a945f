#include "registrar.h"

#include <cwchar>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/handles.h"
#include "base/registryroots.h"

namespace atl {
namespace {

struct Value {
    std::wstring name; // empty: the key's default value
    DWORD type = REG_SZ;
    std::wstring text;
};

struct Key {
    std::wstring name;
    bool noRemove = false, forceRemove = false, deleteKey = false;
    std::vector<Value> values;
    std::vector<Key> children;
};

struct Root {
    HKEY hkey;
    std::vector<Key> keys;
};

HRESULT Win32(LONG err) { return HRESULT_FROM_WIN32(static_cast<DWORD>(err)); }

constexpr HRESULT E_SCRIPT = DISP_E_EXCEPTION;

HRESULT Substitute(const wchar_t* in, const Replacement* reps, size_t count, std::wstring& out)
{
    for (const wchar_t* p = in; *p;) {
        if (*p != L'%') {
            out += *p++;
            continue;
        }
        const wchar_t* end = wcschr(p + 1, L'%');
        if (!end) return E_SCRIPT;
        if (end == p + 1) {
            out += L'%';
        } else {
            std::wstring name(p + 1, end);
            size_t i = 0;
            while (i < count && _wcsicmp(reps[i].name, name.c_str()) != 0) ++i;
            if (i == count) return E_SCRIPT;
            out += reps[i].value;
        }
        p = end + 1;
    }
    return S_OK;
}

class Parser {
public:
    explicit Parser(const std::wstring& text) : p_(text.c_str()) {}

    HRESULT ParseScript(std::vector<Root>& roots)
    {
        std::wstring tok;
        while (Next(tok)) {
            Root r;
            r.hkey = RootKey(tok);
            if (!r.hkey) return E_SCRIPT;
            if (!Next(tok) || tok != L"{") return E_SCRIPT;
            Key top;
            HRESULT hr = ParseBlock(top);
            if (FAILED(hr)) return hr;
            if (!top.values.empty()) return E_SCRIPT; // roots take no values
            r.keys = std::move(top.children);
            roots.push_back(std::move(r));
        }
        return error_ ? E_SCRIPT : S_OK;
    }

private:
    static HKEY RootKey(const std::wstring& t)
    {
        const lintrop::RegistryRoot* root = lintrop::FindRegistryRoot(t.c_str(), t.size(), lintrop::RootNames::AnyForm);
        return root ? root->key : nullptr;
    }

    // A key's block: named values and sub keys, up to the closing brace.
    HRESULT ParseBlock(Key& k)
    {
        for (;;) {
            const wchar_t* save = p_;
            std::wstring tok;
            if (!Next(tok)) return E_SCRIPT;
            if (tok == L"}" && !quoted_) return S_OK;
            if (!quoted_ && _wcsicmp(tok.c_str(), L"val") == 0) {
                Value v;
                if (!Next(v.name)) return E_SCRIPT;
                if (!Next(tok) || tok != L"=") return E_SCRIPT;
                HRESULT hr = ParseValue(v);
                if (FAILED(hr)) return hr;
                k.values.push_back(std::move(v));
                continue;
            }
            p_ = save;
            HRESULT hr = ParseOneKey(k.children);
            if (FAILED(hr)) return hr;
        }
    }

    HRESULT ParseOneKey(std::vector<Key>& out)
    {
        std::wstring tok;
        if (!Next(tok)) return E_SCRIPT;
        Key k;
        while (!quoted_) {
            if (_wcsicmp(tok.c_str(), L"NoRemove") == 0)
                k.noRemove = true;
            else if (_wcsicmp(tok.c_str(), L"ForceRemove") == 0)
                k.forceRemove = true;
            else if (_wcsicmp(tok.c_str(), L"Delete") == 0)
                k.deleteKey = true;
            else
                break;
            if (!Next(tok)) return E_SCRIPT;
        }
        if (!quoted_ && (tok == L"{" || tok == L"}" || tok == L"=")) return E_SCRIPT;
        k.name = tok;
        const wchar_t* save = p_;
        if (Next(tok) && tok == L"=" && !quoted_) {
            Value v;
            HRESULT hr = ParseValue(v);
            if (FAILED(hr)) return hr;
            k.values.push_back(std::move(v));
            save = p_;
        } else {
            p_ = save;
        }
        if (Next(tok) && tok == L"{" && !quoted_) {
            HRESULT hr = ParseBlock(k);
            if (FAILED(hr)) return hr;
        } else {
            p_ = save;
        }
        out.push_back(std::move(k));
        return S_OK;
    }

    HRESULT ParseValue(Value& v)
    {
        std::wstring type;
        if (!Next(type)) return E_SCRIPT;
        if (_wcsicmp(type.c_str(), L"s") == 0)
            v.type = REG_SZ;
        else if (_wcsicmp(type.c_str(), L"d") == 0)
            v.type = REG_DWORD;
        else
            return E_SCRIPT;
        if (!Next(v.text)) return E_SCRIPT;
        return S_OK;
    }

    // A brace is a token of its own only when followed by white space or the end.
    bool Next(std::wstring& tok)
    {
        tok.clear();
        quoted_ = false;
        while (*p_ && iswspace(*p_)) ++p_;
        if (!*p_) return false;
        if (*p_ == L'\'') {
            quoted_ = true;
            ++p_;
            for (;;) {
                if (!*p_) {
                    error_ = true;
                    return false;
                }
                if (*p_ == L'\'') {
                    if (p_[1] == L'\'') {
                        tok += L'\'';
                        p_ += 2;
                        continue;
                    }
                    ++p_;
                    return true;
                }
                tok += *p_++;
            }
        }
        if ((*p_ == L'{' || *p_ == L'}') && (!p_[1] || iswspace(p_[1]))) {
            tok = *p_++;
            return true;
        }
        if (*p_ == L'=') {
            tok = *p_++;
            return true;
        }
        while (*p_ && !iswspace(*p_) && *p_ != L'=') tok += *p_++;
        return true;
    }

    const wchar_t* p_;
    bool quoted_ = false;
    bool error_ = false;
};

LONG SetValue(HKEY key, const Value& v)
{
    const wchar_t* name = v.name.empty() ? nullptr : v.name.c_str();
    if (v.type == REG_DWORD) {
        DWORD d = wcstoul(v.text.c_str(), nullptr, 0);
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d), sizeof(d));
    }
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.text.c_str()),
                          static_cast<DWORD>((v.text.size() + 1) * sizeof(wchar_t)));
}

HRESULT RegisterKey(HKEY parent, const Key& k)
{
    if (k.deleteKey || k.forceRemove) {
        LONG err = RegDeleteTreeW(parent, k.name.c_str());
        if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) return Win32(err);
        if (k.deleteKey) return S_OK;
    }
    lintrop::unique_hkey key;
    LONG err = RegCreateKeyExW(parent, k.name.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, key.put(),
                               nullptr);
    if (err != ERROR_SUCCESS) return Win32(err);
    HRESULT hr = S_OK;
    for (const auto& v : k.values) {
        err = SetValue(key.get(), v);
        if (err != ERROR_SUCCESS) {
            hr = Win32(err);
            break;
        }
    }
    for (size_t i = 0; SUCCEEDED(hr) && i < k.children.size(); ++i) hr = RegisterKey(key.get(), k.children[i]);
    return hr;
}

// `keepGoing`: undoing a failed registration removes whatever it can and
// walks on past keys that fail; a plain unregistration stops at the first.
HRESULT UnregisterKey(HKEY parent, const Key& k, bool keepGoing)
{
    if (k.deleteKey) return S_OK;
    lintrop::unique_hkey key;
    LONG err = RegOpenKeyExW(parent, k.name.c_str(), 0, KEY_READ | KEY_WRITE, key.put());
    if (err == ERROR_FILE_NOT_FOUND) return S_OK;
    if (err != ERROR_SUCCESS) return Win32(err);
    // Every value the entry names, the unnamed one included: a key that
    // another program's sub key keeps alive must not keep our data.
    for (const auto& v : k.values) {
        err = RegDeleteValueW(key.get(), v.name.empty() ? nullptr : v.name.c_str());
        if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) return Win32(err);
    }
    for (const auto& c : k.children) {
        HRESULT hr = UnregisterKey(key.get(), c, keepGoing);
        if (FAILED(hr) && !keepGoing) return hr;
    }
    DWORD subKeys = 0;
    err = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr);
    // Closed before the key itself is deleted.
    key.reset();
    if (err != ERROR_SUCCESS) return Win32(err);
    if (k.noRemove || subKeys != 0) return S_OK;
    err = RegDeleteKeyW(parent, k.name.c_str());
    if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) return Win32(err);
    return S_OK;
}

HRESULT Run(const std::vector<Root>& roots, bool registering, bool keepGoing = false)
{
    for (const auto& r : roots) {
        for (const auto& k : r.keys) {
            HRESULT hr = registering ? RegisterKey(r.hkey, k) : UnregisterKey(r.hkey, k, keepGoing);
            if (FAILED(hr) && !keepGoing) return hr;
        }
    }
    return S_OK;
}

} // namespace

HRESULT RunRegistryScript(const wchar_t* script, bool registering, const Replacement* replacements,
                          size_t count)
{
    if (!script) return E_INVALIDARG;
    // The script's texts are built as it runs: running out of memory answers.
    return lintrop::ExceptionBoundary([&]() -> HRESULT {
        std::wstring text;
        RETURN_IF_FAILED(Substitute(script, replacements, count, text));
        std::vector<Root> roots;
        Parser parser(text);
        RETURN_IF_FAILED(parser.ParseScript(roots));
        HRESULT hr = Run(roots, registering);
        // Undoes what the failed run wrote; the failure above is the answer.
        if (FAILED(hr) && registering) lintrop::IgnoreFailure(Run(roots, false, true));
        return hr;
    });
}

HRESULT RunRegistryScriptResource(HINSTANCE module, UINT id, bool registering, const Replacement* replacements,
                                  size_t count)
{
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), L"REGISTRY");
    if (!res) return HRESULT_FROM_WIN32(GetLastError());
    DWORD size = SizeofResource(module, res);
    HGLOBAL h = LoadResource(module, res);
    const char* data = h ? static_cast<const char*>(LockResource(h)) : nullptr;
    if (!data) return HRESULT_FROM_WIN32(GetLastError());
    // Scripts are stored as ANSI text.
    int n = MultiByteToWideChar(CP_ACP, 0, data, static_cast<int>(size), nullptr, 0);
    if (n <= 0 && size > 0) return HRESULT_FROM_WIN32(GetLastError());
    std::unique_ptr<wchar_t[]> text(new (std::nothrow) wchar_t[n + 1]);
    if (!text) return E_OUTOFMEMORY;
    MultiByteToWideChar(CP_ACP, 0, data, static_cast<int>(size), text.get(), n);
    text[n] = 0;
    return RunRegistryScript(text.get(), registering, replacements, count);
}

} // namespace atl
