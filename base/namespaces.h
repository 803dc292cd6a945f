// Namespace URIs of the service and of the published SOAP/XML Schema
// vocabularies, and the prefix bindings every reply lookup relies on.
#pragma once

// The service's own namespaces share one scheme and host; the body schema
// namespace lives on a base of its own. They must equal the service's.
#define LINTROP_NS_SERVICE L"http://www.corvane.com/schema/altivo/"
#define LINTROP_NS_MODULE L"http://www.corvane.com/schema/module/"
#define LINTROP_NS_ERRORS L"http://www.corvane.com/Errors/"
#define LINTROP_NS_BODY_SCHEMA L"http://schemas.corvane.net/wexo/WexoSchema1"

#define LINTROP_NS_SOAP_ENVELOPE L"http://schemas.xmlsoap.org/soap/envelope/"
#define LINTROP_NS_SOAP_ENCODING L"http://schemas.xmlsoap.org/soap/encoding/"
#define LINTROP_NS_XML_SCHEMA L"http://www.w3.org/2001/XMLSchema"
#define LINTROP_NS_XML_SCHEMA_INSTANCE L"http://www.w3.org/2001/XMLSchema-instance"

namespace lintrop {

constexpr const wchar_t kServiceNamespace[] = LINTROP_NS_SERVICE;
constexpr const wchar_t kModuleNamespace[] = LINTROP_NS_MODULE;
constexpr const wchar_t kErrorsNamespace[] = LINTROP_NS_ERRORS;
constexpr const wchar_t kBodySchemaNamespace[] = LINTROP_NS_BODY_SCHEMA;

constexpr const wchar_t kSoapEnvelopeNamespace[] = LINTROP_NS_SOAP_ENVELOPE;
constexpr const wchar_t kSoapEncodingNamespace[] = LINTROP_NS_SOAP_ENCODING;
constexpr const wchar_t kXmlSchemaNamespace[] = LINTROP_NS_XML_SCHEMA;
constexpr const wchar_t kXmlSchemaInstanceNamespace[] = LINTROP_NS_XML_SCHEMA_INSTANCE;

// "SelectionNamespaces" of every reply and result document: the query
// prefixes m, s, e and soap.
constexpr const wchar_t kSelectionNamespaces[] =
    L"xmlns:m='" LINTROP_NS_MODULE L"' "
    L"xmlns:s='" LINTROP_NS_SERVICE L"' "
    L"xmlns:e='" LINTROP_NS_ERRORS L"' "
    L"xmlns:soap='" LINTROP_NS_SOAP_ENVELOPE L"'";

} // namespace lintrop
