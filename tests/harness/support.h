// What the tests of the call, the operations, the module and the hosts share:
// the direct route's envelope typed out, replies, DOM queries.
#pragma once

#include <windows.h>
#include <msxml2.h>
#include <ocidl.h>

#include <string>

#include "check.h"
#include "helpers.h"
#include "base/com.h"
#include "base/xml.h"

namespace support {

// The class an object says it is (a DOM document's), GUID_NULL when it says none.
inline CLSID ClassOf(IUnknown* object)
{
    CLSID clsid = GUID_NULL;
    lintrop::com_ptr<IPersistStreamInit> persist;
    if (object && SUCCEEDED(object->QueryInterface(IID_IPersistStreamInit, persist.put_void())))
        persist->GetClassID(&clsid);
    return clsid;
}

constexpr const wchar_t kServiceNs[] = L"http://www.corvane.com/schema/altivo/";
constexpr const wchar_t kModuleNs[] = L"http://www.corvane.com/schema/module/";

// The direct route's envelope as a peer sees it, typed out here on purpose.
inline std::string Envelope(const std::string& operation, const std::string& ns, const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAPSDK1=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:SOAPSDK2=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:SOAPSDK3=\"http://schemas.xmlsoap.org/soap/encoding/\" "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<SOAP-ENV:Body xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:wexo=\"http://schemas.corvane.net/wexo/WexoSchema1\">"
           "<" + operation + " xmlns=\"" + ns + "\">" + body + "</" + operation + ">"
           "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

using th::ReplyEnvelope;

inline std::string FaultEnvelope()
{
    return ReplyEnvelope("<soap:Fault><faultcode>soap:Client</faultcode><faultstring>q0:SessionNotFound"
                         "</faultstring><detail><e:message xmlns:e=\"http://www.corvane.com/Errors/\">"
                         "gone</e:message></detail></soap:Fault>");
}

inline std::wstring W(const std::string& s)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    if (n) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

// Text of the node that `xpath` selects under `node`; "(none)" without a match.
inline std::string SelectText(IXMLDOMNode* node, const wchar_t* xpath)
{
    if (!node) return "(no node)";
    lintrop::com_ptr<IXMLDOMNode> found;
    lintrop::unique_bstr query = lintrop::unique_bstr::copy(xpath);
    if (node->selectSingleNode(query.get(), found.put()) != S_OK || !found) return "(none)";
    lintrop::unique_bstr text;
    if (FAILED(found->get_text(text.put()))) return "(error)";
    return th::narrow(text.get() ? text.get() : L"");
}

inline std::string XmlOf(IXMLDOMNode* node)
{
    lintrop::unique_bstr xml;
    if (!node || FAILED(node->get_xml(xml.put()))) return "(error)";
    return th::narrow(xml.get() ? xml.get() : L"");
}

inline bool HasDocumentElement(IXMLDOMDocument* doc)
{
    lintrop::com_ptr<IXMLDOMElement> root;
    return doc && SUCCEEDED(doc->get_documentElement(root.put())) && root;
}

} // namespace support
