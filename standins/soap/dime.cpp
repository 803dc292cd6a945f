#include "dime.h"

#include <cstdint>

#include "attachments.h"

namespace soaptk {

namespace {

constexpr size_t kHeaderSize = 12;
constexpr BYTE kVersion = 1;
constexpr BYTE kFlagMB = 0x04, kFlagME = 0x02, kFlagCF = 0x01;
constexpr BYTE kTypeUnchanged = 0, kTypeLast = 4;

struct Header {
    BYTE version, flags, typeFormat, reserved;
    uint16_t optionsLength, idLength, typeLength;
    uint32_t dataLength;
};

Header ReadHeader(const BYTE* p)
{
    Header h;
    h.version = p[0] >> 3;
    h.flags = p[0] & 0x07;
    h.typeFormat = p[1] >> 4;
    h.reserved = p[1] & 0x0F;
    h.optionsLength = static_cast<uint16_t>(p[2] << 8 | p[3]);
    h.idLength = static_cast<uint16_t>(p[4] << 8 | p[5]);
    h.typeLength = static_cast<uint16_t>(p[6] << 8 | p[7]);
    h.dataLength = static_cast<uint32_t>(p[8]) << 24 | static_cast<uint32_t>(p[9]) << 16 |
                   static_cast<uint32_t>(p[10]) << 8 | p[11];
    return h;
}

uint64_t Padded(uint64_t length) { return (length + 3) & ~uint64_t(3); }

// A field and its padding, which must be zero octets.
bool TakeField(const BYTE* bytes, size_t& pos, uint32_t length, const BYTE** field)
{
    *field = bytes + pos;
    size_t end = pos + static_cast<size_t>(Padded(length));
    for (size_t i = pos + length; i < end; ++i)
        if (bytes[i] != 0) return false;
    pos = end;
    return true;
}

uint64_t PaddedBody(const Header& h)
{
    return Padded(h.optionsLength) + Padded(h.idLength) + Padded(h.typeLength) + Padded(h.dataLength);
}

// The first header decides whether this is a DIME message at all: a plain XML
// reply may begin with bytes whose bits read as a first record's (CR then a
// space is version 1, MB and CF, type format 2), and must then be offered to
// the XML parser rather than rejected as corrupt. Such text names field
// lengths the bytes cannot hold; a DIME message's first record fits.
bool StartsLikeDime(const BYTE* bytes, size_t size)
{
    if (size < kHeaderSize) return false;
    Header h = ReadHeader(bytes);
    return h.version == kVersion && (h.flags & kFlagMB) && h.reserved == 0 && h.typeFormat != kTypeUnchanged &&
           h.typeFormat <= kTypeLast && PaddedBody(h) <= size - kHeaderSize;
}

} // namespace

HRESULT ParseDime(const BYTE* bytes, size_t size, std::vector<DimeRecord>& records)
{
    records.clear();
    if (!StartsLikeDime(bytes, size)) return E_INVALIDARG;
    size_t pos = 0;
    bool continuation = false;
    DimeRecord current;
    for (;;) {
        if (size - pos < kHeaderSize) return SOAPTK_E_BAD_DIME; // truncated, or no record with ME
        Header h = ReadHeader(bytes + pos);
        if (h.version != kVersion || h.reserved != 0) return SOAPTK_E_BAD_DIME;
        if (pos > 0 && (h.flags & kFlagMB)) return SOAPTK_E_BAD_DIME;
        if ((h.flags & kFlagCF) && (h.flags & kFlagME)) return SOAPTK_E_BAD_DIME;
        if (continuation) {
            if (h.typeFormat != kTypeUnchanged || h.idLength != 0 || h.typeLength != 0) return SOAPTK_E_BAD_DIME;
        } else if (h.typeFormat == kTypeUnchanged || h.typeFormat > kTypeLast) {
            return SOAPTK_E_BAD_DIME;
        }
        pos += kHeaderSize;
        // Checked against the bytes present before anything is copied.
        if (PaddedBody(h) > size - pos) return SOAPTK_E_BAD_DIME;

        const BYTE *options, *id, *type, *data;
        if (!TakeField(bytes, pos, h.optionsLength, &options) || !TakeField(bytes, pos, h.idLength, &id) ||
            !TakeField(bytes, pos, h.typeLength, &type) || !TakeField(bytes, pos, h.dataLength, &data))
            return SOAPTK_E_BAD_DIME;
        if (!continuation) {
            current.typeFormat = h.typeFormat;
            current.id.assign(reinterpret_cast<const char*>(id), h.idLength);
            current.type.assign(reinterpret_cast<const char*>(type), h.typeLength);
        }
        current.data.insert(current.data.end(), data, data + h.dataLength);
        continuation = (h.flags & kFlagCF) != 0;
        if (!continuation) {
            records.push_back(std::move(current));
            current = DimeRecord();
        }
        if (h.flags & kFlagME) return pos == size ? S_OK : SOAPTK_E_BAD_DIME;
    }
}

STDMETHODIMP CDimeParser::Parse(IStream* pMessage, IStream** ppEnvelope, IReceivedAttachments** ppAttachments)
{
    RETURN_IF_FAILED(ClearOut(ppEnvelope));
    RETURN_IF_FAILED(ClearOut(ppAttachments));
    RETURN_HR_IF_NULL(E_POINTER, pMessage);
    return ExceptionBoundary([&]() -> HRESULT {
        std::vector<BYTE> bytes;
        RETURN_IF_FAILED(ReadAll(pMessage, bytes));
        std::vector<DimeRecord> records;
        RETURN_IF_FAILED(ParseDime(bytes.data(), bytes.size(), records));
        bytes = std::vector<BYTE>();
        com_ptr<IStream> envelope;
        RETURN_IF_FAILED(StreamOnBytes(records[0].data.data(), records[0].data.size(), envelope));
        records.erase(records.begin());
        com_ptr<IReceivedAttachments> attachments;
        RETURN_IF_FAILED(CreateAttachments(std::move(records), attachments));
        *ppEnvelope = envelope.detach();
        *ppAttachments = attachments.detach();
        return S_OK;
    });
}

} // namespace soaptk
