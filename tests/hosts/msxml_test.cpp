// Which MSXML the component takes on the machine it runs on: MSXML 4.0's
// documents and type library imports where MSXML 4.0 is installed, MSXML
// 6.0's where it is not (Windows 10 and 11 ship MSXML 3.0 and 6.0 only; the
// run's "bare" prefix is made so). Where both are installed, the two DOMs
// side by side on what the component asks of a document.
// LINTROP_WITHOUT_MSXML4 says which machine this is.
#include <ocidl.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Lintrop.h"
#include "Soap30.h"
#include "arch.h"
#include "check.h"
#include "helpers.h"
#include "base/namespaces.h"
#include "base/xml.h"
#include "support.h"

using namespace lintrop;
using support::ClassOf;

namespace {

const GUID kMsxmlLibrary = {0xf5078f18, 0xc551, 0x11d3, {0x89, 0xb9, 0x00, 0x00, 0xf8, 0x1f, 0xe2, 0x21}};

bool WithoutMsxml4()
{
    const char* v = getenv("LINTROP_WITHOUT_MSXML4");
    return v && *v;
}

// The MSXML version the component is to use here.
int ExpectedMsxml() { return WithoutMsxml4() ? 6 : 4; }

std::string Text(const wchar_t* w) { return th::narrow(w); }

} // namespace

// The machine is the one the run claims: on the bare one nothing of MSXML
// 4.0 can be reached through COM, by ProgID, class, type library or file.
TEST_CASE(machine_as_claimed)
{
    const bool bare = WithoutMsxml4();
    CLSID clsid = GUID_NULL;
    CHECK(SUCCEEDED(CLSIDFromProgID(L"Msxml2.DOMDocument.4.0", &clsid)) == !bare);
    com_ptr<IXMLDOMDocument> doc;
    CHECK_HR(bare ? REGDB_E_CLASSNOTREG : S_OK, create_instance(kClsidDOMDocument40, IID_IXMLDOMDocument, doc));
    doc = nullptr;
    CHECK_HR(bare ? REGDB_E_CLASSNOTREG : S_OK,
             create_instance(kClsidFreeThreadedDOMDocument40, IID_IXMLDOMDocument, doc));
    com_ptr<ITypeLib> lib;
    CHECK(SUCCEEDED(LoadRegTypeLib(kMsxmlLibrary, 4, 0, 0, lib.put())) == !bare);
    HMODULE dll = LoadLibraryW(L"msxml4.dll");
    CHECK((dll != nullptr) == !bare);
    if (dll) FreeLibrary(dll);
    // What Windows 10 and 11 have stays.
    for (const wchar_t* progId : {L"Msxml2.DOMDocument.6.0", L"Msxml2.FreeThreadedDOMDocument.6.0",
                                  L"Msxml2.DOMDocument.3.0", L"MSXML.DOMDocument"}) {
        TEST_ROW("%s", Text(progId).c_str());
        CHECK_HR(S_OK, CLSIDFromProgID(progId, &clsid));
        doc = nullptr;
        CHECK_HR(S_OK, create_instance(clsid, IID_IXMLDOMDocument, doc));
    }
    CHECK(SUCCEEDED(LoadRegTypeLib(kMsxmlLibrary, 6, 0, 0, lib.put())));
}

// Result documents (and with them replies, free-threaded copies and chunk
// lists, which are made the same way) are MSXML 4.0's where it is installed,
// MSXML 6.0's where not, and work alike.
TEST_CASE(documents_of_the_machine)
{
    const bool bare = WithoutMsxml4();
    for (bool freeThreaded : {false, true}) {
        TEST_ROW("%s", freeThreaded ? "free-threaded" : "apartment");
        com_ptr<IXMLDOMDocument> doc;
        CHECK_HR(S_OK, CreateResultDocument(freeThreaded, doc.put()));
        if (!CHECK(doc)) continue;
        // Wine's free-threaded document names the plain class of its version.
        const CLSID clsid = ClassOf(doc.get());
        const bool v4 = clsid == kClsidDOMDocument40 || clsid == kClsidFreeThreadedDOMDocument40;
        const bool v6 = clsid == kClsidDOMDocument60 || clsid == kClsidFreeThreadedDOMDocument60;
        CHECK(bare ? v6 : v4);
        VARIANT_BOOL validate = VARIANT_FALSE, async = VARIANT_TRUE;
        CHECK_HR(S_OK, doc->get_validateOnParse(&validate));
        CHECK_HR(S_OK, doc->get_async(&async));
        CHECK(validate == VARIANT_TRUE && async == VARIANT_FALSE);

        CHECK_HR(S_OK, GuardAgainstHostileInput(doc.get()));
        CHECK_HR(S_OK, LoadText(doc.get(), unique_bstr::copy(L"<a xmlns='http://www.corvane.com/schema/module/'>"
                                                             L"<Chunk ID='7'><DataCRC>x</DataCRC></Chunk></a>")));
        CHECK_HR(S_OK, SetSelectionNamespaces(doc.get()));
        com_ptr<IXMLDOMElement> root;
        CHECK_HR(S_OK, doc->get_documentElement(root.put()));
        if (!CHECK(root)) continue;
        bool found = false;
        unique_bstr text;
        CHECK_HR(S_OK, SelectNodeText(root.get(), L"m:Chunk[@ID='7']/m:DataCRC", found, text));
        CHECK(found && Text(text.get()) == "x");
        com_ptr<IXMLDOMElement> copy;
        CHECK_HR(S_OK, CopyToFreeThreadedDocument(root.get(), copy.put()));
        CHECK(copy);
    }
    CHECK_HR(E_POINTER, CreateDocumentObject(false, nullptr));
}

namespace {

// Every interface a type description's members take or give that comes from
// another library: it must resolve, and MSXML's must be `version`'s.
void CheckImports(ITypeLib* lib, int version, int& msxmlReferences)
{
    const UINT count = lib->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        com_ptr<ITypeInfo> ti;
        if (FAILED(lib->GetTypeInfo(i, ti.put()))) continue;
        TYPEATTR* attr = nullptr;
        if (FAILED(ti->GetTypeAttr(&attr))) continue;
        const WORD funcs = attr->cFuncs;
        ti->ReleaseTypeAttr(attr);
        for (WORD f = 0; f < funcs; ++f) {
            FUNCDESC* fd = nullptr;
            if (FAILED(ti->GetFuncDesc(f, &fd))) continue;
            std::vector<const TYPEDESC*> types{&fd->elemdescFunc.tdesc};
            for (SHORT p = 0; p < fd->cParams; ++p) types.push_back(&fd->lprgelemdescParam[p].tdesc);
            for (const TYPEDESC* t : types) {
                while (t->vt == VT_PTR) t = t->lptdesc;
                if (t->vt != VT_USERDEFINED) continue;
                com_ptr<ITypeInfo> ref;
                HRESULT hr = ti->GetRefTypeInfo(t->hreftype, ref.put());
                th::check(SUCCEEDED(hr), "referenced type resolves", __FILE__, __LINE__,
                          "type " + std::to_string(i) + " member " + std::to_string(f) + ": " + th::hex(hr));
                if (FAILED(hr)) continue;
                com_ptr<ITypeLib> from;
                UINT index = 0;
                TLIBATTR* la = nullptr;
                if (FAILED(ref->GetContainingTypeLib(from.put(), &index)) || FAILED(from->GetLibAttr(&la))) continue;
                if (la->guid == kMsxmlLibrary) {
                    ++msxmlReferences;
                    th::check(la->wMajorVerNum == version && la->wMinorVerNum == 0, "MSXML version", __FILE__,
                              __LINE__, std::to_string(la->wMajorVerNum) + "." + std::to_string(la->wMinorVerNum));
                }
                from->ReleaseTLibAttr(la);
            }
            ti->ReleaseFuncDesc(fd);
        }
    }
}

} // namespace

// The registered libraries, the component's and the SOAP toolkit's, import
// the MSXML the machine has: every referenced DOM type resolves. The
// variant for a machine without MSXML 4.0 is the DLL's second library.
TEST_CASE(type_libraries_import_the_machines_msxml)
{
    struct Row {
        const char* name;
        GUID libid;
        WORD major;
        LCID lcid;
    } rows[] = {{"LINTROPLib", LIBID_LINTROPLib, 1, 0x409}, {"SoapToolkit30", LIBID_SoapToolkit30, 3, 0}};
    for (const Row& row : rows) {
        TEST_ROW("%s", row.name);
        unique_bstr path;
        CHECK_HR(S_OK, QueryPathOfRegTypeLib(row.libid, row.major, 0, row.lcid, path.put()));
        const std::wstring p = path.get() ? path.get() : L"";
        th::check((p.size() > 2 && p.compare(p.size() - 2, 2, L"\\2") == 0) == WithoutMsxml4(), "library variant",
                  __FILE__, __LINE__, Text(p.c_str()));
        com_ptr<ITypeLib> lib;
        CHECK_HR(S_OK, LoadRegTypeLib(row.libid, row.major, 0, row.lcid, lib.put()));
        if (!lib) continue;
        int references = 0;
        CheckImports(lib.get(), ExpectedMsxml(), references);
        CHECK(references > 0);
    }
}

namespace {

// Sets the default value of a key under HKEY_CLASSES_ROOT (made when missing).
bool SetClassesValue(const std::wstring& key, const wchar_t* name, const wchar_t* value)
{
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
        return false;
    LONG err = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                              static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
    return err == ERROR_SUCCESS;
}

std::wstring GuidText(const GUID& guid)
{
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

} // namespace

// A machine where MSXML 4.0 was taken away but left its keys behind (its
// classes and type library registered, the DLL gone): documents still come
// from MSXML 6.0, and registration still takes the library that resolves.
TEST_CASE(leftover_keys_of_msxml4)
{
    if (!WithoutMsxml4()) SKIP("MSXML 4.0 is installed here");
    const std::wstring missing = L"C:\\windows\\system32\\msxml4.dll";
    const std::wstring classes[] = {L"CLSID\\" + GuidText(kClsidDOMDocument40),
                                    L"CLSID\\" + GuidText(kClsidFreeThreadedDOMDocument40)};
    const std::wstring library = L"TypeLib\\" + GuidText(kMsxmlLibrary) + L"\\4.0";
    for (const std::wstring& key : classes) {
        CHECK(SetClassesValue(key + L"\\InprocServer32", nullptr, missing.c_str()));
        CHECK(SetClassesValue(key + L"\\InprocServer32", L"ThreadingModel", L"Both"));
    }
    for (const wchar_t* system : {L"\\0\\win32", L"\\0\\win64"})
        CHECK(SetClassesValue(library + system, nullptr, missing.c_str()));

    for (bool freeThreaded : {false, true}) {
        TEST_ROW("%s", freeThreaded ? "free-threaded" : "apartment");
        com_ptr<IXMLDOMDocument> doc;
        CHECK_HR(S_OK, CreateResultDocument(freeThreaded, doc.put()));
        const CLSID clsid = ClassOf(doc.get());
        CHECK(clsid == kClsidDOMDocument60 || clsid == kClsidFreeThreadedDOMDocument60);
    }
    HMODULE dll = LoadLibraryW((th::InstallDir(th::kArch) + L"\\Lintrop.DLL").c_str());
    if (CHECK(dll)) {
        auto reregister = th::Export<HRESULT(WINAPI*)()>(dll, "DllRegisterServer");
        if (CHECK(reregister)) CHECK_HR(S_OK, reregister());
        FreeLibrary(dll);
    }
    unique_bstr path;
    CHECK_HR(S_OK, QueryPathOfRegTypeLib(LIBID_LINTROPLib, 1, 0, 0, path.put()));
    const std::wstring p = path.get() ? path.get() : L"";
    th::check(p.size() > 2 && p.compare(p.size() - 2, 2, L"\\2") == 0, "library variant", __FILE__, __LINE__,
              Text(p.c_str()));

    for (const std::wstring& key : classes) CHECK(RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str()) == ERROR_SUCCESS);
    CHECK(RegDeleteTreeW(HKEY_CLASSES_ROOT, library.c_str()) == ERROR_SUCCESS);
}

namespace {

// What a document made as the component makes them (class `clsid`,
// validateOnParse true, async false, guarded) does with `bytes`, as text.
std::string Outcome(REFCLSID clsid, const std::string& bytes, const wchar_t* xpath, bool guarded)
{
    com_ptr<IXMLDOMDocument> doc;
    HRESULT hr = create_instance(clsid, IID_IXMLDOMDocument, doc);
    if (FAILED(hr)) return "create " + th::hex(hr);
    doc->put_validateOnParse(VARIANT_TRUE);
    doc->put_async(VARIANT_FALSE);
    if (guarded) GuardAgainstHostileInput(doc.get());
    std::string out;
    com_ptr<IXMLDOMDocument2> doc2;
    doc.query(kIidXMLDOMDocument2, doc2);
    for (const wchar_t* name : {L"SelectionLanguage", L"ProhibitDTD"}) {
        unique_variant value;
        unique_bstr n = unique_bstr::copy(name);
        if (SUCCEEDED(doc2->getProperty(n.get(), value.put())) &&
            SUCCEEDED(VariantChangeType(value.get(), value.get(), 0, VT_BSTR)))
            out += Text(name) + "=" + Text(V_BSTR(value.get())) + " ";
    }
    VARIANT_BOOL flag = VARIANT_FALSE;
    doc->get_resolveExternals(&flag);
    out += flag ? "resolveExternals " : "";
    doc->get_preserveWhiteSpace(&flag);
    out += flag ? "preserveWhiteSpace " : "";

    com_ptr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()))) return "stream";
    ULONG written = 0;
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    VARIANT_BOOL parsed = VARIANT_FALSE;
    hr = LoadParsed(doc.get(), stream.get(), &parsed);
    out += "load " + th::hex(hr) + (parsed ? " parsed" : " refused");
    if (!parsed) return out;
    if (FAILED(SetSelectionNamespaces(doc.get()))) return out + " no namespaces";
    com_ptr<IXMLDOMNode> node;
    hr = SelectNode(doc.get(), xpath, node);
    if (!node) return out + " select " + th::hex(hr) + " none";
    unique_bstr text, xml;
    node->get_text(text.put());
    NodeXml(node.get(), xml);
    com_ptr<IXMLDOMNodeList> children;
    long length = -1;
    if (SUCCEEDED(node->get_childNodes(children.put())) && children) children->get_length(&length);
    return out + " text[" + Text(text.get()) + "] children " + std::to_string(length) + " xml[" + Text(xml.get()) + "]";
}

std::string Utf16(const std::string& ascii, bool bom)
{
    std::string out = bom ? "\xFF\xFE" : "";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

const std::string kEnvelope =
    "<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'><soap:Body>"
    "<SignInResponse xmlns='http://www.corvane.com/schema/altivo/'><SessionID>  S-1  </SessionID>"
    "</SignInResponse></soap:Body></soap:Envelope>";

} // namespace

// Where both are installed, MSXML 6.0's documents do with the replies, lists
// and hostile texts what MSXML 4.0's do: the same properties, the same
// parse or refusal, encodings detected alike, the same white space, texts and
// serialisations, the same query matches.
TEST_CASE(msxml6_documents_behave_as_msxml4s)
{
    if (WithoutMsxml4()) SKIP("MSXML 4.0 is not installed here");
    struct Row {
        const char* name;
        std::string bytes;
        const wchar_t* xpath;
        bool guarded;
    } rows[] = {
        {"reply", kEnvelope, L"//s:SessionID", true},
        {"reply with a byte order mark", "\xEF\xBB\xBF" + kEnvelope, L"soap:Envelope/soap:Body/s:SignInResponse", true},
        {"UTF-16 with a byte order mark", Utf16(kEnvelope, true), L"//s:SessionID", true},
        {"UTF-16 without one", Utf16(kEnvelope, false), L"//s:SessionID", true},
        {"declared ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?><s:N xmlns:s='http://www.corvane.com/"
                                "schema/altivo/'>caf\xE9</s:N>",
         L"s:N", true},
        {"UTF-8 text", "<s:N xmlns:s='http://www.corvane.com/schema/altivo/'>caf\xC3\xA9 \xE2\x82\xAC</s:N>", L"s:N",
         true},
        {"white space between elements",
         "<m:L xmlns:m='http://www.corvane.com/schema/module/'>\r\n  <m:C ID='1'> a </m:C>\n\t<m:C ID='2'/>  </m:L>",
         L"m:L", true},
        {"inherited prefixes in a node's text",
         "<a xmlns:m='http://www.corvane.com/schema/module/'><b><m:C ID='x'><m:DataCRC>1</m:DataCRC></m:C></b></a>",
         L"//m:C", true},
        {"CDATA and entities", "<r><![CDATA[<x>&]]>&amp;&lt;&#233;</r>", L"r", true},
        {"internal DTD", "<!DOCTYPE r [<!ENTITY e 'boom'>]><r>&e;</r>", L"r", true},
        {"external DTD", "<!DOCTYPE r SYSTEM 'http://127.0.0.1:9/x.dtd'><r/>", L"r", true},
        {"external DTD, unguarded", "<!DOCTYPE r SYSTEM 'http://127.0.0.1:9/x.dtd'><r/>", L"r", false},
        {"invalid against its DTD, unguarded", "<!DOCTYPE r [<!ELEMENT r EMPTY>]><r><x/></r>", L"r", false},
        {"not well-formed", "<r><x></r>", L"r", true},
        {"undeclared prefix", "<q:r/>", L"r", true},
        {"nothing matches", kEnvelope, L"//s:Missing", true},
    };
    for (const Row& row : rows) {
        TEST_ROW("%s", row.name);
        const std::string four = Outcome(kClsidDOMDocument40, row.bytes, row.xpath, row.guarded);
        const std::string six = Outcome(kClsidDOMDocument60, row.bytes, row.xpath, row.guarded);
        th::check(four == six, "MSXML 6.0 as MSXML 4.0", __FILE__, __LINE__, "4.0: " + four + " | 6.0: " + six);
        th::check(four.find("create") == std::string::npos, "created", __FILE__, __LINE__, four);
    }
    // The free-threaded classes too.
    const std::string four = Outcome(kClsidFreeThreadedDOMDocument40, kEnvelope, L"//s:SessionID", true);
    const std::string six = Outcome(kClsidFreeThreadedDOMDocument60, kEnvelope, L"//s:SessionID", true);
    th::check(four == six, "free-threaded", __FILE__, __LINE__, "4.0: " + four + " | 6.0: " + six);
}

TEST_MAIN()
