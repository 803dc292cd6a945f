#include "files.h"

#include <cwctype>
#include <map>
#include <set>
#include <vector>

#include "core/com.h"
#include "output.h"

using lintrop::com_ptr;
using lintrop::unique_bstr;
using lintrop::unique_variant;

namespace cli {

std::wstring AttachmentFileName(const std::wstring& id, long index)
{
    std::wstring name;
    for (wchar_t c : id) name += (iswalnum(c) && c < 128) || c == L'.' || c == L'-' || c == L'_' ? c : L'_';
    name.erase(0, name.find_first_not_of(L'.'));
    // Device names open devices whatever the directory or extension.
    std::wstring stem = name.substr(0, name.find(L'.'));
    for (wchar_t& c : stem) c = towupper(c);
    bool numbered = stem.size() == 4 && iswdigit(stem[3]) && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0);
    if (numbered || stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL") name.insert(0, L"_");
    return name.empty() ? L"attachment-" + std::to_wstring(index) : name;
}

namespace {

HRESULT Invoke(IDispatch* object, const wchar_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result,
               std::wstring& problem)
{
    DISPID id;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) {
        problem = std::wstring(L"the attachment has no ") + name;
        return hr;
    }
    DISPPARAMS params = {args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    EXCEPINFO info = {};
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &info, nullptr);
    unique_bstr description(info.bstrDescription), source(info.bstrSource), help(info.bstrHelpFile);
    if (hr == DISP_E_EXCEPTION && info.scode) hr = info.scode;
    if (FAILED(hr))
        problem = std::wstring(name) + L" failed: " +
                  (description.empty() ? SystemMessage(hr) : std::wstring(description.get()));
    return hr;
}

} // namespace

HRESULT SaveAttachments(IDispatch* attachments, const std::wstring& directory, std::wstring& report,
                        std::wstring& problem)
{
    unique_variant enumerator;
    DISPPARAMS none = {};
    EXCEPINFO info = {};
    HRESULT hr = attachments->Invoke(DISPID_NEWENUM, IID_NULL, LOCALE_USER_DEFAULT,
                                     DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, enumerator.put(), &info, nullptr);
    unique_bstr description(info.bstrDescription), source(info.bstrSource), help(info.bstrHelpFile);
    com_ptr<IEnumVARIANT> items;
    if (SUCCEEDED(hr) && (V_VT(enumerator.get()) == VT_UNKNOWN || V_VT(enumerator.get()) == VT_DISPATCH) &&
        V_UNKNOWN(enumerator.get()))
        hr = V_UNKNOWN(enumerator.get())->QueryInterface(IID_IEnumVARIANT, items.put_void());
    else if (SUCCEEDED(hr))
        hr = E_NOINTERFACE;
    if (FAILED(hr)) {
        problem = L"the attachments cannot be enumerated";
        return hr;
    }
    std::set<std::wstring> taken;
    long index = 0;
    for (;;) {
        unique_variant item;
        ULONG fetched = 0;
        if (items->Next(1, item.put(), &fetched) != S_OK || fetched != 1) break;
        ++index;
        if (V_VT(item.get()) != VT_DISPATCH || !V_DISPATCH(item.get())) continue;
        IDispatch* attachment = V_DISPATCH(item.get());
        unique_variant id;
        RETURN_IF_FAILED(Invoke(attachment, L"Id", DISPATCH_PROPERTYGET, {}, id.put(), problem));
        std::wstring name = AttachmentFileName(
            V_VT(id.get()) == VT_BSTR && V_BSTR(id.get()) ? V_BSTR(id.get()) : L"", index);
        // Two ids that come out alike get numbered names.
        std::wstring unique = name;
        for (int n = 2; !taken.insert(unique).second; ++n) unique = name + L"-" + std::to_wstring(n);
        std::wstring path = directory + L"\\" + unique;
        unique_variant size;
        Invoke(attachment, L"Size", DISPATCH_PROPERTYGET, {}, size.put(), problem);
        problem.clear();
        // Arguments go right to left: bOverwrite, then the file name.
        VARIANT args[2];
        V_VT(&args[0]) = VT_BOOL;
        V_BOOL(&args[0]) = VARIANT_TRUE;
        unique_bstr file = unique_bstr::copy(path.c_str());
        V_VT(&args[1]) = VT_BSTR;
        V_BSTR(&args[1]) = file.get();
        unique_variant ignored;
        RETURN_IF_FAILED(Invoke(attachment, L"SaveToFile", DISPATCH_METHOD, {args[0], args[1]}, ignored.put(), problem));
        report += L"saved " + path;
        if (V_VT(size.get()) == VT_I4) report += L" (" + std::to_wstring(V_I4(size.get())) + L" bytes)";
        report += L"\n";
    }
    return S_OK;
}

} // namespace cli
