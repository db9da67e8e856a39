// The build of a volume's cluster map as a job (tools/job.h): the volume's
// input is read on the owner's thread (volume_map::ReadVolumeInput) and
// handed over as the job's snapshot; the job counts the cells over the
// volume that input shares, reading its FAT through the disk access alone,
// and its result goes to the owner's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>

#include "tools/job.h"
#include "tools/volume_map.h"

namespace quarnel::volume_map {

struct MapJobRequest {
    std::shared_ptr<const VolumeInput> input;  // with its shared volume
    uint32_t cells = 1;                         // at most this many cells
};

struct MapJobResult {
    ClusterMap map;  // empty unless built
    bool built = false;
    bool stopped = false;  // a stop ended the build
};

// BuildClusterMap over the request, its percent to progress.range(100) and
// progress.position; a stop ends it at the next hundredth of the cells.
MapJobResult RunMapBuild(const MapJobRequest& request, std::stop_token stop, JobProgress& progress);
// The same as a job for JobRunner::start.
Job<MapJobResult> MapBuildJob(MapJobRequest request);

}  // namespace quarnel::volume_map
