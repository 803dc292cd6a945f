// What every service operation shares, whoever issues it (the client object,
// the module client): its request body, its exchange on either route, and the
// reading of its reply (fault check, result lookup, result delivery).
//
// Only the fault check can answer LINTROP_S_SESSION_EXPIRED: every other
// success of these helpers is S_OK, so that a stray S_FALSE of the DOM or the
// toolkit (which has the same value) can never pass for a lost session.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/com.h"
#include "core/soapcall.h"
#include "Lintrop.h"
#include "Soap30.h"

namespace lintrop {

class BodySource;  // core/soapcall.h

// A request body: a flat run of parameter elements, in the order written.
class RequestBody {
public:
    // A value of any kind (user-typed text, an identifier, the session), whole
    // and escaped (AppendEscaped): a real identifier is unchanged by it, and
    // no value can add markup of its own. A BSTR goes in through BstrView.
    RequestBody& Escaped(const wchar_t* element, std::wstring_view value);
    // A ready XML fragment (a serialised node, fixed flag elements).
    RequestBody& Fragment(const wchar_t* xml, size_t length);
    RequestBody& Fragment(const wchar_t* xml);

    const std::wstring& text() const { return text_; }

private:
    void Open(const wchar_t* element);
    void Close(const wchar_t* element);

    std::wstring text_;
};

// A string argument as the host named it.
struct StringArgument {
    const wchar_t* name;
    BSTR value;
};

// A value that holds a NUL would be read as a shorter one somewhere on its
// way (and name another folder or module than the host's): such an argument
// is refused with E_INVALIDARG and error information (class `cls`) naming
// it, before anything is sent. S_OK when none holds one.
HRESULT RefuseEmbeddedNul(REFCLSID cls, std::initializer_list<StringArgument> arguments) noexcept;
bool HoldsNul(BSTR value);

// A variant argument with its references followed (a script passes its
// variables by reference; a typed host a string as VT_BYREF | VT_BSTR):
// `resolved` is the variant referred to, or a copy of the value in `copy`.
// An array by reference stays as it is (a copy would turn its null strings
// into empty ones); its reader follows the reference.
HRESULT ResolveReference(const VARIANT& argument, unique_variant& copy, const VARIANT*& resolved);

// One exchange on the connector route (SoapBegin, WriteXml, SoapFinish) or
// on the direct route (SoapCall, reply reader), then the fault check.
// S_OK with the reply; LINTROP_S_SESSION_EXPIRED (reply released); or the
// failure of the exchange or of the fault check.
HRESULT ExchangeOnConnector(ISoapConnector* connector, const wchar_t* operation, const wchar_t* ns,
                            const std::wstring& body, IQelProgress* progress, com_ptr<ISoapReader>& reply);
HRESULT ExchangeDirect(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, const std::wstring& body,
                       IQelProgress* progress, int sendShare, bool withAttachments, com_ptr<ISoapReader>& reply);
// The same with a body written as it is sent (a module's chunk data).
HRESULT ExchangeDirect(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, BodySource& body,
                       IQelProgress* progress, int sendShare, com_ptr<ISoapReader>& reply);

// What a reply that lacks its result means.
enum class Absence {
    Allowed,       // none with S_OK
    EntryFails,    // no body entry: E_FAIL; no result under it: none with S_OK
    Fails,         // either missing: E_FAIL
};

// Where an operation's result lies: the body entry `entry` in namespace `ns`,
// then the node `path` selects under it (none: the entry itself).
struct ResultQuery {
    const wchar_t* entry;
    const wchar_t* ns;
    const wchar_t* path;
    Absence absence;
};

// Finds the result. S_OK with the node, or with none when it is missing and
// that is allowed; E_FAIL when it is missing and that is not; lookup failures
// unchanged.
HRESULT FindResult(ISoapReader* reply, const ResultQuery& query, com_ptr<IXMLDOMNode>& result);

// The result as the host gets it: the node itself, or with `freeThreaded`
// the root of a free-threaded copy of it. None stays none.
HRESULT DeliveredNode(IXMLDOMNode* node, bool freeThreaded, com_ptr<IXMLDOMNode>& out);

// The children of a found result, under the same rule (none stays none).
HRESULT DeliveredChildren(IXMLDOMNode* node, bool freeThreaded, IXMLDOMNodeList** out);

// FindResult, then the result as the host gets it: the node, its text, or
// the nodes `select` picks under it. Each sets its out place only on success;
// a missing result that is allowed leaves it none.
HRESULT ReadNode(ISoapReader* reply, const ResultQuery& query, bool freeThreaded, IXMLDOMNode** out);
HRESULT ReadText(ISoapReader* reply, const ResultQuery& query, BSTR* out);
HRESULT ReadSelection(ISoapReader* reply, const ResultQuery& query, const wchar_t* select, bool freeThreaded,
                      IXMLDOMNodeList** out);

// A reply's only reading is its fault check.
inline HRESULT NoResult(ISoapReader*) { return S_OK; }

} // namespace lintrop
