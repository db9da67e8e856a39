// The program's resources (icons, the usage guide), linked into the window.
#pragma once

namespace quarnel::app {

// Registers the resources; safe to call more than once.
void InitResources();

}  // namespace quarnel::app
