// What every service operation shares, whoever issues it (the client object,
// the module client): its request body, its exchange on either route, and the
// reading of its reply (fault check, result lookup, result delivery).
//
// Only the fault check can answer LINTROP_S_SESSION_EXPIRED, a code of its
// own: every other success of these helpers is S_OK.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/com.h"
#include "base/errors.h"
#include "core/soapcall.h"
#include "Lintrop.h"
#include "Soap30.h"

namespace lintrop {

class BodySource;  // core/soapcall.h

enum class Route { Direct, Connector };

// What a reply that lacks its result means.
enum class Absence {
    Allowed,       // none with S_OK
    EntryFails,    // no body entry: E_FAIL; no result under it: none with S_OK
    Fails,         // either missing: E_FAIL
};

// One service operation: how it travels and where its result lies. The
// reply's body entry is the operation's name with "Response" appended, in the
// operation's namespace; the result is the node `result` selects under it
// (none: the entry itself).
struct Operation {
    const wchar_t* name;
    const wchar_t* ns;
    Route route;
    const wchar_t* result;
    Absence absence;
    int sendShare;         // direct route: the part of the progress scale that sending takes
    bool withAttachments;  // direct route: the reply may be an attachment message
};

constexpr Operation OnConnector(const wchar_t* name, const wchar_t* ns, const wchar_t* result = nullptr,
                                Absence absence = Absence::Allowed)
{
    return {name, ns, Route::Connector, result, absence, 0, false};
}

constexpr Operation OnDirectRoute(const wchar_t* name, const wchar_t* ns, int sendShare, const wchar_t* result = nullptr,
                                  Absence absence = Absence::Allowed, bool withAttachments = false)
{
    return {name, ns, Route::Direct, result, absence, sendShare, withAttachments};
}

// One parameter of a request, written when the request is: a value in an
// element of its own, or ready XML.
class Parameter {
public:
    // A value of any kind (user-typed text, an identifier), whole and escaped
    // (AppendEscaped): a real identifier is unchanged by it, and no value can
    // add markup of its own. `argument` is the host's name for the value,
    // named when it holds a NUL and is refused (none: not the host's).
    Parameter(const wchar_t* element, const wchar_t* argument, BSTR value)
        : kind_(Kind::Value), element_(element), argument_(argument), text_(BstrView(value))
    {
    }
    // Ready XML written as it stands: fixed flag elements, or a text made
    // before the first exchange (read when each request is written).
    static Parameter Xml(const wchar_t* fixed) { return Parameter(Kind::Xml, fixed); }
    static Parameter Xml(const std::wstring& text) { return Parameter(Kind::String, &text); }
    static Parameter Xml(std::wstring&&) = delete;  // read later: it must outlive the call
    static Parameter Xml(const unique_bstr& text) { return Parameter(Kind::Bstr, &text); }
    // The XML text of a node with the declarations of the namespaces it
    // uses (AppendNodeXml), taken anew for each request and not held beyond
    // it (a chunk list holds a module's whole data); none adds nothing.
    static Parameter XmlOf(IXMLDOMNode* node) { return Parameter(Kind::Node, node); }

    // The host's name for a value, none for anything else.
    const wchar_t* argument() const { return kind_ == Kind::Value ? argument_ : nullptr; }
    std::wstring_view value() const { return text_; }

private:
    friend class RequestBody;
    enum class Kind { Value, Xml, String, Bstr, Node };
    Parameter(Kind kind, const void* source) : kind_(kind), source_(source) {}

    Kind kind_;
    const wchar_t* element_ = nullptr;
    const wchar_t* argument_ = nullptr;
    std::wstring_view text_;
    const void* source_ = nullptr;
};

using Parameters = std::initializer_list<Parameter>;

// A request body: a flat run of parameter elements, in the order written.
class RequestBody {
public:
    RequestBody() = default;
    RequestBody(const RequestBody&) = delete;
    RequestBody& operator=(const RequestBody&) = delete;
    ~RequestBody();

    // A value whole and escaped (a BSTR goes in through BstrView).
    RequestBody& Escaped(const wchar_t* element, std::wstring_view value);
    // A ready XML fragment (a serialised node, fixed flag elements).
    RequestBody& Fragment(const wchar_t* xml, size_t length);
    RequestBody& Fragment(const wchar_t* xml);
    // The parameters in order. Fails when a node's text cannot be taken.
    HRESULT Add(Parameters parameters);

    const std::wstring& text() const { return text_; }
    // A body that carries a password is wiped when it goes.
    void WipeWhenDone() { secret_ = true; }

private:
    void Open(const wchar_t* element);
    void Close(const wchar_t* element);

    std::wstring text_;
    bool secret_ = false;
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
// The same for the host's values among an operation's parameters.
HRESULT RefuseEmbeddedNul(REFCLSID cls, Parameters parameters) noexcept;
bool HoldsNul(BSTR value);

// A variant argument with its references followed (a script passes its
// variables by reference; a typed host a string as VT_BYREF | VT_BSTR):
// `resolved` is the variant referred to, or a copy of the value in `copy`.
// An array by reference stays as it is (a copy would turn its null strings
// into empty ones); its reader follows the reference.
HRESULT ResolveReference(const VARIANT& argument, unique_variant& copy, const VARIANT*& resolved);

// The elements of a one-dimensional array argument (VT_ARRAY, or VT_BYREF |
// VT_ARRAY with its reference followed), in order, each as a variant: an
// element of an array of strings as a VT_BSTR (null for a null string), of an
// array of variants as it stands, of an array of anything else as VT_EMPTY
// (it holds no text). The element type is the array's own (not the
// variant's tag), so the data is always read with the layout it has.
// E_INVALIDARG for a missing array or one of more or fewer dimensions.
HRESULT ForEachElement(const VARIANT& array, const std::function<void(const VARIANT&)>& each);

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

// Where an issuer's requests go: its connector (connector route) or its URL
// (direct route).
struct Endpoint {
    ISoapConnector* connector;
    const wchar_t* url;
};

// The exchange of `operation` on its own route, as above.
HRESULT Exchange(const Operation& operation, const Endpoint& endpoint, const std::wstring& body,
                 IQelProgress* progress, com_ptr<ISoapReader>& reply);

// Finds the operation's result. S_OK with the node, or with none when it is
// missing and that is allowed; E_FAIL when it is missing and that is not;
// lookup failures unchanged.
HRESULT FindResult(ISoapReader* reply, const Operation& operation, com_ptr<IXMLDOMNode>& result);

// The result as the host gets it: the node itself, or with `freeThreaded`
// the root of a free-threaded copy of it. None stays none.
HRESULT DeliveredNode(IXMLDOMNode* node, bool freeThreaded, com_ptr<IXMLDOMNode>& out);

// The children of a found result, under the same rule (none stays none).
HRESULT DeliveredChildren(IXMLDOMNode* node, bool freeThreaded, IXMLDOMNodeList** out);

// FindResult, then the result as the host gets it: the node, its text, or
// the nodes `select` picks under it. Each sets its out place only on success;
// a missing result that is allowed leaves it none.
HRESULT ReadNode(ISoapReader* reply, const Operation& operation, bool freeThreaded, IXMLDOMNode** out);
HRESULT ReadText(ISoapReader* reply, const Operation& operation, BSTR* out);
HRESULT ReadSelection(ISoapReader* reply, const Operation& operation, const wchar_t* select, bool freeThreaded,
                      IXMLDOMNodeList** out);

// A service operation as its issuer (the client object, the module client)
// sends it. An issuer offers:
//   REFCLSID ErrorClass() const      the class its error reports name
//   BSTR Session() const             the session identifier its requests carry now
//   Endpoint Target() const          where its requests go
//   IQelProgress* Progress() const   its progress handler, or none
//   bool FreeThreaded() const        how node results are handed out
//   HRESULT RunOperation(Route, exchange)   or, for an issuer whose requests all
//   HRESULT RunOperation(exchange)          go to its one endpoint, without a route:
//                                    the re-sign-in rule around `exchange`, which
//                                    answers LINTROP_S_SESSION_EXPIRED for a lost session
//
// CallService, run inside the issuer's member (its Member(): the boundary,
// the cleared error information, the object kept alive): the parameters'
// host values refused when they hold a NUL, then `prepare()` once (what
// every request of the call shares, made before anything is sent), then
// under the re-sign-in rule one request of the session identifier and the
// parameters per exchange, and `read(ISoapReader*)` on the reply that is no
// fault.
// The issuer's re-sign-in rule around `exchange`, given the operation's
// route when the issuer prepares one.
template <class Issuer, class Exchange>
auto RunUnderIssuer(Issuer& issuer, const Operation& operation, Exchange&& exchange)
    -> decltype(issuer.RunOperation(operation.route, exchange))
{
    return issuer.RunOperation(operation.route, exchange);
}

template <class Issuer, class Exchange>
auto RunUnderIssuer(Issuer& issuer, const Operation&, Exchange&& exchange) -> decltype(issuer.RunOperation(exchange))
{
    return issuer.RunOperation(exchange);
}

template <class Issuer, class Read, class Prepare>
HRESULT CallService(Issuer& issuer, const Operation& operation, Parameters parameters, Read&& read,
                    Prepare&& prepare)
{
    RETURN_IF_FAILED(RefuseEmbeddedNul(issuer.ErrorClass(), parameters));
    RETURN_IF_FAILED(prepare());
    return RunUnderIssuer(issuer, operation, [&]() -> HRESULT {
        RequestBody body;
        body.Escaped(L"SessionID", BstrView(issuer.Session()));
        RETURN_IF_FAILED(body.Add(parameters));
        com_ptr<ISoapReader> reply;
        HRESULT hr = Exchange(operation, issuer.Target(), body.text(), issuer.Progress(), reply);
        if (hr != S_OK) return hr;  // a failure, or the fault check's session-expired signal
        RETURN_IF_FAILED(read(reply.get()));
        return S_OK;
    });
}

template <class Issuer, class Read>
HRESULT CallService(Issuer& issuer, const Operation& operation, Parameters parameters, Read&& read)
{
    return CallService(issuer, operation, parameters, read, [] { return S_OK; });
}

// A reply's only reading is its fault check.
inline HRESULT NoResult(ISoapReader*) { return S_OK; }

template <class Issuer>
HRESULT CallForNothing(Issuer& issuer, const Operation& operation, Parameters parameters)
{
    return CallService(issuer, operation, parameters, NoResult);
}

// An operation whose result is a node, its text, or the nodes `select` picks
// under it; the out place is checked and cleared first.
template <class Issuer>
HRESULT CallForNode(Issuer& issuer, const Operation& operation, IXMLDOMNode** out, Parameters parameters)
{
    RETURN_IF_FAILED(ClearOut(out));
    return CallService(issuer, operation, parameters, [&](ISoapReader* reply) {
        return ReadNode(reply, operation, issuer.FreeThreaded(), out);
    });
}

template <class Issuer>
HRESULT CallForText(Issuer& issuer, const Operation& operation, BSTR* out, Parameters parameters)
{
    RETURN_IF_FAILED(ClearOut(out));
    return CallService(issuer, operation, parameters,
                       [&](ISoapReader* reply) { return ReadText(reply, operation, out); });
}

template <class Issuer>
HRESULT CallForSelection(Issuer& issuer, const Operation& operation, const wchar_t* select, IXMLDOMNodeList** out,
                         Parameters parameters)
{
    RETURN_IF_FAILED(ClearOut(out));
    return CallService(issuer, operation, parameters, [&](ISoapReader* reply) {
        return ReadSelection(reply, operation, select, issuer.FreeThreaded(), out);
    });
}

} // namespace lintrop
