#include "pages/terminal_text.h"

#include <cstdint>

#include "format/utf16.h"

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
        const std::size_t n = format::Utf8SequenceLength(utf8, i, &code);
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
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        const auto b = static_cast<uint8_t>(c);
        if (appendShortEscape(out, b)) continue;
        uint32_t code = 0;
        const std::size_t n = b < 0x80 ? 1 : format::Utf8SequenceLength(bytes, i, &code);
        if (n > 1) {
            // A UTF-8 character (a long name); a C1 control escaped byte by byte.
            if (code < 0xA0) {
                for (std::size_t k = 0; k < n; ++k) appendHex(out, static_cast<uint8_t>(bytes[i + k]));
            } else {
                out.append(bytes.substr(i, n));
            }
            i += n - 1;
        } else if (b < 0x80) {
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
