/* The BIOS disk-service library: a stand-in for the BIOS int13 disk service,
   loaded by the program at run time. Drives 0.. are floppies, 0x80.. hard
   disks. The program attaches its drive table before the first request. */
#ifndef QUARNEL_DODO32_H
#define QUARNEL_DODO32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One drive as the program hands it over: its BIOS number, geometry, size,
   and the callbacks that move whole sectors (nonzero on success). */
typedef struct DodoDrive {
    uint16_t drive;
    uint16_t heads;
    uint16_t sectorsPerTrack;
    uint16_t hasExtensions; /* int13 extensions: 1 for hard disks */
    uint64_t sectorCount;
    void* context;
    int (*read)(void* context, uint64_t lba, uint32_t count, void* buffer);
    int (*write)(void* context, uint64_t lba, uint32_t count, const void* buffer);
} DodoDrive;

/* Replaces the drive table; the array is copied. Returns nonzero. */
typedef int (*DodoAttachDrivesFn)(const DodoDrive* drives, uint32_t count);

/* cylinder: low 8 bits; sector: bits 0-5 sector, bits 6-7 cylinder bits 8-9.
   With useExtensions 1 the absolute sector lba is used instead. Nonzero when
   all count sectors moved; a request that cannot be addressed fails. */
typedef int (*ReadDodo32Fn)(uint16_t drive, uint16_t cylinder, uint16_t head, uint16_t sector,
                            uint16_t count, void* buffer, uint32_t lba, uint16_t useExtensions);
typedef int (*WriteDodo32Fn)(uint16_t drive, uint16_t cylinder, uint16_t head, uint16_t sector,
                             uint16_t count, void* buffer, uint32_t lba, uint16_t useExtensions);
/* 1 when the drive has the int13 extensions, else 0. */
typedef int (*CheckInt13Extension32Fn)(uint16_t drive);
/* The floppy-drive count: nonzero with *count set, 0 when it cannot be had. */
typedef int (*DodoFloppyCountFn)(uint32_t* count);

#ifdef __cplusplus
}
#endif

#endif
