// The page of the GUID partition table item: the header in use, field by
// field with whether each CRC matches, then one row group per used entry.
#pragma once

#include "pages/pages.h"

namespace quarnel {

void BuildGptPage(PageCore& program, const DiskItem& item);

}  // namespace quarnel
