// libFuzzer target: Copy's names for the host. Input: a byte that sets the
// folder's longest name (40 to 255 bytes), a byte that sets the number of a
// numbered name (2 to 257), then a name as a disk may hold it (any bytes).
//
// Checked: the safe name has no '/', NUL or control character and is not
// "", "." or ".."; the fitted name is the safe one when it fits, else no
// longer than the limit; the numbered one is no longer than the limit (it
// may come out as the name itself, cut to make room for its number: the
// copy tries the next number then); both keep to whole UTF-8 characters where the safe name
// does, and bring in no '/' or NUL.
//
// max_len: 1024
#include <string>

#include "harness.h"
#include "tools/copy_out.h"
#include "tools/fat_walk.h"

using namespace quarnel;

namespace {

// Whether text is whole UTF-8 characters (shortest forms, no surrogates).
FUZZ_DRIVER bool WholeUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        const std::size_t n = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                            : lead >= 0xF0 && lead < 0xF5                     ? 4
                                                                              : 0;
        if (n == 0 || i + n > text.size()) return false;
        uint32_t value = n == 1 ? lead : lead & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<uint8_t>(text[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            value = value << 6 | (b & 0x3F);
        }
        if ((n == 3 && value < 0x800) || (n == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
            (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

FUZZ_DRIVER bool Clean(const std::string& name)
{
    for (char c : name)
        if (c == '/' || c == '\0') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::InputReader in(data, size);
    const std::size_t limit = 40 + in.u8() % 216;
    const unsigned n = 2 + in.u8();
    const std::span<const uint8_t> raw = in.rest();
    const std::string name(raw.begin(), raw.end());

    const std::string safe = HostSafeName(name);
    FUZZ_CHECK(!safe.empty() && safe != "." && safe != ".." && Clean(safe));
    for (char c : safe) FUZZ_CHECK(static_cast<uint8_t>(c) >= 0x20);
    const bool whole = WholeUtf8(safe);

    const std::string fitted = FitHostName(safe, limit);
    if (safe.size() <= limit) FUZZ_CHECK(fitted == safe);
    FUZZ_CHECK(fitted.size() <= limit && !fitted.empty() && Clean(fitted));
    if (whole) FUZZ_CHECK(WholeUtf8(fitted));

    const std::string numbered = NumberedHostName(safe, n, limit);
    FUZZ_CHECK(numbered.size() <= limit && !numbered.empty() && Clean(numbered));
    if (whole) FUZZ_CHECK(WholeUtf8(numbered));
    return 0;
}
