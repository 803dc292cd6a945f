// The MSXML 4 document operations the call core needs: result documents,
// free-threaded copies of result nodes, the query prefixes, and the settings
// that keep a document parsing network bytes from reaching anything else.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <msxml2.h>

#include "com.h"

namespace lintrop {

// The toolchain's msxml2.h declares these without defining them.
extern const CLSID kClsidDOMDocument40;
extern const CLSID kClsidFreeThreadedDOMDocument40;
extern const IID kIidXMLDOMDocument2;

// Sets "SelectionNamespaces" to the m/s/e/soap prefix list; the document's
// own error when it cannot take the property.
HRESULT SetSelectionNamespaces(IXMLDOMDocument* document);

// An empty DOMDocument40 (FreeThreadedDOMDocument40 when `freeThreaded`),
// created by class id, validateOnParse true, async false.
HRESULT CreateResultDocument(bool freeThreaded, IXMLDOMDocument** documentOut);

// Before a document parses bytes that came from the network: no external
// entities or DTDs are fetched (resolveExternals false), and DTDs are refused
// where the DOM knows the "ProhibitDTD" property (a refusal of the property
// itself is ignored: older DOMs do not have it).
HRESULT GuardAgainstHostileInput(IXMLDOMDocument* document);

// Copies a result node into a free-threaded document of its own (with the
// selection namespaces) and gives out the copy's document element.
HRESULT CopyToFreeThreadedDocument(IXMLDOMNode* node, IXMLDOMElement** elementOut);

} // namespace lintrop
