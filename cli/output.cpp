#include "output.h"

#include <cwchar>
#include <map>
#include <vector>

#include "base/com.h"
#include "base/text.h"
#include "progress.h"
#include "base/xml.h"

using lintrop::com_ptr;
using lintrop::unique_bstr;

namespace cli {

void Print(HANDLE to, const std::wstring& text)
{
    // The progress line and the output never share a line of the screen.
    ClearProgressLine();
    DWORD mode, written;
    if (GetConsoleMode(to, &mode)) {
        // Output that cannot be written has nowhere to be reported.
        lintrop::IgnoreFailure(WriteConsoleW(to, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
        return;
    }
    std::string bytes = lintrop::Narrow(CP_UTF8, text.data(), text.size());
    lintrop::IgnoreFailure(WriteFile(to, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

namespace {

std::wstring Escape(const std::wstring& text, bool attribute)
{
    std::wstring out;
    for (wchar_t c : text) {
        switch (c) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += attribute ? L">" : L"&gt;"; break;
        case L'"': out += attribute ? L"&quot;" : L"\""; break;
        default: out += c;
        }
    }
    return out;
}

// One string property of a node; empty when it has none.
std::wstring Read(IXMLDOMNode* node, HRESULT (STDMETHODCALLTYPE IXMLDOMNode::*property)(BSTR*))
{
    unique_bstr value;
    if (FAILED((node->*property)(value.put())) || !value) return std::wstring();
    return std::wstring(value.get(), value.length());
}

std::wstring Name(IXMLDOMNode* node) { return Read(node, &IXMLDOMNode::get_nodeName); }
std::wstring Prefix(IXMLDOMNode* node) { return Read(node, &IXMLDOMNode::get_prefix); }
std::wstring NamespaceUri(IXMLDOMNode* node) { return Read(node, &IXMLDOMNode::get_namespaceURI); }

std::vector<com_ptr<IXMLDOMNode>> Children(IXMLDOMNode* node)
{
    std::vector<com_ptr<IXMLDOMNode>> out;
    com_ptr<IXMLDOMNode> child;
    if (FAILED(node->get_firstChild(child.put()))) return out;
    while (child) {
        out.push_back(child);
        com_ptr<IXMLDOMNode> next;
        if (FAILED(child->get_nextSibling(next.put()))) break;
        child = std::move(next);
    }
    return out;
}

bool IsBlank(const std::wstring& text)
{
    return text.find_first_not_of(L" \t\r\n") == std::wstring::npos;
}

using Scope = std::map<std::wstring, std::wstring>;  // prefix -> namespace in force

void Format(IXMLDOMNode* node, int depth, const Scope& outer, std::wstring& out);

void FormatElement(IXMLDOMNode* node, int depth, const Scope& outer, std::wstring& out)
{
    Scope scope = outer;
    std::wstring attributes, declarations;
    std::vector<std::pair<std::wstring, std::wstring>> used;  // prefix, namespace of the names here
    used.emplace_back(Prefix(node), NamespaceUri(node));

    com_ptr<IXMLDOMNamedNodeMap> map;
    long count = 0;
    // None on failure.
    if (SUCCEEDED(node->get_attributes(map.put())) && map) lintrop::IgnoreFailure(map->get_length(&count));
    for (long i = 0; i < count; ++i) {
        com_ptr<IXMLDOMNode> attribute;
        if (FAILED(map->get_item(i, attribute.put())) || !attribute) continue;
        std::wstring name = Name(attribute.get()), value = Text(attribute.get());
        if (name == L"xmlns" || name.compare(0, 6, L"xmlns:") == 0)
            scope[name == L"xmlns" ? L"" : name.substr(6)] = value;
        else if (!Prefix(attribute.get()).empty())
            used.emplace_back(Prefix(attribute.get()), NamespaceUri(attribute.get()));
        attributes += L" " + name + L"=\"" + Escape(value, true) + L"\"";
    }
    // A node taken out of its document loses the declarations of its
    // ancestors: declare what its names need so the text stands alone.
    for (const auto& u : used) {
        auto in = scope.find(u.first);
        std::wstring current = in == scope.end() ? std::wstring() : in->second;
        if (current == u.second || (u.first == L"xml")) continue;
        scope[u.first] = u.second;
        declarations += (u.first.empty() ? L" xmlns" : L" xmlns:" + u.first) + L"=\"" + Escape(u.second, true) + L"\"";
    }

    std::wstring indent(static_cast<size_t>(depth) * 2, L' ');
    std::wstring name = Name(node);
    out += indent + L"<" + name + declarations + attributes;
    std::vector<com_ptr<IXMLDOMNode>> children = Children(node);
    bool onlyText = true;
    for (const auto& c : children) {
        DOMNodeType type = NODE_INVALID;
        lintrop::IgnoreFailure(c->get_nodeType(&type));  // a node of no known type is no text
        if (type != NODE_TEXT && type != NODE_CDATA_SECTION) onlyText = false;
    }
    if (children.empty()) {
        out += L"/>\n";
    } else if (onlyText) {
        out += L">" + Escape(Text(node), false) + L"</" + name + L">\n";
    } else {
        out += L">\n";
        for (const auto& c : children) Format(c.get(), depth + 1, scope, out);
        out += indent + L"</" + name + L">\n";
    }
}

void Format(IXMLDOMNode* node, int depth, const Scope& scope, std::wstring& out)
{
    DOMNodeType type;
    if (FAILED(node->get_nodeType(&type))) return;
    std::wstring indent(static_cast<size_t>(depth) * 2, L' ');
    switch (type) {
    case NODE_ELEMENT:
        FormatElement(node, depth, scope, out);
        break;
    case NODE_TEXT:
    case NODE_CDATA_SECTION: {
        std::wstring text = Text(node);
        if (IsBlank(text)) break;
        size_t first = text.find_first_not_of(L" \t\r\n"), last = text.find_last_not_of(L" \t\r\n");
        out += indent + Escape(text.substr(first, last - first + 1), false) + L"\n";
        break;
    }
    case NODE_COMMENT:
        out += indent + L"<!--" + Text(node) + L"-->\n";
        break;
    case NODE_DOCUMENT:
    case NODE_DOCUMENT_FRAGMENT:
        for (const auto& c : Children(node)) Format(c.get(), depth, scope, out);
        break;
    default:  // processing instructions, declarations: not part of a result
        break;
    }
}

} // namespace

std::wstring EscapeXml(const std::wstring& text) { return Escape(text, true); }

HRESULT ParseNode(const std::wstring& xml, com_ptr<IXMLDOMNode>& root)
{
    root = nullptr;
    com_ptr<IXMLDOMDocument> doc;
    RETURN_IF_FAILED(lintrop::CreateDocumentObject(false, doc.put()));
    VARIANT_BOOL ok = VARIANT_FALSE;
    unique_bstr text = unique_bstr::copy(xml.c_str());
    if (!text) return E_OUTOFMEMORY;
    RETURN_IF_FAILED(doc->loadXML(text.get(), &ok));
    if (ok != VARIANT_TRUE) return E_FAIL;
    com_ptr<IXMLDOMElement> element;
    RETURN_IF_FAILED(doc->get_documentElement(element.put()));
    if (!element) return E_FAIL;
    return element.query(IID_IXMLDOMNode, root);
}

std::wstring FormatXml(IXMLDOMNode* node)
{
    std::wstring out;
    if (node) Format(node, 0, Scope(), out);
    return out;
}

std::wstring LocalName(IXMLDOMNode* node) { return Read(node, &IXMLDOMNode::get_baseName); }
std::wstring Text(IXMLDOMNode* node) { return Read(node, &IXMLDOMNode::get_text); }

bool FindChild(IXMLDOMNode* parent, const wchar_t* localName, IXMLDOMNode** child)
{
    *child = nullptr;
    for (const auto& c : Children(parent)) {
        DOMNodeType type;
        if (SUCCEEDED(c->get_nodeType(&type)) && type == NODE_ELEMENT && LocalName(c.get()) == localName)
            return SUCCEEDED(c.copy_to(child));
    }
    return false;
}

std::wstring ChildText(IXMLDOMNode* parent, const wchar_t* localName)
{
    com_ptr<IXMLDOMNode> child;
    return FindChild(parent, localName, child.put()) ? Text(child.get()) : std::wstring();
}

bool AttributeText(IXMLDOMNode* node, const wchar_t* localName, std::wstring& value)
{
    com_ptr<IXMLDOMNamedNodeMap> map;
    long count = 0;
    if (FAILED(node->get_attributes(map.put())) || !map) return false;
    lintrop::IgnoreFailure(map->get_length(&count));  // none on failure
    for (long i = 0; i < count; ++i) {
        com_ptr<IXMLDOMNode> attribute;
        if (SUCCEEDED(map->get_item(i, attribute.put())) && attribute && LocalName(attribute.get()) == localName) {
            value = Text(attribute.get());
            return true;
        }
    }
    return false;
}

std::wstring Hex(HRESULT hr)
{
    wchar_t b[16];
    swprintf(b, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return b;
}

bool ReadSecretLine(std::wstring& line)
{
    line.clear();
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (GetConsoleMode(in, &mode)) {
        // Then the typing shows.
        lintrop::IgnoreFailure(SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)));
        wchar_t b[256];
        DWORD n = 0;
        bool ok = ReadConsoleW(in, b, 256, &n, nullptr) != 0;
        if (!ok) n = 0;
        lintrop::IgnoreFailure(SetConsoleMode(in, mode));
        Err(L"\n");
        line.assign(b, n);
        if (!ok) return false;
    } else {
        std::string bytes;
        char c;
        DWORD n;
        while (ReadFile(in, &c, 1, &n, nullptr) && n == 1 && c != '\n') bytes += c;
        line = lintrop::Widen(CP_UTF8, bytes.data(), bytes.size());
    }
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
    return true;
}

} // namespace cli
