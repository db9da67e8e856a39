#include "volume/fat_cache.h"
