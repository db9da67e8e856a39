#include "program/program.h"

namespace quarnel {

Program::Program(ui::Port p, DriveTable drives) : port(p), disk(p, std::move(drives))
{
    disk.releasePageState = [this] { pages.release(); };
}

Program::~Program()
{
    CloseDiskAccess(disk);
    disk.releasePageState = nullptr;  // the members go before disk does
}

}  // namespace quarnel
