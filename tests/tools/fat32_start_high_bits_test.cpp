// A 32-bit FAT's cluster numbers count in their low 28 bits: a folder whose
// entry carries the reserved top bits in its high word is the folder of the
// low bits. The tree always listed its files so; Find and Copy, which walk
// the same directory iteration as the tree now, find and copy them too
// (before, they took the folder for one outside the volume and passed it
// over).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../tree/tree_test_util.h"
#include "format/directory.h"
#include "imaging/imaging.h"

namespace quarnel {
namespace {

using imaging::Bytes;
using imaging::DiskBuilder;
using imaging::FatFormat;
using imaging::FatVolume;

// A FAT32 volume on a hard disk whose SUB folder's entry has bits 28-31 of
// its start cluster set (mask over the high word's top nibble).
Bytes HighBitsImage(uint8_t topNibble)
{
    DiskBuilder disk(6 * DiskBuilder::kCylinder255x63);
    const FatFormat f = FatFormat::Fat32(disk.cylinders(5) - 63);
    FatVolume v(f);
    v.file("SUB/INSIDE.TXT", "the file in SUB\n");
    const uint32_t first = v.firstCluster("SUB");
    const uint16_t high = static_cast<uint16_t>((first >> 16) | (uint32_t(topNibble) << 12));
    v.poke(v.entryOffset("SUB") + format::dir::kClusterHigh.offset,
           {static_cast<uint8_t>(high & 0xFF), static_cast<uint8_t>(high >> 8)});
    disk.primary(0x0C, 63, f.totalSectors, v);
    return disk.bytes();
}

TEST(Fat32StartHighBits, TreeFindAndCopyWalkTheFolderOfTheLowBits)
{
    for (uint8_t nibble : {0x1, 0xF}) {
        SCOPED_TRACE(int(nibble));
        TempDir d;
        const std::string file = d.path + "/high.img";
        const Bytes bytes = HighBitsImage(nibble);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     std::streamsize(bytes.size()));
        const std::string cli = std::string(QUARNEL_BIN_DIR) + "/quarnel-cli --disk '" + file + "' ";
        const std::string sub = "hd1/32-Bit FAT Disk/Root Directory/SUB";
        CommandResult tree = RunCommand(cli + "tree '" + sub + "'");
        EXPECT_NE(tree.output.find("INSIDE  .TXT"), std::string::npos) << tree.output;
        CommandResult find = RunCommand(cli + "find hd1 'INSIDE.TXT'");
        EXPECT_NE(find.output.find("INSIDE.TXT"), std::string::npos) << find.output;
        std::filesystem::create_directory(d.path + "/out");
        CommandResult copy = RunCommand(cli + "copy '" + sub + "' '" + d.path + "/out'", true);
        std::ifstream copied(d.path + "/out/SUB/INSIDE.TXT", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(copied)), {});
        EXPECT_EQ(text, "the file in SUB\n") << copy.output;
    }
}

}  // namespace
}  // namespace quarnel
