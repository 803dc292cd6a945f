// The upload (upload.h).
//
// Two ways to the file's chunks, both with the handler's list text as the
// request's list (never a serialisation of the DOM, which would hold the
// whole text again, or several times):
// - a handler that offers IVekChunkSource gives the list without data, and
//   each chunk's bytes on demand: the request is written from them, base64
//   on the fly, a chunk at a time; memory does not grow with the file.
// - otherwise BuildChunkList gives the whole list. One scan finds the
//   root's children and the long runs of base64 data in it; a copy without
//   those runs is parsed for the comparison (the scan and the parse must
//   see the same children, or the list is refused before anything is sent);
//   the request is the handler's text minus the chunks that need not go,
//   converted to UTF-8 piece by piece as it is written.
// Both send the same document for the same list: the handler's text with
// the unchanged chunks' elements cut out (white space between them stays).
//
// Nothing goes out before the handler has cut and digested the whole file,
// even for a module that holds no chunks yet: the list opens with m:Order,
// every chunk's ID (the first bits of its digest, a suffix for a repeat),
// and the request declares its length (which counts those suffixes) before
// its first byte. The handler's first pass is kept short instead.
//
// What the upload does with a list that lacks something it reads:
// - chunk list text that does not scan or parse, or has no root element:
//   E_FAIL, before anything is sent;
// - a local chunk without "ID": E_FAIL, before anything is sent (it cannot be
//   matched, and a service could not place it);
// - a module node without "s:ModuleId" (or an empty one), or a CreateModule
//   that succeeds without a node: E_FAIL;
// - GetModuleDetails without a stored list: an empty list for a module just
//   created; E_FAIL for an existing one, whose stored state is then unknown;
// - a stored chunk without "m:DataCRC": like an empty value, the chunk is sent;
// - a local chunk without "m:DataCRC": it cannot be shown unchanged, it is sent.
//
// A module the call created goes again when the rest of the upload fails
// (or the host stops it): one DeleteModule in the session at hand, without
// sign-in or dialog, its own answer never the upload's.
//
// When no chunk is left to send, the request is still made unless the
// service holds the file's order (chunkmatch.h says how that is decided): an
// edit that only removed or reordered chunks changes nothing but the list's
// order, and a service that never heard of it would keep the old content.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "upload.h"

#include "base/base64.h"
#include "base/errors.h"
#include "core/faults.h"
#include "base/namespaces.h"
#include "base/xml.h"
#include "QuandixHandler.h"
#include "chunkmatch.h"
#include "moduleclient.h"

namespace lintrop {

namespace {

constexpr wchar_t kHandlerProgId[] = L"Quandix.FileTypeHandler.1";
constexpr wchar_t kUploadOperation[] = L"UploadFile";

void AnnounceProgress(IQelProgress* progress, long value)
{
    if (!progress) return;
    unique_bstr operation = unique_bstr::copy(kUploadOperation);
    // A host's progress handler cannot stop the upload.
    if (operation) IgnoreFailure(progress->SetProgress(operation.get(), value));
}

HRESULT CreateHandler(com_ptr<IVekFileTypeHandler>& handler)
{
    CLSID clsid;
    RETURN_IF_FAILED(CLSIDFromProgID(kHandlerProgId, &clsid));
    return CoCreateInstance(clsid, nullptr,
                            CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                            IID_IVekFileTypeHandler, handler.put_void());
}

// The local list: the handler's text, the scan of it, and the parse of its
// reduced copy with the query prefixes bound.
struct LocalList {
    unique_bstr text;
    ListScan scan;
    com_ptr<IXMLDOMDocument> document;
    com_ptr<IXMLDOMElement> root;
    std::vector<com_ptr<IXMLDOMNode>> children;  // the root's elements, as the scan found them
    std::vector<size_t> chunkChild;              // per m:Chunk, its place among them

    HRESULT Parse()
    {
        RETURN_IF_FAILED(ScanChunkList(BstrView(text.get()), scan));
        unique_bstr reduced;
        RETURN_IF_FAILED(ReducedText(BstrView(text.get()), scan, reduced));
        // A plain document, parsed from a byte array (a list of a few
        // megabytes is beyond what Wine's loadXML takes).
        RETURN_IF_FAILED(CreateResultDocument(false, document.put()));
        RETURN_IF_FAILED(GuardAgainstHostileInput(document.get()));
        RETURN_IF_FAILED(LoadText(document.get(), std::move(reduced)));
        RETURN_IF_FAILED(document->get_documentElement(root.put()));
        RETURN_HR_IF_NULL(E_FAIL, root.get());
        RETURN_IF_FAILED(SetSelectionNamespaces(document.get()));
        RETURN_IF_FAILED(MatchScan(root.get(), scan, children));
        // The m:Chunk children, as the queries select them.
        for (size_t i = 0; i < children.size(); ++i) {
            unique_bstr ns, name;
            RETURN_IF_FAILED(children[i]->get_namespaceURI(ns.put()));
            RETURN_IF_FAILED(children[i]->get_baseName(name.put()));
            if (BstrView(ns.get()) == std::wstring_view(kModuleNamespace) && BstrView(name.get()) == L"Chunk")
                chunkChild.push_back(i);
        }
        return S_OK;
    }
};

// The request's list: the local text minus the chunks that need not go, and
// on the streamed way each chunk's data, base64, before its end tag.
class ListBody : public ChunkListSource {
public:
    ListBody(const LocalList& list, const ChunkComparison& comparison, IVekChunkSource* chunks)
        : text_(BstrView(list.text.get())), chunks_(chunks)
    {
        std::vector<bool> removed(list.children.size(), false);
        std::vector<long> chunkOf(list.children.size(), -1);
        for (size_t k = 0; k < list.chunkChild.size(); ++k) {
            removed[list.chunkChild[k]] = comparison.dropped[k];
            chunkOf[list.chunkChild[k]] = static_cast<long>(k);
        }
        size_t cursor = 0;
        for (size_t i = 0; i < list.children.size(); ++i) {
            const ListScan::Child& child = list.scan.children[i];
            if (removed[i]) {
                Add(cursor, child.begin);
                cursor = child.end;
            } else if (chunks_ && chunkOf[i] >= 0) {
                Add(cursor, child.closing);
                Segment data;
                data.chunk = chunkOf[i];
                const size_t colon = child.name.find(L':');
                if (colon != std::wstring::npos) data.prefix.assign(child.name.begin(), child.name.begin() + colon);
                segments_.push_back(std::move(data));
                cursor = child.closing;
            }
        }
        Add(cursor, text_.size());
    }

    // Measures every segment; a chunk's data segment needs the chunk's
    // length and an end tag to go before (not an empty-element chunk).
    HRESULT Measure(const LocalList& list)
    {
        length_ = 0;
        largest_ = 0;
        for (Segment& s : segments_) {
            if (s.chunk < 0) {
                RETURN_IF_FAILED(Utf8Length(text_.substr(s.begin, s.end - s.begin), s.bytes));
            } else {
                const ListScan::Child& child = list.scan.children[list.chunkChild[static_cast<size_t>(s.chunk)]];
                if (child.closing == child.end) return E_FAIL;
                unsigned long length = 0;
                RETURN_IF_FAILED(chunks_->GetChunkLength(static_cast<unsigned long>(s.chunk), &length));
                s.dataLength = length;
                largest_ = std::max<uint64_t>(largest_, length);
                s.bytes = Tag(s, false).size() + (uint64_t(length) + 2) / 3 * 4 + Tag(s, true).size();
            }
            length_ += s.bytes;
        }
        // What a chunk needs while it is sent: its bytes and their base64.
        if (largest_ > 0x40000000u) return E_OUTOFMEMORY;
        raw_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(largest_) + 1]);
        RETURN_HR_IF_NULL(E_OUTOFMEMORY, raw_.get());
        return S_OK;
    }

    uint64_t Length() const override { return length_; }

    HRESULT Restart() override
    {
        segment_ = 0;
        stage_.clear();
        staged_ = 0;
        offset_ = 0;
        return S_OK;
    }

    HRESULT Read(char* out, size_t count) override
    {
        while (count > 0) {
            if (staged_ == stage_.size()) RETURN_IF_FAILED(Stage());
            const size_t n = std::min(count, stage_.size() - staged_);
            memcpy(out, stage_.data() + staged_, n);
            staged_ += n;
            out += n;
            count -= n;
        }
        return S_OK;
    }

private:
    struct Segment {
        size_t begin = 0, end = 0;  // a text range
        long chunk = -1;            // or a chunk's data
        std::wstring prefix;
        unsigned long dataLength = 0;
        uint64_t bytes = 0;
    };

    void Add(size_t begin, size_t end)
    {
        if (end <= begin) return;
        Segment s;
        s.begin = begin;
        s.end = end;
        segments_.push_back(std::move(s));
    }

    static std::string Tag(const Segment& s, bool closing)
    {
        std::string tag = closing ? "</" : "<";
        for (wchar_t c : s.prefix) tag += static_cast<char>(c);  // names from the scan; ASCII checked below
        if (!s.prefix.empty()) tag += ':';
        tag += "Data>";
        return tag;
    }

    static HRESULT Utf8Length(std::wstring_view text, uint64_t& bytes)
    {
        bytes = 0;
        while (!text.empty()) {
            const size_t n = Slice(text, kSlice);
            const int got = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(n), nullptr, 0, nullptr,
                                                nullptr);
            if (got <= 0) return HRESULT_FROM_WIN32(GetLastError());
            bytes += static_cast<uint64_t>(got);
            text.remove_prefix(n);
        }
        return S_OK;
    }

    // At most `most` characters from the start, never ending between the
    // two halves of a surrogate pair.
    static size_t Slice(std::wstring_view text, size_t most)
    {
        if (text.size() <= most) return text.size();
        size_t n = most;
        if (text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
        return n;
    }

    // The next piece of the body into the stage.
    HRESULT Stage()
    {
        stage_.clear();
        staged_ = 0;
        while (segment_ < segments_.size()) {
            const Segment& s = segments_[segment_];
            if (s.chunk >= 0) {
                RETURN_IF_FAILED(StageChunk(s));
                ++segment_;
                return S_OK;
            }
            std::wstring_view rest = text_.substr(s.begin + offset_, s.end - s.begin - offset_);
            if (rest.empty()) {
                ++segment_;
                offset_ = 0;
                continue;
            }
            const size_t n = Slice(rest, kSlice);
            const int size = WideCharToMultiByte(CP_UTF8, 0, rest.data(), static_cast<int>(n), nullptr, 0, nullptr,
                                                 nullptr);
            if (size <= 0) return HRESULT_FROM_WIN32(GetLastError());
            stage_.resize(static_cast<size_t>(size));
            WideCharToMultiByte(CP_UTF8, 0, rest.data(), static_cast<int>(n), &stage_[0], size, nullptr, nullptr);
            offset_ += n;
            return S_OK;
        }
        return E_UNEXPECTED;  // asked beyond the measured length
    }

    HRESULT StageChunk(const Segment& s)
    {
        RETURN_IF_FAILED(chunks_->ReadChunk(static_cast<unsigned long>(s.chunk), s.dataLength, raw_.get()));
        const std::string open = Tag(s, false), close = Tag(s, true);
        stage_.resize(static_cast<size_t>(s.bytes));
        char* d = &stage_[0];
        memcpy(d, open.data(), open.size());
        d = EncodeBase64(raw_.get(), s.dataLength, d + open.size());
        memcpy(d, close.data(), close.size());
        return S_OK;
    }

    static constexpr size_t kSlice = 4096;

    std::wstring_view text_;
    IVekChunkSource* chunks_;
    std::vector<Segment> segments_;
    uint64_t length_ = 0;
    uint64_t largest_ = 0;
    std::unique_ptr<uint8_t[]> raw_;
    size_t segment_ = 0;
    size_t offset_ = 0;  // characters of the current text segment already staged
    std::string stage_;
    size_t staged_ = 0;
};

// Whether the scan's names can be written back as they are (the data
// element's tag takes the chunk's prefix).
bool AsciiPrefixes(const LocalList& list)
{
    for (size_t i : list.chunkChild)
        for (wchar_t c : list.scan.children[i].name)
            if (c >= 0x80) return false;
    return true;
}

// The part of the path after its last backslash, extension included.
unique_bstr ModuleName(BSTR filename)
{
    const UINT length = SysStringLen(filename);
    UINT start = length;
    while (start > 0 && filename[start - 1] != L'\\') --start;
    return unique_bstr::copy(filename ? filename + start : L"", length - start);
}

} // namespace

HRESULT Upload(UploadClient& client, const UploadRequest& request, com_ptr<IXMLDOMNode>& module)
{
    module = nullptr;
    // Held for the whole call: the host may replace its handler meanwhile.
    com_ptr<IQelProgress> progress(client.Progress());
    AnnounceProgress(progress.get(), 0);

    com_ptr<IVekFileTypeHandler> handler;
    RETURN_IF_FAILED(CreateHandler(handler));
    // The streamed way when the handler offers it.
    com_ptr<IVekChunkSource> chunks;
    if (FAILED(handler.query(IID_IVekChunkSource, chunks))) chunks = nullptr;
    LocalList local;
    if (chunks)
        RETURN_IF_FAILED(chunks->OpenChunkList(request.filename, request.edits, local.text.put()));
    else
        RETURN_IF_FAILED(handler->BuildChunkList(request.filename, request.edits, local.text.put()));
    RETURN_IF_FAILED(local.Parse());
    if (chunks && !AsciiPrefixes(local)) return E_FAIL;
    std::vector<com_ptr<IXMLDOMElement>> localChunks;
    RETURN_IF_FAILED(CollectChunks(local.root.get(), localChunks));
    // The scan and the queries must name the same chunks.
    if (localChunks.size() != local.chunkChild.size()) return E_FAIL;
    unique_bstr moduleType;
    RETURN_IF_FAILED(handler->get_ModuleType(moduleType.put()));
    handler = nullptr;

    com_ptr<IXMLDOMNode> found;
    bool created = false;
    if (SysStringLen(request.moduleId) > 0) {
        HRESULT hr = client.FindModule(request.moduleId, found);
        if (hr == LINTROP_E_CONNECT_CANCELLED) return hr;
        if (FAILED(hr)) {
            // An unknown module is made anew: the lookup's error is not the upload's.
            found = nullptr;
            IgnoreFailure(SetErrorInfo(0, nullptr));
        }
    }
    if (!found) {
        unique_bstr name = ModuleName(request.filename);
        RETURN_HR_IF_NULL(E_OUTOFMEMORY, name.get());
        RETURN_IF_FAILED(client.MakeModule(moduleType.get(), name.get(), request.folderPath, found));
        RETURN_HR_IF_NULL(E_FAIL, found.get());
        created = true;
    }

    bool hasId = false;
    unique_bstr moduleId;
    RETURN_IF_FAILED(SelectNodeText(found.get(), L"s:ModuleId", hasId, moduleId));
    if (!hasId || moduleId.empty()) return E_FAIL;

    // The chunks to the module; an exception too ends it as a failure,
    // so that a module made for it goes again.
    const HRESULT stored = MemberBoundary(CLSID_AltivoClient_1_0_2, [&]() -> HRESULT {
        ModuleClientRef moduleClient;
        RETURN_IF_FAILED(client.OpenModuleClient(moduleType.get(), moduleClient));
        com_ptr<IXMLDOMNode> storedList;
        RETURN_IF_FAILED(moduleClient.object->ReadDetails(moduleId.get(), storedList));
        if (!storedList && !created) return E_FAIL;

        ChunkComparison comparison;
        com_ptr<IXMLDOMNode> localList;
        RETURN_IF_FAILED(local.root.query(IID_IXMLDOMNode, localList));
        RETURN_IF_FAILED(DropUnchangedChunks(localList.get(), localChunks, storedList.get(), comparison));
        localChunks.clear();
        storedList = nullptr;
        // Nothing is sent only when the service holds exactly these chunks:
        // a list left without chunks still carries the file's new order.
        if (comparison.MustSend()) {
            ListBody body(local, comparison, chunks.get());
            RETURN_IF_FAILED(body.Measure(local));
            RETURN_IF_FAILED(moduleClient.object->SetModuleDataFrom(moduleId.get(), body));
        }
        return S_OK;
    });
    if (FAILED(stored)) {
        // A module this call made and could not fill would stand empty
        // under the file's name, and the host's next try would find the
        // name taken: it goes again, as far as the service lets it. The
        // host gets the upload's failure and its error information.
        if (created) {
            com_ptr<IErrorInfo> info;
            if (GetErrorInfo(0, info.put()) != S_OK) info = nullptr;
            IgnoreFailure(client.DeleteModuleOnce(moduleId.get()));  // best effort: the failure above is the answer
            IgnoreFailure(SetErrorInfo(0, info.get()));
        }
        return stored;
    }

    module = std::move(found);
    AnnounceProgress(progress.get(), 100);
    return S_OK;
}

} // namespace lintrop
