// What the FAT and the exFAT scanner share: Stop, the progress over a
// number of steps, and the findings kept up to ScanReport::kMaxFindings.
// Each scanner derives from it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "tools/scan_volume.h"

namespace quarnel {

class ScanRecorder {
protected:
    ScanRecorder(const ScanControl& control, ScanReport& report) : control_(control), report_(report) {}

    // True once Stop has been asked for; the report then says so.
    bool stopped()
    {
        if ((control_.stop && control_.stop->load()) || control_.token.stop_requested()) report_.stopped = true;
        return report_.stopped;
    }
    // step more of total_ steps done: shown about 200 times in all.
    void progress(uint64_t step)
    {
        done_ += step;
        if (control_.progress && (done_ - shown_ >= total_ / 200 + 1 || done_ >= total_)) {
            shown_ = done_;
            control_.progress(std::min(done_, total_), total_);
        }
    }
    void add(const char* kind, ScanFinding::Place place, uint64_t at, std::string path, std::string text)
    {
        if (report_.findings.size() >= ScanReport::kMaxFindings) {
            report_.truncated = true;
            return;
        }
        report_.findings.push_back({kind, place, at, std::move(path), std::move(text)});
    }

    const ScanControl& control_;
    ScanReport& report_;
    uint64_t done_ = 0, shown_ = 0, total_ = 1;
};

}  // namespace quarnel
