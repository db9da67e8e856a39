// GPT test disks: sfdisk lays out the table, mkfs.fat formats the volumes,
// and where a fault is one sfdisk refuses to make (entries that overlap or
// leave the usable sectors), the entry's sectors are patched in both
// arrays and both headers sealed again with the program's CRC-32.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "format/crc32.h"
#include "tree/tree_test_util.h"

namespace quarnel::test {

inline std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Sets the first and last sector of entry `entry` (from 1) in the arrays of
// both headers of the disk, and seals each array and header again. The
// offsets are those the GPT's layout gives: the header's array LBA at 72,
// its count at 80, entry size at 84, array CRC at 88, header size at 12 and
// header CRC at 16; an entry's first LBA at 32 and last at 40.
inline void PatchGptEntry(std::vector<uint8_t>& disk, unsigned entry, uint64_t first, uint64_t last)
{
    const uint64_t sectors = disk.size() / 512;
    for (uint64_t header : {uint64_t(1), sectors - 1}) {
        format::MutableBytes h(disk.data() + header * 512, 512);
        const uint64_t array = format::Le64(h, 72);
        const uint32_t count = format::Le32(h, 80), size = format::Le32(h, 84);
        format::MutableBytes e(disk.data() + array * 512 + uint64_t(entry - 1) * size, size);
        format::PutLe(e, 32, 8, first);
        format::PutLe(e, 40, 8, last);
        format::PutLe(h, 88, 4, format::Crc32(format::Bytes(disk.data() + array * 512, uint64_t(count) * size)));
        format::PutLe(h, 16, 4, 0);
        format::PutLe(h, 16, 4, format::Crc32(format::Bytes(h.data(), format::Le32(h, 12))));
    }
}

inline void PatchGptEntry(const std::string& path, unsigned entry, uint64_t first, uint64_t last)
{
    std::vector<uint8_t> disk = ReadFileBytes(path);
    PatchGptEntry(disk, entry, first, last);
    WriteFileBytes(path, disk);
}

// A 4 MiB disk (8192 sectors; usable 34-8158, the primary array at 2-33,
// the backup's at 8159-8190): entry 1 (basic data) at 64, 1024 sectors,
// entry 2 (Linux) at 2048, 1024 sectors, each holding a FAT12 volume of its
// size. Empty when the tools are missing or fail.
inline constexpr uint64_t kGptDiskSectors = 8192, kGptFirstUsable = 34, kGptLastUsable = 8158;
inline std::string MakeTwoPartitionGpt(const std::string& dir)
{
    if (!ToolsPresent({"sfdisk", "mkfs.fat", "truncate"})) return {};
    const std::string image = dir + "/gpt.img";
    const auto r = RunCommand("truncate -s 4M '" + image + "' && printf 'label: gpt\\nstart=64, size=1024, "
                              "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\nstart=2048, size=1024, type=linux\\n' | "
                              "sfdisk -q '" + image + "' && mkfs.fat -F 12 --offset 64 '" + image +
                              "' 512 >/dev/null 2>&1 && mkfs.fat -F 12 --offset 2048 '" + image + "' 512 >/dev/null 2>&1",
                              true);
    return r.status == 0 ? image : std::string();
}

}  // namespace quarnel::test
