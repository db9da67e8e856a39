// The map's pictures drawn into PNG files, for quarnel-cli map --png. They
// live in a library of their own (libquarnel-map-png.so), which quarnel-cli
// loads only when a picture is asked for: without Qt linked in, quarnel-cli
// starts several times faster for every other command. This header holds
// only what both sides need; it includes nothing of Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tools/volume_map.h"

namespace quarnel::paint {

constexpr const char* kMapPngLibraryFile = "libquarnel-map-png.so";
// The entry point's name; changes with MapPngCalls.
constexpr const char* kMapPngEntry = "quarnel_map_png_calls_v1";

struct MapPngCalls {
    // Draws the layout bar and its legend into a width x height PNG file.
    bool (*layoutBar)(const std::vector<volume_map::Segment>& segments, int width, int height, const char* file);
    // Draws a volume's cluster map: build gets the number of cells that
    // fit the picture and gives the map (the caller builds it from the FAT
    // and keeps it).
    bool (*clusterMap)(const volume_map::VolumeInput& input, int width, int height, const char* file,
                       const std::function<const volume_map::ClusterMap&(uint32_t cells)>& build);
};

}  // namespace quarnel::paint

// The library's one exported symbol.
extern "C" const quarnel::paint::MapPngCalls* quarnel_map_png_calls_v1();
