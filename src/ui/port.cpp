#include "ui/port.h"

namespace quarnel::ui {

Icon DefaultIcon(std::string_view text, Buttons buttons)
{
    if (buttons == Buttons::YesNo &&
        (text == "Are you sure to write to disk?" || text == "Stop Operation?" ||
         text == "Copy over!  Write to another disk?"))
        return Icon::Question;
    return Icon::Exclamation;
}

void Tell(MessageBox& box, std::string_view text)
{
    box.show(text, Buttons::Ok, DefaultIcon(text, Buttons::Ok));
}

bool AskYesNo(MessageBox& box, std::string_view text)
{
    return box.show(text, Buttons::YesNo, DefaultIcon(text, Buttons::YesNo)) == Answer::Yes;
}

}  // namespace quarnel::ui
