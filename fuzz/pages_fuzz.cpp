// libFuzzer target: the pages and their cell texts. Input: a flags byte,
// then a small image (up to 128 sectors): a floppy whose boot record is
// sector 0, or a hard disk whose master table is. Every item of the tree is
// expanded and selected in each display mode, giving each page kind
// (partition table, boot record, FAT of 12, 16 and 32 bits, root and
// sub-directory, cluster, sector and raw sector dumps); every row's cells are
// drawn, then cells that do not exist are asked for, and the dump pages are
// stepped forward and back. No cell text may be longer than a cell holds.
// The disk text of the input is also turned into what the panes draw: valid
// UTF-8, one character a byte.
//
// max_len: 65537 (the flags byte and 128 sectors)
#include "harness.h"

using namespace quarnel;

namespace {

void checkDiskText(std::span<const uint8_t> bytes)
{
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 256));
    std::string utf8 = DiskTextToUtf8(text);
    // Count the characters of the UTF-8: one per byte given.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        uint8_t lead = static_cast<uint8_t>(utf8[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : 0;
        FUZZ_CHECK(length != 0 && i + length <= utf8.size());
        if (length == 2) FUZZ_CHECK((static_cast<uint8_t>(utf8[i + 1]) & 0xC0) == 0x80);
        i += length;
        ++characters;
    }
    FUZZ_CHECK(characters == text.size());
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
