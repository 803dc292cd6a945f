#include "xml.h"

#include "namespaces.h"

namespace lintrop {

const CLSID kClsidDOMDocument40 = {0x88d969c0, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
const CLSID kClsidFreeThreadedDOMDocument40 = {
    0x88d969c1, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
const IID kIidXMLDOMDocument2 = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

namespace {

HRESULT SetDocumentProperty(IXMLDOMDocument* document, const wchar_t* name, unique_variant value)
{
    RETURN_HR_IF_NULL(E_POINTER, document);
    com_ptr<IXMLDOMDocument2> document2;
    RETURN_IF_FAILED(document->QueryInterface(kIidXMLDOMDocument2, document2.put_void()));
    unique_bstr property = unique_bstr::copy(name);
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, property.get());
    return document2->setProperty(property.get(), *value.get());
}

} // namespace

HRESULT SetSelectionNamespaces(IXMLDOMDocument* document)
{
    unique_variant list = variant_of(kSelectionNamespaces);
    if (V_VT(list.get()) != VT_BSTR) return E_OUTOFMEMORY;
    return SetDocumentProperty(document, L"SelectionNamespaces", std::move(list));
}

HRESULT CreateResultDocument(bool freeThreaded, IXMLDOMDocument** documentOut)
{
    RETURN_HR_IF_NULL(E_POINTER, documentOut);
    *documentOut = nullptr;
    com_ptr<IXMLDOMDocument> document;
    RETURN_IF_FAILED(create_instance(freeThreaded ? kClsidFreeThreadedDOMDocument40 : kClsidDOMDocument40,
                                     IID_IXMLDOMDocument, document));
    RETURN_IF_FAILED(document->put_validateOnParse(VARIANT_TRUE));
    RETURN_IF_FAILED(document->put_async(VARIANT_FALSE));
    *documentOut = document.detach();
    return S_OK;
}

HRESULT GuardAgainstHostileInput(IXMLDOMDocument* document)
{
    RETURN_HR_IF_NULL(E_POINTER, document);
    RETURN_IF_FAILED(document->put_resolveExternals(VARIANT_FALSE));
    SetDocumentProperty(document, L"ProhibitDTD", variant_of(true));
    return S_OK;
}

HRESULT CopyToFreeThreadedDocument(IXMLDOMNode* node, IXMLDOMElement** elementOut)
{
    RETURN_HR_IF_NULL(E_POINTER, elementOut);
    *elementOut = nullptr;
    RETURN_HR_IF_NULL(E_POINTER, node);
    com_ptr<IXMLDOMDocument> copy;
    RETURN_IF_FAILED(CreateResultDocument(true, copy.put()));
    RETURN_IF_FAILED(GuardAgainstHostileInput(copy.get()));
    // The text is taken from a deep clone: a clone declares the namespaces it
    // inherited from its ancestors, whereas some DOMs (Wine's) serialise a
    // node inside a document without them, and the copy's prefixes would then
    // no longer resolve.
    com_ptr<IXMLDOMNode> clone;
    RETURN_IF_FAILED(node->cloneNode(VARIANT_TRUE, clone.put()));
    RETURN_HR_IF_NULL(E_FAIL, clone.get());
    unique_bstr text;
    RETURN_IF_FAILED(clone->get_xml(text.put()));
    clone.reset();
    VARIANT_BOOL loaded = VARIANT_FALSE;
    RETURN_IF_FAILED(copy->loadXML(text.get(), &loaded));
    RETURN_IF_FAILED(SetSelectionNamespaces(copy.get()));
    return copy->get_documentElement(elementOut);
}

} // namespace lintrop
