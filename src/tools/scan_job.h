// Scan Disks as a job (tools/job.h): the volume to check is found on the
// owner's thread (PrepareScan in tools/scan_volume.h: the item's volume
// place and a reader over its drive's device); the job reads through that
// reader alone, its progress and Stop go through the runner, and its result
// is the report or the failure the owner tells.
#pragma once

#include <stop_token>

#include "item/disk_item.h"
#include "item/failure.h"
#include "tools/job.h"
#include "tools/scan_volume.h"

namespace quarnel {

struct ScanJobRequest {
    DiskItem item;        // a copy of the item the scan was asked on
    VolumePlace place;    // its volume: drive, boot record, sectors
    SectorReader read;    // over the device found on the owner's thread
};

// The check of request's volume: the work done of the whole to
// progress.range/position, ended by a stop at its next step (the report
// then says stopped).
Result<ScanReport> RunScan(const ScanJobRequest& request, std::stop_token stop, JobProgress& progress);

// The same as a job for JobRunner::start.
Job<Result<ScanReport>> ScanJob(ScanJobRequest request);

}  // namespace quarnel
