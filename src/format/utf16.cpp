/*
 * Converts UTF-16 units to UTF-8 bytes, and measures UTF-8 text so that it can be cut without
 * splitting a character. The two jobs share no state. The encoder picks one code point at a time
 * and hands it to a helper that appends its bytes; the cutter walks the text by the sequence
 * length found at its current position.
 */
#include "format/utf16.h"

namespace quarnel::format {

namespace {

void put(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // The lead byte takes the bits left over after six for each following byte: 0x20AC becomes
        // E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::string Utf16ToUtf8(std::span<const uint16_t> units)
{
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const uint32_t u = units[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step of i
            // then skips the low half.
            put(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
            ++i;
        } else if (u >= 0xD800 && u < 0xE000) {
            put(out, 0xFFFD);
        } else {
            put(out, u);
        }
    }
    return out;
}

std::size_t Utf8SequenceLength(std::string_view text, std::size_t i, uint32_t* code)
{
    if (i >= text.size()) return 0;
    const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    // Bytes 0x80 to 0xC1 and 0xF5 upward cannot start a shortest-form sequence, so they give 0.
    std::size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > text.size()) return 0;
    uint32_t value = lead & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, ED A0 80 to 0xD800.
    if ((n == 3 && value < 0x800) || (n == 4 && value < 0x10000) || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return n;
}

std::size_t Utf8CutLength(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit) return text.size();
    std::size_t i = 0;
    while (i < limit) {
        uint32_t code = 0;
        std::size_t n = Utf8SequenceLength(text, i, &code);
        // Stepping over an invalid byte keeps the loop moving.
        if (n == 0) n = 1;
        if (i + n > limit) break;
        i += n;
    }
    return i;
}

}  // namespace quarnel::format
