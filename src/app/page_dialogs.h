// The page dialogs: the byte editor on a dump row and Go to a Sector.
#pragma once

class QWidget;

namespace quarnel {
struct Program;

// A double click on row `row` of the list pane.
void EditRow(QWidget* parent, Program& program, int row);
// The Go to a Sector command (32781).
void GotoSector(QWidget* parent, Program& program);
// Previous (32772), Next (32773) and Write Changes (32778).
void RunPageCommand(QWidget* parent, Program& program, int command);

}  // namespace quarnel
