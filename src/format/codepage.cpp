#include "format/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>

namespace quarnel::format {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Converter = std::unique_ptr<void, IconvCloser>;

// The converter of code page cp to UTF-8, or null when iconv has none. iconv
// names the DOS pages IBMn and the Windows ones CPn.
Converter open(unsigned cp)
{
    for (const char* prefix : {"IBM", "CP"}) {
        const std::string name = prefix + std::to_string(cp);
        iconv_t cd = iconv_open("UTF-8", name.c_str());
        if (cd != reinterpret_cast<iconv_t>(-1)) return Converter(cd);
    }
    return nullptr;
}

// One converter per page and thread: a converter keeps its shift state, so
// threads never share one.
void* converterOf(unsigned cp)
{
    thread_local std::map<unsigned, Converter> converters;
    auto it = converters.find(cp);
    if (it == converters.end()) it = converters.emplace(cp, open(cp)).first;
    return it->second.get();
}

}  // namespace

bool IsSupportedCodePage(unsigned cp) { return converterOf(cp) != nullptr; }

std::string CodePageToUtf8(std::span<const uint8_t> bytes, unsigned cp)
{
    std::string out;
    void* cd = converterOf(cp);
    if (!cd) {
        for (uint8_t b : bytes) out += b < 0x80 ? std::string(1, char(b)) : std::string(kReplacement);
        return out;
    }
    iconv_t conv = static_cast<iconv_t>(cd);
    iconv(conv, nullptr, nullptr, nullptr, nullptr);  // the initial shift state
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    std::size_t inLeft = bytes.size();
    char buffer[256];
    while (inLeft > 0) {
        char* to = buffer;
        std::size_t toLeft = sizeof buffer;
        const std::size_t r = iconv(conv, &in, &inLeft, &to, &toLeft);
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        if (r != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;  // the buffer is full: go on with a fresh one
        // A byte the page does not map (EILSEQ), or a sequence the bytes end
        // inside (EINVAL): one replacement, then on with the next byte.
        out += kReplacement;
        ++in;
        --inLeft;
        iconv(conv, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

}  // namespace quarnel::format
