/* The BIOS disk service over the drive table the program attached. Built as
   a shared library; test builds leave out chosen entry points with the
   DODO_OMIT_* macros so that the loader's checks can be exercised. */
#include "dodo32.h"

#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static DodoDrive* table;
static uint32_t tableCount;

static const DodoDrive* findDrive(uint16_t drive)
{
    for (uint32_t i = 0; i < tableCount; ++i)
        if (table[i].drive == drive) return &table[i];
    return NULL;
}

/* The absolute sector a request names, or 0 when it cannot be addressed:
   outside the drive, sector 0 or past the track, a run past the track's end, a head or cylinder that the
   geometry does not have, a cylinder wider than 8 bits in the low-byte field,
   or the extensions asked of a drive without them. Nothing ever wraps. */
static int resolve(const DodoDrive* d, uint16_t cylinder, uint16_t head, uint16_t sector,
                   uint16_t count, uint32_t lba, uint16_t useExtensions, uint64_t* out)
{
    uint64_t first;
    if (count == 0) return 0;
    if (useExtensions) {
        if (!d->hasExtensions) return 0;
        first = lba;
    } else {
        uint64_t cyl = (uint64_t)cylinder | ((uint64_t)(sector & 0xC0) << 2);
        uint64_t s = sector & 0x3F;
        if (cylinder > 0xFF) return 0;
        if (d->heads == 0 || d->sectorsPerTrack == 0) return 0;
        if (s == 0 || s > d->sectorsPerTrack) return 0;
        if (s - 1 + count > d->sectorsPerTrack) return 0; /* runs past the track's end */
        if (head >= d->heads) return 0;
        first = (cyl * d->heads + head) * d->sectorsPerTrack + s - 1;
    }
    if (first >= d->sectorCount || count > d->sectorCount - first) return 0;
    *out = first;
    return 1;
}

EXPORT int DodoAttachDrives(const DodoDrive* drives, uint32_t count)
{
    DodoDrive* copy = NULL;
    if (count) {
        copy = (DodoDrive*)calloc(count, sizeof *copy);
        if (!copy) return 0;
        memcpy(copy, drives, count * sizeof *copy);
    }
    free(table);
    table = copy;
    tableCount = count;
    return 1;
}

#ifndef DODO_OMIT_READ
EXPORT int ReadDodo32(uint16_t drive, uint16_t cylinder, uint16_t head, uint16_t sector,
                      uint16_t count, void* buffer, uint32_t lba, uint16_t useExtensions)
{
    const DodoDrive* d = findDrive(drive);
    uint64_t first;
    if (!d || !buffer || !resolve(d, cylinder, head, sector, count, lba, useExtensions, &first))
        return 0;
    return d->read(d->context, first, count, buffer) ? 1 : 0;
}
#endif

#ifndef DODO_OMIT_WRITE
EXPORT int WriteDodo32(uint16_t drive, uint16_t cylinder, uint16_t head, uint16_t sector,
                       uint16_t count, void* buffer, uint32_t lba, uint16_t useExtensions)
{
    const DodoDrive* d = findDrive(drive);
    uint64_t first;
    if (!d || !buffer || !resolve(d, cylinder, head, sector, count, lba, useExtensions, &first))
        return 0;
    return d->write(d->context, first, count, buffer) ? 1 : 0;
}
#endif

#ifndef DODO_OMIT_CHECK
EXPORT int CheckInt13Extension32(uint16_t drive)
{
    const DodoDrive* d = findDrive(drive);
    return d && d->hasExtensions ? 1 : 0;
}
#endif

#ifndef DODO_OMIT_FLOPPY_COUNT
EXPORT int DodoFloppyCount(uint32_t* count)
{
    uint32_t n = 0;
    if (!count) return 0;
    for (uint32_t i = 0; i < tableCount; ++i)
        if (table[i].drive < 0x80) ++n;
    *count = n;
    return 1;
}
#endif
