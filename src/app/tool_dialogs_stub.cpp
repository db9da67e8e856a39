// Placeholder until the tool dialogs land.
#include "app/tool_dialogs.h"

namespace quarnel {

bool RunToolDialog(int, QWidget*, Program&) { return false; }
void RunUndelete(QWidget*, Program&) {}

}  // namespace quarnel
