// libFuzzer target: the pages and their cell texts. Input: a flags byte,
// then a small image (up to 128 sectors): a floppy whose boot record is
// sector 0, or a hard disk whose master table is. Every item of the tree is
// expanded and selected in each display mode, giving each page kind
// (partition table, boot record, FAT of 12, 16 and 32 bits, root and
// sub-directory, cluster, sector and raw sector dumps); every row's cells are
// drawn, then cells that do not exist are asked for, and the dump pages are
// stepped forward and back. No cell text may be longer than a cell holds.
// The disk text of the input is also turned into what the panes draw: valid
// UTF-8, at most one character a byte.
//
// max_len: 65537 (the flags byte and 128 sectors)
#include "format/utf16.h"
#include "harness.h"

using namespace quarnel;

namespace {

void checkDiskText(std::span<const uint8_t> bytes)
{
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 256));
    std::string utf8 = DiskTextToUtf8(text);
    // Valid UTF-8 throughout, and no more characters than bytes given: a
    // UTF-8 character of the input stays one, any other byte becomes one.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        uint32_t code = 0;
        const std::size_t length = format::Utf8SequenceLength(utf8, i, &code);
        FUZZ_CHECK(length != 0);
        i += length;
        ++characters;
    }
    FUZZ_CHECK(characters <= text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::InputReader in(data, size);
    uint8_t flags = in.u8();
    std::span<const uint8_t> bytes = in.bytes(128 * 512);
    checkDiskText(bytes);
    std::vector<uint8_t> image(bytes.begin(), bytes.end());
    // Sectors beyond the input up to a drive size the flags choose.
    image.resize(std::max<std::size_t>((image.size() + 511) / 512, 1 + (flags >> 2)) * 512, 0);
    fuzz::Session s(imaging::SectorImage::fromBytes(image), (flags & 1) != 0);
    fuzz::WalkLimits limits;
    limits.items = 40;
    limits.rows = 64;
    limits.dumpRows = 4;
    limits.steps = 1;
    limits.allModes = true;
    fuzz::Walk(s, limits);
    return 0;
}
