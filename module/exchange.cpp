/*
 * Builds the XML body of a module request, sends it by connector or directly to a URL, and picks a
 * result node out of the answer. Both send routes take the finished body text and end in the same
 * fault check, so a caller gets a reader only for a reply that passed it. That reader is then what
 * the node lookup works on.
 */
#include "exchange.h"

#include "../core/errors.h"
#include "../core/faults.h"
#include "../core/soapcall.h"

namespace lintrop {

HRESULT ModuleRequestBody(const wchar_t* session, const wchar_t* moduleId, IXMLDOMNode* chunkList,
                          std::wstring& body)
{
    body.clear();
    unique_bstr list;
    if (chunkList) RETURN_IF_FAILED(chunkList->get_xml(list.put()));
    static const wchar_t open[] = L"<SessionID>", middle[] = L"</SessionID><ModuleID>", close[] = L"</ModuleID>";
    const size_t sessionLength = session ? wcslen(session) : 0, idLength = moduleId ? wcslen(moduleId) : 0;
    // One allocation: the list can be tens of megabytes of chunk data.
    body.reserve(wcslen(open) + sessionLength + wcslen(middle) + idLength + wcslen(close) + list.length());
    body += open;
    body.append(session ? session : L"", sessionLength);
    body += middle;
    body.append(moduleId ? moduleId : L"", idLength);
    body += close;
    // Without a chunk list the BSTR stays null, so an empty literal stands in and the body ends
    // after the module ID.
    body.append(list.get() ? list.get() : L"", list.length());
    return S_OK;
}

namespace {

// The fault check every reply goes through; the reply is kept only when it is a result.
HRESULT CheckedReply(com_ptr<ISoapReader>& candidate, com_ptr<ISoapReader>& reply)
{
    HRESULT hr = CheckReaderFault(candidate.get());
    // Compared with S_OK, not tested with FAILED: LINTROP_S_SESSION_EXPIRED is a success code and
    // must still stop here, leaving `reply` empty.
    if (hr != S_OK) return hr;
    reply = std::move(candidate);
    return S_OK;
}

} // namespace

HRESULT ConnectorExchange(ISoapConnector* connector, const wchar_t* operation, const wchar_t* ns,
                          const std::wstring& body, IQelProgress* progress, com_ptr<ISoapReader>& reply)
{
    // Cleared first, so no early return leaves a reader from a previous exchange in the caller's
    // hands.
    reply = nullptr;
    com_ptr<ISoapSerializer> serializer;
    RETURN_IF_FAILED(SoapBegin(connector, operation, ns, progress, serializer.put()));
    unique_bstr text = unique_bstr::copy(body.data(), static_cast<UINT>(body.size()));
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, text.get());
    RETURN_IF_FAILED(serializer->WriteXml(text.get()));
    // The BSTR duplicates the whole body, so it is released before the exchange is finished rather
    // than held until the reply arrives.
    text.reset();
    com_ptr<ISoapReader> candidate;
    RETURN_IF_FAILED(SoapFinish(connector, serializer.get(), progress, operation, candidate.put()));
    return CheckedReply(candidate, reply);
}

HRESULT DirectExchange(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, const std::wstring& body,
                       IQelProgress* progress, int sendShare, com_ptr<ISoapReader>& reply)
{
    reply = nullptr;
    com_ptr<ISoapReader> candidate;
    RETURN_IF_FAILED(
        SoapCall(url, operation, ns, body, progress, sendShare, candidate.put(), false, nullptr));
    return CheckedReply(candidate, reply);
}

HRESULT ReadResultNode(ISoapReader* reply, const wchar_t* response, const wchar_t* ns, const wchar_t* xpath,
                       com_ptr<IXMLDOMNode>& node)
{
    node = nullptr;
    RETURN_HR_IF_NULL(E_POINTER, reply);
    unique_bstr name = unique_bstr::copy(response), space = unique_bstr::copy(ns), query = unique_bstr::copy(xpath);
    if (!name || !space || !query) return E_OUTOFMEMORY;
    com_ptr<IXMLDOMElement> entry;
    RETURN_IF_FAILED(reply->get_BodyEntry(name.get(), space.get(), entry.put()));
    if (!entry) return S_OK;
    HRESULT hr = entry->selectSingleNode(query.get(), node.put());
    // selectSingleNode answers S_FALSE when nothing matches; that becomes S_OK, so callers must
    // test `node` itself.
    return FAILED(hr) ? hr : S_OK;
}

} // namespace lintrop
