// Placeholder until the page dialogs land.
#include "app/page_dialogs.h"

namespace quarnel {

void EditRow(QWidget*, Program&, int) {}
void GotoSector(QWidget*, Program&) {}
void RunPageCommand(QWidget*, Program&, int) {}

}  // namespace quarnel
