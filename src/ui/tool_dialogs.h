// The port of the tool dialogs: the controls of one open dialog, reached by
// their control ids, as the core's tool algorithms drive them. The Qt shell
// implements it over its dialog widgets, quarnel-cli over its arguments, and
// tests over a recording fake (tool_dialogs_memory.h).
//
// The search and copy jobs show their progress through these from their own
// thread. An implementation must then carry the call to its user-interface
// thread: changes (texts, enabling, progress) may be handed over and
// coalesced so that the job never waits for the screen; runOnUiThread waits.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/port.h"

namespace quarnel::ui {

class ToolDialog {
public:
    virtual ~ToolDialog() = default;

    // Edit boxes, static texts and the edit field of a combo box. Texts are
    // bytes: one character of ISO-8859-1 each (a name from the disk quoted
    // in a text is UTF-8, as the tree holds it).
    virtual std::string text(int id) const = 0;
    virtual void setText(int id, std::string_view text) = 0;

    // Check boxes and radio buttons.
    virtual bool checked(int id) const = 0;
    virtual void setChecked(int id, bool on) = 0;

    virtual bool enabled(int id) const = 0;
    virtual void setEnabled(int id, bool on) = 0;

    // Combo boxes: entries appended in order; the selected entry's position,
    // -1 when none is selected (an empty list, or text typed into the edit
    // field that names no entry).
    virtual void addItem(int id, std::string_view text) = 0;
    virtual int itemCount(int id) const = 0;
    virtual int selectedItem(int id) const = 0;
    virtual void selectItem(int id, int index) = 0;

    // Progress bars. Ranges may exceed 32 bits; an implementation scales.
    virtual void setRange(int id, int64_t low, int64_t high) = 0;
    virtual void setPosition(int id, int64_t position) = 0;

    // Ends the dialog as OK does (also while it is being initialised: it is
    // then never shown).
    virtual void close() = 0;

    // Runs fn on the user-interface thread and returns once it has run, after
    // every change handed over before it. The core puts its changes of the
    // page state, the list pane and the status bar from a worker in here.
    virtual void runOnUiThread(const std::function<void()>& fn) { fn(); }

    // How a job's completion reaches the user-interface thread: the function
    // returned queues its argument there, to run after every change handed
    // over before it. Empty (the default, for front ends without an event
    // loop: quarnel-cli, tests): the completion runs when the owner waits
    // for the job.
    virtual std::function<void(std::function<void()>)> uiThreadPost() { return {}; }

    // The floppy copy's "Insert the target disk in drive and press OK". A
    // drive may take an image as the disk inserted: the answer is its path
    // (created at sourceBytes when it does not exist), or nullopt to keep
    // the drive as it is (a real disk was changed). imageRequired: the
    // drive holds an image file, in which no other disk can be put, so only
    // an image answers (nullopt then writes nothing). The default shows the
    // message as an OK box and keeps the drive.
    virtual std::optional<std::string> insertTargetDisk(MessageBox& box, std::string_view text,
                                                        uint64_t sourceBytes, bool imageRequired)
    {
        (void)sourceBytes;
        (void)imageRequired;
        Tell(box, text);
        return std::nullopt;
    }
};

}  // namespace quarnel::ui
