// The registered type library read back through ITypeLib / ITypeInfo: library
// attributes, the type descriptions in library order, and every member of
// every interface with its dispatch id, kind, parameters and help string.
#include "component.h"

using namespace frame;

namespace {

const GUID kMsxml4Lib = {0xf5078f18, 0xc551, 0x11d3, {0x89, 0xb9, 0x00, 0x00, 0xf8, 0x1f, 0xe2, 0x21}};
const GUID kStdOleLib = {0x00020430, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIXMLDOMNode = {0x2933bf80, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
const IID kIXMLDOMNodeList = {0x2933bf82, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// The MSXML version whose library the registered one imports: 4.0, or 6.0 on
// a machine without MSXML 4.0 (LINTROP_WITHOUT_MSXML4, the run's bare prefix).
WORD MsxmlVersion()
{
    const char* bare = getenv("LINTROP_WITHOUT_MSXML4");
    return bare && *bare ? 6 : 4;
}

constexpr WORD kDualFlags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;

enum Dir { IN_ = PARAMFLAG_FIN, OUT_RETVAL = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, IN_OUT = PARAMFLAG_FIN | PARAMFLAG_FOUT };

struct Param {
    const wchar_t* name; // nullptr: not named by the contract (the value of a put)
    const char* type;
    int dir;
};

struct Func {
    const wchar_t* name;
    INVOKEKIND kind;
    MEMBERID id;
    std::vector<Param> params;
};

const INVOKEKIND M = INVOKE_FUNC, GET = INVOKE_PROPERTYGET, PUT = INVOKE_PROPERTYPUT, PUTREF = INVOKE_PROPERTYPUTREF;

const std::vector<Func> kAltivoClient2 = {
    {L"SignIn", M, 1, {{L"bsUsername", "BSTR", IN_}, {L"bsPassword", "BSTR", IN_}}},
    {L"SignOut", M, 2, {}},
    {L"GetModuleAPI", M, 3, {{L"bsModuleType", "BSTR", IN_}, {L"ppModuleClient", "IModuleClient**", OUT_RETVAL}}},
    {L"CreateModule", M, 4,
     {{L"bsModuleType", "BSTR", IN_},
      {L"bsModuleName", "BSTR", IN_},
      {L"bsFolder", "BSTR", IN_},
      {L"ppModule", "IXMLDOMNode**", OUT_RETVAL}}},
    {L"DeleteModule", M, 5, {{L"vModuleId", "VARIANT", IN_}}},
    {L"GetSystemMetrics", M, 6, {{L"ppSystemMetrics", "IXMLDOMNode**", OUT_RETVAL}}},
    {L"GetModule", M, 7, {{L"bsFullModulePath", "BSTR", IN_}, {L"ppModule", "IXMLDOMNode**", OUT_RETVAL}}},
    {L"GetLatestResourceList", M, 8,
     {{L"bsClientResourceVersion", "BSTR", IN_},
      {L"bsProductCode", "BSTR", IN_},
      {L"ppResourceList", "IXMLDOMNode**", OUT_RETVAL}}},
    {L"CheckProductUpgrade", M, 9,
     {{L"bsProductName", "BSTR", IN_},
      {L"bsProductVersion", "BSTR", IN_},
      {L"ppClientUpgradeDescription", "IXMLDOMNode**", OUT_RETVAL}}},
    {L"SessionID", GET, 10, {{L"pVal", "BSTR*", OUT_RETVAL}}},
    {L"ProgressHandler", GET, 11, {{L"pVal", "IUnknown**", OUT_RETVAL}}},
    {L"ProgressHandler", PUTREF, 11, {{nullptr, "IUnknown*", IN_}}},
    {L"Join", M, 12, {{L"pUserInfo", "IXMLDOMNode*", IN_}}},
    {L"GetUserDetails", M, 13, {{L"pUserInfo", "IXMLDOMNode*", IN_}}},
    {L"CreateModuleInteractive", M, 14,
     {{L"bsModuleType", "BSTR", IN_},
      {L"bsModuleName", "BSTR", IN_},
      {L"bsFolder", "BSTR", IN_},
      {L"bsReturnURL", "BSTR", IN_},
      {L"pbsURL", "BSTR*", OUT_RETVAL}}},
    {L"RenameFolder", M, 15, {{L"bsFolderPath", "BSTR", IN_}, {L"bsNewName", "BSTR", IN_}}},
    {L"GetTypeMapping", M, 16,
     {{L"bsFilename", "BSTR", IN_},
      {L"bsMIMEType", "BSTR", IN_},
      {L"bsFileSize", "BSTR", IN_},
      {L"ppMapping", "IXMLDOMNode**", OUT_RETVAL}}},
    {L"GetResource", M, 17, {{L"bsResourceName", "BSTR", IN_}, {L"ppResource", "IXMLDOMNode**", OUT_RETVAL}}},
    {L"GetPurchaseHtml", M, 18, {{L"bsResourceName", "BSTR", IN_}, {L"pbsHtml", "BSTR*", OUT_RETVAL}}},
    {L"GetPurchaseURL", M, 19, {{L"bsResourceName", "BSTR", IN_}, {L"pbsURL", "BSTR*", OUT_RETVAL}}},
    {L"UploadFile", M, 20,
     {{L"bsFilename", "BSTR", IN_},
      {L"bsModuleId", "BSTR", IN_},
      {L"bsFolderPath", "BSTR", IN_},
      {L"tsEdits", "TriState", IN_},
      {L"ppModule", "IXMLDOMNode**", OUT_RETVAL}}},
    {L"GetActiveResourceList", M, 21,
     {{L"bsClientResourceVersion", "BSTR", IN_},
      {L"bsProductCode", "BSTR", IN_},
      {L"ppResourceList", "IXMLDOMNodeList**", OUT_RETVAL}}},
    {L"MachineID", GET, 22, {{L"pVal", "BSTR*", OUT_RETVAL}}},
    {L"MachineID", PUT, 22, {{nullptr, "BSTR", IN_}}},
    {L"TriggerProcess", M, 24, {{L"bsModuleId", "BSTR", IN_}}},
    {L"DeleteFolder", M, 25, {{L"bsFolderPath", "BSTR", IN_}}},
    {L"SetModule", M, 26, {{L"bsModuleId", "BSTR", IN_}, {L"pNode", "IXMLDOMNode*", IN_}}},
    {L"ParentWindow", GET, 27, {{L"pVal", "long*", OUT_RETVAL}}},
    {L"ParentWindow", PUT, 27, {{nullptr, "long", IN_}}},
    {L"PopupWindow", GET, 28, {{L"pVal", "VARIANT_BOOL*", OUT_RETVAL}}},
    {L"PopupWindow", PUT, 28, {{nullptr, "VARIANT_BOOL", IN_}}},
    {L"CreateAccount", M, 29,
     {{L"bsEmail", "BSTR", IN_},
      {L"bsPassword", "BSTR", IN_},
      {L"bsPasswordHint", "BSTR", IN_},
      {L"bsFirstNames", "BSTR", IN_},
      {L"bsLastName", "BSTR", IN_},
      {L"bsCountry", "BSTR", IN_},
      {L"lReferrerID", "long", IN_},
      {L"lMarketingCode", "long", IN_}}},
    {L"PasswordHint", M, 30, {{L"bsUsername", "BSTR", IN_}}},
    {L"FreeThreadedDOM", GET, 31, {{L"pVal", "VARIANT_BOOL*", OUT_RETVAL}}},
    {L"FreeThreadedDOM", PUT, 31, {{nullptr, "VARIANT_BOOL", IN_}}},
    {L"Referrer", GET, 33, {{L"pVal", "long*", OUT_RETVAL}}},
    {L"Referrer", PUT, 33, {{nullptr, "long", IN_}}},
    {L"MarketingCode", GET, 34, {{L"pVal", "long*", OUT_RETVAL}}},
    {L"MarketingCode", PUT, 34, {{nullptr, "long", IN_}}},
    {L"GetResources", M, 35,
     {{L"pvResourceNames", "VARIANT*", IN_},
      {L"bCompressed", "VARIANT_BOOL", IN_},
      {L"pVarAttachments", "VARIANT*", IN_OUT},
      {L"ppNodeList", "IXMLDOMNodeList**", OUT_RETVAL}}},
    {L"ConnectText", PUT, 36, {{nullptr, "BSTR", IN_}}},
    {L"ShowStorePassword", PUT, 37, {{nullptr, "long", IN_}}},
    {L"HintText", PUT, 38, {{nullptr, "BSTR", IN_}}},
    {L"JoinText", PUT, 39, {{nullptr, "BSTR", IN_}}},
    {L"JoinTitle", PUT, 40, {{nullptr, "BSTR", IN_}}},
    {L"ConnectTitle", PUT, 41, {{nullptr, "BSTR", IN_}}},
    {L"ShowJoinButton", PUT, 42, {{nullptr, "long", IN_}}},
    {L"RegistryKey", PUT, 43, {{nullptr, "BSTR", IN_}}},
    {L"ConnectButtonText", PUT, 44, {{nullptr, "BSTR", IN_}}},
};

const std::vector<Func> kModuleClient = {
    {L"SetModuleData", M, 1, {{L"bsModuleId", "BSTR", IN_}, {L"pChunkList", "IXMLDOMNode*", IN_}}},
    {L"GetModuleData", M, 2,
     {{L"bsModuleId", "BSTR", IN_},
      {L"pChunkList", "IXMLDOMNode*", IN_},
      {L"ppChunkList", "IXMLDOMNode**", OUT_RETVAL}}},
    {L"GetModuleDetails", M, 3, {{L"bsModuleId", "BSTR", IN_}, {L"ppChunkList", "IXMLDOMNode**", OUT_RETVAL}}},
    {L"AltivoClient", GET, 4, {{L"pVal", "IDispatch**", OUT_RETVAL}}},
    {L"ProgressHandler", GET, 5, {{L"pVal", "IUnknown**", OUT_RETVAL}}},
    {L"ProgressHandler", PUTREF, 5, {{nullptr, "IUnknown*", IN_}}},
};

const std::vector<Func> kQelProgress = {
    {L"SetProgress", M, 1, {{L"bsOperation", "BSTR", IN_}, {L"lProgress", "long", IN_}}},
};

const std::vector<Func> kFileTypeHandler = {
    {L"FileTypes", GET, 1, {{L"pVal", "BSTR*", OUT_RETVAL}}},
    {L"BuildChunkList", M, 2,
     {{L"bsFilename", "BSTR", IN_}, {L"tsEdits", "TriState", IN_}, {L"pbsChunkList", "BSTR*", OUT_RETVAL}}},
    {L"ModuleType", GET, 3, {{L"pVal", "BSTR*", OUT_RETVAL}}},
};

struct TypeRow {
    const wchar_t* name;
    TYPEKIND kind;
    WORD flags;
    const GUID* guid; // nullptr: none
    const wchar_t* base; // base interface, or the default interface of a class
    const wchar_t* help; // nullptr: none
    const std::vector<Func>* funcs;
};

const TypeRow kTypes[] = {
    {L"IVekFileTypeHandler", TKIND_DISPATCH, kDualFlags, &IID_IVekFileTypeHandler, L"IDispatch",
     L"IVekFileTypeHandler Interface", &kFileTypeHandler},
    {L"TriState", TKIND_ENUM, 0, nullptr, nullptr, nullptr, nullptr},
    {L"IQelProgress", TKIND_INTERFACE, TYPEFLAG_FOLEAUTOMATION, &IID_IQelProgress, L"IUnknown",
     L"IQelProgress Interface", &kQelProgress},
    {L"IModuleClient", TKIND_DISPATCH, kDualFlags, &IID_IModuleClient, L"IDispatch", L"IModuleClient Interface",
     &kModuleClient},
    {L"IAltivoClient2", TKIND_DISPATCH, kDualFlags, &IID_IAltivoClient2, L"IDispatch", L"IAltivoClient2 Interface",
     &kAltivoClient2},
    {L"AltivoClient_1_0_2", TKIND_COCLASS, TYPEFLAG_FCANCREATE, &CLSID_AltivoClient_1_0_2, L"IAltivoClient2",
     L"AltivoClient Class", nullptr},
    {L"ModuleClient_1_0_2", TKIND_COCLASS, TYPEFLAG_FCANCREATE, &CLSID_ModuleClient_1_0_2, L"IModuleClient",
     L"ModuleClient Class", nullptr},
};

com_ptr<ITypeLib> RegisteredLibrary()
{
    com_ptr<ITypeLib> lib;
    HRESULT hr = LoadRegTypeLib(LIBID_LINTROPLib, 1, 0, 0x409, lib.put());
    th::check(SUCCEEDED(hr), "LoadRegTypeLib", __FILE__, __LINE__, th::hex(hr));
    return lib;
}

std::wstring NameOf(ITypeInfo* ti, MEMBERID id = MEMBERID_NIL, std::wstring* help = nullptr)
{
    unique_bstr name, doc;
    if (FAILED(ti->GetDocumentation(id, name.put(), doc.put(), nullptr, nullptr))) return L"?";
    if (help) *help = doc ? doc.get() : L"(none)";
    return name ? name.get() : L"";
}

// A type as the contract writes it: "BSTR*", "IXMLDOMNode**", "TriState"...
std::string TypeText(ITypeInfo* ti, const TYPEDESC& t)
{
    switch (t.vt) {
    case VT_PTR:
        return TypeText(ti, *t.lptdesc) + "*";
    case VT_BSTR:
        return "BSTR";
    case VT_I4:
        return "long";
    case VT_BOOL:
        return "VARIANT_BOOL";
    case VT_VARIANT:
        return "VARIANT";
    case VT_UNKNOWN:
        return "IUnknown*";
    case VT_DISPATCH:
        return "IDispatch*";
    case VT_USERDEFINED: {
        com_ptr<ITypeInfo> ref;
        if (FAILED(ti->GetRefTypeInfo(t.hreftype, ref.put()))) return "(unresolved)";
        return th::narrow(NameOf(ref.get()).c_str());
    }
    default:
        return "vt" + std::to_string(t.vt);
    }
}

// The library and GUID a referenced interface comes from.
void CheckImportedInterface(ITypeInfo* ti, const TYPEDESC& t, const char* name, const GUID& iid)
{
    const TYPEDESC* p = &t;
    while (p->vt == VT_PTR) p = p->lptdesc;
    com_ptr<ITypeInfo> ref;
    TEST_ROW("%s", name);
    if (!CHECK_MSG(p->vt == VT_USERDEFINED && SUCCEEDED(ti->GetRefTypeInfo(p->hreftype, ref.put())), "no reference"))
        return;
    TYPEATTR* a = nullptr;
    if (SUCCEEDED(ref->GetTypeAttr(&a))) {
        CHECK_MSG(a->guid == iid, "interface id");
        ref->ReleaseTypeAttr(a);
    }
    com_ptr<ITypeLib> from;
    UINT index = 0;
    if (!CHECK_MSG(SUCCEEDED(ref->GetContainingTypeLib(from.put(), &index)), "library")) return;
    TLIBATTR* la = nullptr;
    if (SUCCEEDED(from->GetLibAttr(&la))) {
        CHECK_MSG(la->guid == kMsxml4Lib && la->wMajorVerNum == MsxmlVersion() && la->wMinorVerNum == 0,
                  "not a reference into the machine's MSXML library");
        from->ReleaseTLibAttr(la);
    }
}

std::string FuncName(const wchar_t* iface, const Func& f)
{
    static const char* const kinds[] = {"", "method", "get", "", "put", "", "", "", "putref"};
    return th::narrow(iface) + "." + th::narrow(f.name) + " (" + kinds[f.kind] + ")";
}

// The members of one interface description (the function-table half of a dual
// interface), in order.
void CheckFunctions(ITypeInfo* ti, const wchar_t* iface, const std::vector<Func>& expected)
{
    TYPEATTR* attr = nullptr;
    if (FAILED(ti->GetTypeAttr(&attr))) return;
    TEST_ROW("%s", th::narrow(iface).c_str());
    CHECK_MSG(attr->cFuncs == expected.size(), "member count " + std::to_string(attr->cFuncs));
    CHECK_EQ(0, attr->cVars);
    UINT count = attr->cFuncs;
    ti->ReleaseTypeAttr(attr);
    SHORT firstSlot = -1, slotSize = 0;
    for (UINT i = 0; i < count && i < expected.size(); ++i) {
        const Func& want = expected[i];
        std::string what = FuncName(iface, want);
        FUNCDESC* fd = nullptr;
        TEST_ROW("%s", what.c_str());
        if (!CHECK_MSG(SUCCEEDED(ti->GetFuncDesc(i, &fd)), "no description")) continue;
        std::wstring help;
        std::wstring name = NameOf(ti, fd->memid, &help);
        CHECK_MSG(name == want.name, "name " + th::narrow(name.c_str()));
        CHECK_MSG(fd->memid == want.id, "dispatch id " + std::to_string(fd->memid));
        CHECK_MSG(fd->invkind == want.kind, "kind " + std::to_string(fd->invkind));
        CHECK_MSG(fd->funckind == FUNC_PUREVIRTUAL && fd->callconv == CC_STDCALL, "not a function-table entry");
        CHECK_MSG(fd->elemdescFunc.tdesc.vt == VT_HRESULT, "not HRESULT");
        // Function-table order follows the member order.
        if (i == 0) firstSlot = fd->oVft;
        if (i == 1) slotSize = fd->oVft - firstSlot;
        CHECK_MSG(slotSize > 0 ? fd->oVft == firstSlot + slotSize * static_cast<SHORT>(i) : i == 0,
                  "slot " + std::to_string(fd->oVft));
        std::wstring wantHelp = (want.kind == INVOKE_FUNC ? L"method " : L"property ") +
                                std::wstring(want.name == std::wstring(L"SetProgress") ? L"Progress" : want.name);
        CHECK_MSG(help == wantHelp, "help string \"" + th::narrow(help.c_str()) + "\"");

        CHECK_MSG(fd->cParams == static_cast<SHORT>(want.params.size()) && fd->cParamsOpt == 0,
                  "parameter count " + std::to_string(fd->cParams));
        BSTR names[16] = {};
        UINT got = 0;
        ti->GetNames(fd->memid, names, 16, &got);
        // A put has no names for its parameter in the description of a property get/put pair.
        for (SHORT p = 0; p < fd->cParams && p < static_cast<SHORT>(want.params.size()); ++p) {
            const Param& wp = want.params[p];
            std::string pw = what + " parameter " + std::to_string(p);
            const ELEMDESC& ed = fd->lprgelemdescParam[p];
            std::string type = TypeText(ti, ed.tdesc);
            TEST_ROW("%s", pw.c_str());
            CHECK_MSG(type == wp.type, "type " + type + ", expected " + wp.type);
            USHORT dir = ed.paramdesc.wParamFlags & (PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
            CHECK_MSG(dir == wp.dir, "direction " + std::to_string(dir));
            if (wp.name) {
                const wchar_t* n = static_cast<UINT>(p + 1) < got ? names[p + 1] : L"";
                CHECK_MSG(wcscmp(n, wp.name) == 0, "name " + th::narrow(n));
            }
            if (type.rfind("IXMLDOMNodeList", 0) == 0)
                CheckImportedInterface(ti, ed.tdesc, pw.c_str(), kIXMLDOMNodeList);
            else if (type.rfind("IXMLDOMNode", 0) == 0)
                CheckImportedInterface(ti, ed.tdesc, pw.c_str(), kIXMLDOMNode);
        }
        for (UINT n = 0; n < got; ++n) SysFreeString(names[n]);
        ti->ReleaseFuncDesc(fd);
    }
}

// Name and library of the type an implemented-type slot refers to.
std::wstring ImplTypeName(ITypeInfo* ti, UINT index, GUID* lib = nullptr, INT* implFlags = nullptr)
{
    HREFTYPE href = 0;
    com_ptr<ITypeInfo> ref;
    if (FAILED(ti->GetRefTypeOfImplType(index, &href)) || FAILED(ti->GetRefTypeInfo(href, ref.put()))) return L"?";
    if (implFlags) ti->GetImplTypeFlags(index, implFlags);
    if (lib) {
        com_ptr<ITypeLib> from;
        UINT i = 0;
        TLIBATTR* la = nullptr;
        if (SUCCEEDED(ref->GetContainingTypeLib(from.put(), &i)) && SUCCEEDED(from->GetLibAttr(&la))) {
            *lib = la->guid;
            from->ReleaseTLibAttr(la);
        }
    }
    return NameOf(ref.get());
}

} // namespace

TEST_CASE(library_attributes)
{
    com_ptr<ITypeLib> lib = RegisteredLibrary();
    if (!lib) return;
    TLIBATTR* attr = nullptr;
    CHECK_HR(S_OK, lib->GetLibAttr(&attr));
    if (attr) {
        CHECK(attr->guid == LIBID_LINTROPLib);
        CHECK_EQ(0x409UL, attr->lcid);
        CHECK_EQ(static_cast<int>(kSysKind), static_cast<int>(attr->syskind));
        CHECK_EQ(1, attr->wMajorVerNum);
        CHECK_EQ(0, attr->wMinorVerNum);
        // None of restricted, control or hidden; the platform may note that it is on disk.
        CHECK_EQ(0, attr->wLibFlags & ~LIBFLAG_FHASDISKIMAGE);
        lib->ReleaseTLibAttr(attr);
    }
    unique_bstr name, doc, helpFile;
    DWORD context = 99;
    CHECK_HR(S_OK, lib->GetDocumentation(-1, name.put(), doc.put(), &context, helpFile.put()));
    CHECK_WSTR(L"LINTROPLib", name.get());
    CHECK_WSTR(L"Lintrop 1.0 Type Library", doc.get());
    CHECK(!helpFile || helpFile.length() == 0);
    CHECK_EQ(0UL, context);
}

TEST_CASE(type_descriptions_in_order)
{
    com_ptr<ITypeLib> lib = RegisteredLibrary();
    if (!lib) return;
    const UINT expected = sizeof(kTypes) / sizeof(kTypes[0]);
    // Seven descriptions of its own: imported interfaces are not copied in.
    CHECK_EQ(expected, lib->GetTypeInfoCount());
    for (UINT i = 0; i < expected && i < lib->GetTypeInfoCount(); ++i) {
        const TypeRow& row = kTypes[i];
        std::string what = th::narrow(row.name);
        com_ptr<ITypeInfo> ti;
        TEST_ROW("%s", what.c_str());
        if (!CHECK_MSG(SUCCEEDED(lib->GetTypeInfo(i, ti.put())), "missing")) continue;
        std::wstring help;
        std::wstring name = NameOf(ti.get(), MEMBERID_NIL, &help);
        CHECK_MSG(name == row.name, "found " + th::narrow(name.c_str()));
        CHECK_MSG(help == (row.help ? row.help : L"(none)"), "help string \"" + th::narrow(help.c_str()) + "\"");
        TYPEATTR* a = nullptr;
        if (FAILED(ti->GetTypeAttr(&a))) continue;
        CHECK_MSG(a->typekind == row.kind, "kind " + std::to_string(a->typekind));
        // The dispatch half of a dual interface leaves "oleautomation" to its function-table half.
        WORD flags = a->typekind == TKIND_DISPATCH ? a->wTypeFlags | TYPEFLAG_FOLEAUTOMATION : a->wTypeFlags;
        CHECK_MSG(flags == row.flags, "flags " + std::to_string(a->wTypeFlags));
        CHECK_MSG(a->guid == (row.guid ? *row.guid : GUID_NULL), "GUID " + th::narrow(GuidText(a->guid).c_str()));
        CHECK_MSG(a->wMajorVerNum == 0 && a->wMinorVerNum == 0, "has a version");
        WORD implTypes = a->cImplTypes;
        ti->ReleaseTypeAttr(a);

        if (row.kind == TKIND_ENUM) {
            CHECK_EQ(0, implTypes);
            struct {
                const wchar_t* name;
                LONG value;
            } const values[] = {{L"TS_DEFAULT", -1}, {L"TS_FALSE", 0}, {L"TS_TRUE", 1}};
            for (UINT v = 0; v < 3; ++v) {
                VARDESC* vd = nullptr;
                if (!CHECK(SUCCEEDED(ti->GetVarDesc(v, &vd)))) continue;
                CHECK(vd->varkind == VAR_CONST && V_VT(vd->lpvarValue) == VT_I4);
                CHECK_EQ(values[v].value, V_I4(vd->lpvarValue));
                CHECK(NameOf(ti.get(), vd->memid) == values[v].name);
                ti->ReleaseVarDesc(vd);
            }
            VARDESC* extra = nullptr;
            CHECK(FAILED(ti->GetVarDesc(3, &extra)));
            continue;
        }
        if (row.kind == TKIND_COCLASS) {
            CHECK_EQ(1, implTypes);
            INT flags = 0;
            CHECK(ImplTypeName(ti.get(), 0, nullptr, &flags) == row.base);
            CHECK_EQ(IMPLTYPEFLAG_FDEFAULT, flags);
            continue;
        }
        CHECK_EQ(1, implTypes);
        com_ptr<ITypeInfo> table = ti; // the function-table description
        if (row.kind == TKIND_DISPATCH) {
            HREFTYPE href = 0;
            table = nullptr;
            CHECK_HR(S_OK, ti->GetRefTypeOfImplType(-1, &href));
            CHECK_HR(S_OK, ti->GetRefTypeInfo(href, table.put()));
            if (!table) continue;
            TYPEATTR* ta = nullptr;
            if (SUCCEEDED(table->GetTypeAttr(&ta))) {
                CHECK(ta->typekind == TKIND_INTERFACE && ta->guid == *row.guid && ta->wTypeFlags == row.flags);
                table->ReleaseTypeAttr(ta);
            }
        }
        GUID baseLib = GUID_NULL;
        std::wstring base = ImplTypeName(table.get(), 0, &baseLib);
        CHECK_MSG(base == row.base && baseLib == kStdOleLib, "base " + th::narrow(base.c_str()));
        CheckFunctions(table.get(), row.name, *row.funcs);
    }
}

TEST_MAIN()
