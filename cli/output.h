// What lintrop.exe prints: text on a console or as UTF-8 into files and
// pipes, XML nodes indented so that they stand alone (with the namespace
// declarations they use), and small DOM helpers that match elements by local
// name, whatever prefix the service chose.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <string>

#include "base/com.h"
#include "base/errors.h"

namespace cli {

// Writes to the console with WriteConsoleW, elsewhere as UTF-8.
void Print(HANDLE to, const std::wstring& text);
inline void Out(const std::wstring& text) { Print(GetStdHandle(STD_OUTPUT_HANDLE), text); }
inline void Err(const std::wstring& text) { Print(GetStdHandle(STD_ERROR_HANDLE), text); }

// The node as indented XML, one element a line, ending with a line feed.
std::wstring FormatXml(IXMLDOMNode* node);

// The local name of a node (no prefix), the text of its first child element
// with that local name (empty when there is none), and that element itself.
std::wstring LocalName(IXMLDOMNode* node);
std::wstring Text(IXMLDOMNode* node);
bool FindChild(IXMLDOMNode* parent, const wchar_t* localName, IXMLDOMNode** child);
std::wstring ChildText(IXMLDOMNode* parent, const wchar_t* localName);
// An attribute by local name; false when the node has none of that name.
bool AttributeText(IXMLDOMNode* node, const wchar_t* localName, std::wstring& value);

// Text escaped for XML content and attributes.
std::wstring EscapeXml(const std::wstring& text);

// The root element of an XML text in a new MSXML document.
HRESULT ParseNode(const std::wstring& xml, lintrop::com_ptr<IXMLDOMNode>& root);

// The system's message for a code ("" when it has none), without the line end.
using lintrop::SystemMessage;
std::wstring Hex(HRESULT hr);

// One line from standard input, without its line end; on a console the
// typed characters are not echoed.
bool ReadSecretLine(std::wstring& line);

} // namespace cli
