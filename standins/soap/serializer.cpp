#include "serializer.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "base/namespaces.h"

namespace soaptk {

namespace {

constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>";
constexpr const char* kDefaultEnvelopePrefix = "SOAP-ENV";

// The envelope's own declarations, in the order the component's text has them.
const struct {
    const char* prefix;
    const wchar_t* uri;
} kEnvelopeDeclarations[] = {
    {"SOAPSDK1", lintrop::kXmlSchemaNamespace},
    {"SOAPSDK2", lintrop::kXmlSchemaInstanceNamespace},
    {"SOAPSDK3", lintrop::kSoapEncodingNamespace},
};

std::string Utf8Of(const wchar_t* text) { return ToUtf8(text, wcslen(text)); }

bool Empty(BSTR s) { return !s || SysStringLen(s) == 0; }

// Names and prefixes go into markup unescaped, so only plain XML names are taken.
bool IsName(BSTR s)
{
    if (Empty(s)) return false;
    UINT n = SysStringLen(s);
    for (UINT i = 0; i < n; ++i) {
        wchar_t c = s[i];
        bool start = c == L'_' || (c < 0x80 ? std::iswalpha(c) != 0 : true);
        bool inner = start || c == L'-' || c == L'.' || (c >= L'0' && c <= L'9');
        if (!(i == 0 ? start : inner)) return false;
    }
    return true;
}

std::string Escaped(const std::string& raw, bool attribute)
{
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += attribute ? ">" : "&gt;"; break;
        case '"': out += attribute ? "&quot;" : "\""; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

HRESULT CSoapSerializer::Write(const std::string& text)
{
    HRESULT hr = WriteAll(out_.get(), text.data(), text.size());
    if (FAILED(hr)) stage_ = Stage::Broken;
    return hr;
}

HRESULT CSoapSerializer::CloseStartTag()
{
    if (!tagOpen_) return S_OK;
    tagOpen_ = false;
    declared_.clear();
    return Write(">");
}

HRESULT CSoapSerializer::Declare(const std::string& prefix, const std::string& uri)
{
    if (std::find(declared_.begin(), declared_.end(), prefix) != declared_.end()) return E_INVALIDARG;
    RETURN_IF_FAILED(Write((prefix.empty() ? " xmlns=\"" : " xmlns:" + prefix + "=\"") + Escaped(uri, true) + "\""));
    declared_.push_back(prefix);
    return S_OK;
}

HRESULT CSoapSerializer::WriteEncodingStyle(BSTR style)
{
    if (Empty(style)) return S_OK;
    return Write(" " + envelopePrefix_ + ":encodingStyle=\"" + Escaped(ToUtf8(style), true) + "\"");
}

STDMETHODIMP CSoapSerializer::Init(IUnknown* pOutput)
{
    RETURN_HR_IF_NULL(E_POINTER, pOutput);
    return ExceptionBoundary([&]() -> HRESULT {
        com_ptr<IStream> stream;
        RETURN_IF_FAILED(pOutput->QueryInterface(IID_IStream, stream.put_void()));
        out_ = std::move(stream);
        stage_ = Stage::Ready;
        tagOpen_ = false;
        declared_.clear();
        elements_.clear();
        envelopePrefix_.clear();
        return S_OK;
    });
}

STDMETHODIMP CSoapSerializer::StartEnvelope(BSTR bsPrefix, BSTR bsEncodingStyle, BSTR bsEncoding)
{
    if (stage_ != Stage::Ready) return SOAPTK_E_STATE;
    if (!Empty(bsPrefix) && !IsName(bsPrefix)) return E_INVALIDARG;
    // The text is written as UTF-8 only.
    if (!Empty(bsEncoding) && _wcsicmp(bsEncoding, L"UTF-8") != 0) return E_INVALIDARG;
    return ExceptionBoundary([&]() -> HRESULT {
        envelopePrefix_ = Empty(bsPrefix) ? kDefaultEnvelopePrefix : ToUtf8(bsPrefix);
        for (const auto& d : kEnvelopeDeclarations)
            if (envelopePrefix_ == d.prefix) return E_INVALIDARG;
        RETURN_IF_FAILED(Write(std::string(kXmlDeclaration) + "<" + envelopePrefix_ + ":Envelope"));
        stage_ = Stage::Envelope;
        tagOpen_ = true;
        for (const auto& d : kEnvelopeDeclarations) RETURN_IF_FAILED(Declare(d.prefix, Utf8Of(d.uri)));
        RETURN_IF_FAILED(Declare(envelopePrefix_, Utf8Of(lintrop::kSoapEnvelopeNamespace)));
        return WriteEncodingStyle(bsEncodingStyle);
    });
}

STDMETHODIMP CSoapSerializer::StartBody(BSTR bsEncodingStyle)
{
    if (stage_ != Stage::Envelope) return SOAPTK_E_STATE;
    return ExceptionBoundary([&]() -> HRESULT {
        RETURN_IF_FAILED(CloseStartTag());
        RETURN_IF_FAILED(Write("<" + envelopePrefix_ + ":Body"));
        stage_ = Stage::Body;
        tagOpen_ = true;
        return WriteEncodingStyle(bsEncodingStyle);
    });
}

STDMETHODIMP CSoapSerializer::SoapNamespace(BSTR bsPrefix, BSTR bsNamespace)
{
    if (stage_ == Stage::Broken || !tagOpen_) return SOAPTK_E_STATE;
    if (!IsName(bsPrefix)) return E_INVALIDARG;
    return ExceptionBoundary([&] { return Declare(ToUtf8(bsPrefix), ToUtf8(bsNamespace)); });
}

STDMETHODIMP CSoapSerializer::SoapDefaultNamespace(BSTR bsNamespace)
{
    if (stage_ == Stage::Broken || !tagOpen_) return SOAPTK_E_STATE;
    return ExceptionBoundary([&] { return Declare(std::string(), ToUtf8(bsNamespace)); });
}

STDMETHODIMP CSoapSerializer::StartElement(BSTR bsName, BSTR bsNamespace, BSTR bsEncodingStyle, BSTR bsPrefix)
{
    if (stage_ != Stage::Body) return SOAPTK_E_STATE;
    if (!IsName(bsName) || (!Empty(bsPrefix) && !IsName(bsPrefix))) return E_INVALIDARG;
    return ExceptionBoundary([&]() -> HRESULT {
        std::string prefix = ToUtf8(bsPrefix);
        std::string name = prefix.empty() ? ToUtf8(bsName) : prefix + ":" + ToUtf8(bsName);
        RETURN_IF_FAILED(CloseStartTag());
        RETURN_IF_FAILED(Write("<" + name));
        elements_.push_back(name);
        tagOpen_ = true;
        // A namespace given here is bound to the element's own prefix, or made
        // its default namespace when it has none.
        if (!Empty(bsNamespace)) RETURN_IF_FAILED(Declare(prefix, ToUtf8(bsNamespace)));
        return WriteEncodingStyle(bsEncodingStyle);
    });
}

STDMETHODIMP CSoapSerializer::EndElement()
{
    if (stage_ != Stage::Body || elements_.empty()) return SOAPTK_E_STATE;
    return ExceptionBoundary([&]() -> HRESULT {
        RETURN_IF_FAILED(CloseStartTag());
        RETURN_IF_FAILED(Write("</" + elements_.back() + ">"));
        elements_.pop_back();
        return S_OK;
    });
}

STDMETHODIMP CSoapSerializer::WriteString(BSTR bsText)
{
    if (stage_ != Stage::Body) return SOAPTK_E_STATE;
    return ExceptionBoundary([&]() -> HRESULT {
        RETURN_IF_FAILED(CloseStartTag());
        return Write(Escaped(ToUtf8(bsText), false));
    });
}

STDMETHODIMP CSoapSerializer::WriteXml(BSTR bsXml)
{
    if (stage_ != Stage::Body) return SOAPTK_E_STATE;
    return ExceptionBoundary([&]() -> HRESULT {
        RETURN_IF_FAILED(CloseStartTag());
        return Write(ToUtf8(bsXml));
    });
}

STDMETHODIMP CSoapSerializer::EndBody()
{
    if (stage_ != Stage::Body || !elements_.empty()) return SOAPTK_E_STATE;
    return ExceptionBoundary([&]() -> HRESULT {
        RETURN_IF_FAILED(CloseStartTag());
        RETURN_IF_FAILED(Write("</" + envelopePrefix_ + ":Body>"));
        stage_ = Stage::AfterBody;
        return S_OK;
    });
}

STDMETHODIMP CSoapSerializer::EndEnvelope()
{
    if (stage_ != Stage::AfterBody) return SOAPTK_E_STATE;
    return ExceptionBoundary([&]() -> HRESULT {
        RETURN_IF_FAILED(Write("</" + envelopePrefix_ + ":Envelope>"));
        stage_ = Stage::Done;
        return S_OK;
    });
}

} // namespace soaptk
