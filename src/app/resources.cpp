#include "app/resources.h"

#include <QtGlobal>

// The resource initialiser has to be named outside any namespace.
static void registerQuarnelResources() { Q_INIT_RESOURCE(quarnel); }

namespace quarnel::app {

void InitResources()
{
    static const bool registered = (registerQuarnelResources(), true);
    (void)registered;
}

}  // namespace quarnel::app
