#include "pages/terminal_text.h"

#include <cstdint>

namespace quarnel {

namespace {

void appendHex(std::string& out, uint8_t b)
{
    static const char* digits = "0123456789abcdef";
    out += "\\x";
    out += digits[b >> 4];
    out += digits[b & 15];
}

// The single-byte escapes; false when the byte is no control of its own.
bool appendShortEscape(std::string& out, uint8_t b)
{
    switch (b) {
    case '\\': out += "\\\\"; return true;
    case '\t': out += "\\t"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    default: break;
    }
    if (b < 0x20 || b == 0x7F) {
        appendHex(out, b);
        return true;
    }
    return false;
}

// The length of the valid UTF-8 sequence at text[i] (shortest form, no
// surrogate, at most U+10FFFF), 0 when there is none; *code is its value.
std::size_t utf8Length(std::string_view text, std::size_t i, uint32_t* code)
{
    const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    std::size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (lead >= 0xF5) n = 0;
    if (n == 0 || i + n > text.size()) return 0;
    uint32_t value = lead & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    if ((n == 3 && value < 0x800) || (n == 4 && value < 0x10000) || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return n;
}

// keepLayout: a message's own line breaks, tabs and backslashes stay as
// they are; every other control is escaped.
std::string escape(std::string_view utf8, bool keepLayout)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<uint8_t>(utf8[i]);
        if (b < 0x80) {
            const bool layout = keepLayout && (b == '\n' || b == '\t' || b == '\\');
            if (layout || !appendShortEscape(out, b)) out += static_cast<char>(b);
            ++i;
            continue;
        }
        uint32_t code = 0;
        const std::size_t n = utf8Length(utf8, i, &code);
        if (n == 0) {
            appendHex(out, b);  // no valid sequence starts here
            ++i;
            continue;
        }
        if (code >= 0x80 && code <= 0x9F) {
            for (std::size_t k = 0; k < n; ++k) appendHex(out, static_cast<uint8_t>(utf8[i + k]));
        } else {
            out.append(utf8.substr(i, n));
        }
        i += n;
    }
    return out;
}

}  // namespace

std::string EscapeName(std::string_view utf8) { return escape(utf8, false); }

std::string EscapeMessage(std::string_view utf8) { return escape(utf8, true); }

std::string EscapeDiskName(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        if (appendShortEscape(out, b)) continue;
        if (b < 0x80) {
            out += c;
        } else if (b < 0xA0) {
            appendHex(out, b);  // a C1 control in Latin-1
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

}  // namespace quarnel
