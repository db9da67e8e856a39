// libFuzzer target: the raw search's pattern scan. Input: the pattern length
// k (1-64, 0 for none), a byte that cuts the scan short, the k pattern bytes,
// then the data. The data is copied to a buffer of exactly scanLength + k - 1
// bytes, all that a scan may read, so a read past it fails the address
// sanitizer. Both scans must give what memmem finds first below scanLength.
//
// max_len: 4096
#include <cstring>
#include <vector>

#include "harness.h"
#include "tools/find_pattern.h"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::InputReader in(data, size);
    std::size_t k = in.u8() % 65;
    uint8_t cut = in.u8();
    std::span<const uint8_t> patternBytes = in.bytes(k);
    if (patternBytes.size() < k) return 0;
    std::vector<uint8_t> pattern(patternBytes.begin(), patternBytes.end());
    std::span<const uint8_t> rest = in.rest();
    if (k == 0) {
        std::vector<uint8_t> buffer(rest.begin(), rest.end());
        FUZZ_CHECK(FindPattern(buffer.data(), buffer.size(), pattern.data(), 0) == -1);
        FUZZ_CHECK(FindPatternPlain(buffer.data(), buffer.size(), pattern.data(), 0) == -1);
        return 0;
    }
    // The scan covers every start whose match fits in the data, less `cut`
    // starts (a match may then run past scanLength, as it may at the end of
    // a search block).
    if (rest.size() < k) return 0;
    std::size_t starts = rest.size() - k + 1;
    std::size_t scanLength = starts - std::min<std::size_t>(cut, starts);
    std::size_t readable = scanLength == 0 ? 0 : scanLength + k - 1;
    // A heap block of exactly the readable bytes (at least one, so data() is
    // a real address).
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[std::max<std::size_t>(readable, 1)]);
    std::memcpy(buffer.get(), rest.data(), readable);

    std::ptrdiff_t expected = -1;
    if (scanLength > 0) {
        const void* hit = memmem(buffer.get(), readable, pattern.data(), k);
        if (hit) {
            std::ptrdiff_t at = static_cast<const uint8_t*>(hit) - buffer.get();
            if (static_cast<std::size_t>(at) < scanLength) expected = at;
        }
    }
    FUZZ_CHECK(FindPattern(buffer.get(), scanLength, pattern.data(), k) == expected);
    FUZZ_CHECK(FindPatternPlain(buffer.get(), scanLength, pattern.data(), k) == expected);
    return 0;
}
