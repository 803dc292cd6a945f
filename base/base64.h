// Base64 (RFC 4648): the encoder for chunk data, check values and IDs, and
// the strict decoder for chunk data read back. Header-only: the command line
// uses it without linking the component's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lintrop {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// For texts that go into queries between apostrophes and into attributes:
// letters, digits, '-' and '_' only.
constexpr char kBase64UrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Characters of the padded text for `bytes` bytes (the unpadded text is at
// most this long).
constexpr size_t Base64Length(size_t bytes) { return (bytes + 2) / 3 * 4; }

// Writes the text of `n` bytes at `d` (room for Base64Length(n) characters,
// narrow or wide) and returns its end. Without `pad` the last group is not
// filled up with '='.
template <class Char>
Char* EncodeBase64(const uint8_t* s, size_t n, Char* d, const char* alphabet = kBase64Alphabet, bool pad = true)
{
    size_t i = 0;
    for (; i + 3 <= n; i += 3, d += 4) {
        const uint32_t v = uint32_t(s[i]) << 16 | uint32_t(s[i + 1]) << 8 | s[i + 2];
        d[0] = static_cast<Char>(alphabet[v >> 18]);
        d[1] = static_cast<Char>(alphabet[(v >> 12) & 63]);
        d[2] = static_cast<Char>(alphabet[(v >> 6) & 63]);
        d[3] = static_cast<Char>(alphabet[v & 63]);
    }
    if (i < n) {
        const uint32_t v = uint32_t(s[i]) << 16 | (i + 1 < n ? uint32_t(s[i + 1]) << 8 : 0);
        *d++ = static_cast<Char>(alphabet[v >> 18]);
        *d++ = static_cast<Char>(alphabet[(v >> 12) & 63]);
        if (i + 1 < n) *d++ = static_cast<Char>(alphabet[(v >> 6) & 63]);
        else if (pad) *d++ = static_cast<Char>('=');
        if (pad) *d++ = static_cast<Char>('=');
    }
    return d;
}

// The padded text of `n` bytes.
inline std::string Base64(const void* data, size_t n)
{
    std::string out(Base64Length(n), '\0');
    EncodeBase64(static_cast<const uint8_t*>(data), n, &out[0]);
    return out;
}
inline std::string Base64(const std::string& data) { return Base64(data.data(), data.size()); }

// Strict base64: the alphabet, white space between, "=" padding only at the
// end, zero bits below the last byte (one text per bytes); false for
// anything else. Narrow or wide text.
template <class Char>
bool DecodeBase64(const Char* text, size_t length, std::string& bytes)
{
    bytes.clear();
    bytes.reserve(length / 4 * 3);
    unsigned value = 0;
    int held = 0;      // 6-bit groups in `value`
    int padding = 0;   // "=" seen
    size_t groups = 0; // characters of the alphabet and padding
    for (size_t i = 0; i < length; ++i) {
        const Char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        int digit;
        if (c >= 'A' && c <= 'Z') digit = c - 'A';
        else if (c >= 'a' && c <= 'z') digit = c - 'a' + 26;
        else if (c >= '0' && c <= '9') digit = c - '0' + 52;
        else if (c == '+') digit = 62;
        else if (c == '/') digit = 63;
        else if (c == '=') digit = -1;
        else return false;
        ++groups;
        if (digit < 0) {
            // Padding ends the last group of four, and only it.
            if (++padding > 2 || held < 2) return false;
            continue;
        }
        if (padding) return false;  // data after the padding
        value = value << 6 | static_cast<unsigned>(digit);
        if (++held == 4) {
            bytes += static_cast<char>(value >> 16);
            bytes += static_cast<char>(value >> 8 & 0xFF);
            bytes += static_cast<char>(value & 0xFF);
            value = 0;
            held = 0;
        }
    }
    if (groups % 4 != 0) return false;
    if (held == 0) return padding == 0;
    if (held + padding != 4) return false;
    if (held == 2) {
        if (value & 0xF) return false;
        bytes += static_cast<char>(value >> 4);
    } else {
        if (value & 0x3) return false;
        bytes += static_cast<char>(value >> 10);
        bytes += static_cast<char>(value >> 2 & 0xFF);
    }
    return true;
}

} // namespace lintrop
