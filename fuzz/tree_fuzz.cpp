// libFuzzer target: the input is a disk image, walked as a hard disk and as
// a floppy on both back-ends. Build with fuzz/CMakeLists.txt (clang).
#include <string>

#include "walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace quarnel;
    if (size > (1u << 22)) return 0;  // 4 MiB is plenty of structure
    std::vector<uint8_t> image(data, data + size);
    static const std::string library = std::string(QUARNEL_BIN_DIR) + "/libdodo32.so";
    fuzz::WalkLimits limits;
    limits.items = 200;
    bool floppy = size > 0 && (data[0] & 1);
    Backend backend = size > 1 && (data[1] & 1) ? Backend::Bios : Backend::Device;
    fuzz::WalkEverything(image, floppy, backend, library, limits);
    return 0;
}
