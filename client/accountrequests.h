// Direct-route requests that answer a reply document: the one way the
// sign-in, sign-out and account exchanges are sent. Each is a row of its own
// (the service namespace, send share 1) and its parameters.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <string>
#include <string_view>

#include "Lintrop.h"
#include "base/com.h"

namespace lintrop {

// Sends `body` as operation `operation` of the service namespace (send share
// 1) and gives out the reply with the query prefixes bound. A fault is a
// successful call: the caller reads it from the reply.
HRESULT RequestDocument(const wchar_t* endpoint, const wchar_t* operation, const std::wstring& body,
                        IQelProgress* progress, com_ptr<IXMLDOMDocument>& reply);

// A password goes out over TLS only, or to this machine itself (whose
// traffic never leaves it: local development): E_INVALIDARG, naming the
// setting, for a plain-HTTP endpoint elsewhere, before anything is sent.
// The sign-in and the account creation ask this of their endpoint.
HRESULT RequireSecureEndpoint(const wchar_t* endpoint);
// "localhost", "[::1]" or 127.x.y.z written as four decimal numbers.
bool IsLoopbackHost(std::wstring_view host);

// The texts go out whole, as BSTRs (a NUL inside one would make the request
// malformed; the automation methods refuse such arguments before this).
HRESULT RequestCreateAccount(const wchar_t* endpoint, BSTR email, BSTR password, BSTR passwordHint, BSTR firstNames,
                             BSTR lastName, BSTR country, LONG referrer, LONG marketingCode, IQelProgress* progress,
                             com_ptr<IXMLDOMDocument>& reply);

HRESULT RequestPasswordHint(const wchar_t* endpoint, BSTR userIdentity, IQelProgress* progress,
                            com_ptr<IXMLDOMDocument>& reply);

// The sign-in with a user's name and password and the machine identifier
// (no progress handler: the connect dialog sends it). The request's text is
// wiped once sent.
HRESULT RequestSignIn(const wchar_t* endpoint, BSTR userName, BSTR password, BSTR machineId,
                      com_ptr<IXMLDOMDocument>& reply);

HRESULT RequestSignOut(const wchar_t* endpoint, BSTR session, IQelProgress* progress,
                       com_ptr<IXMLDOMDocument>& reply);

// The element of the reply body named `name` in the service namespace or in
// none, as the service's peers write it either way.
std::wstring ServiceElementPath(const wchar_t* parent, const wchar_t* name);

} // namespace lintrop
