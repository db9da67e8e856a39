#include "program/program.h"

namespace quarnel {

Program::Program(ui::Port p, DriveTable drives) : port(p), disk(p, std::move(drives))
{
    disk.releasePageState = [this] { pages.release(); };
}

}  // namespace quarnel
