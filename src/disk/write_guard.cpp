/*
 * Decides whether a drive takes writes, and can make a mounted one writable if the user agrees. A
 * drive that has no device or isn't read-only passes at once; otherwise its mounts and read-only
 * reason decide between an offer to unmount and a refusal. Refusals go through one helper that
 * tells the user and yields false.
 */
#include "disk/write_guard.h"

#include "disk/udisks.h"

namespace quarnel {

std::string DriveLabel(const DiskAccess& access, uint16_t drive)
{
    const bool floppy = drive < 0x80;
    // Hard disks are numbered from 0x80, so drive 0x81 gives index 1 and the label "Hard Disk 2".
    const std::size_t index = floppy ? drive : drive - 0x80u;
    const auto& list = floppy ? access.drives.floppies : access.drives.disks;
    std::string label = (floppy ? "Floppy Disk " : "Hard Disk ") + std::to_string(index + 1);
    if (index < list.size() && !list[index].path.empty()) label += " (" + list[index].path + ")";
    return label;
}

namespace {

bool nothingWritten(DiskAccess& access, const std::string& text)
{
    ui::Tell(*access.port.messages, "Nothing was written: " + text);
    return false;
}

// Unmounts every file system in mounts through UDisks2; false after
// telling which one could not be unmounted.
bool unmountAll(DiskAccess& access, const std::vector<MountedPart>& mounts)
{
    // The first failure ends the loop; file systems unmounted before it stay unmounted.
    for (const auto& m : mounts) {
        udisks::Result r = udisks::Unmount(m.device);
        if (!r.ok())
            return nothingWritten(access, m.device + " could not be unmounted from " + m.mountPoint + ": " + r.error +
                                              ".");
    }
    return true;
}

}  // namespace

bool MayWriteDrive(DiskAccess& access, uint16_t drive)
{
    BlockDevice* dev = access.deviceOf(drive);
    if (!dev || !dev->readOnly()) return true;
    const std::string label = DriveLabel(access, drive);
    const std::vector<MountedPart> mounts = dev->mounts();
    const std::string reason = dev->readOnlyReason();
    // Only the mounts keep it read-only: they can be unmounted first.
    const bool onlyMounted = !mounts.empty() && reason.find("mounted") != std::string::npos;
    // UDisks2 is probed before the question, so the user isn't offered an unmount when the service
    // doesn't answer.
    if (onlyMounted && udisks::Available().ok()) {
        const std::string question = label + " has mounted file systems: " + MountText(mounts) +
                                     ".\nUnmount them to write to it?";
        if (!ui::AskYesNo(*access.port.messages, question))
            return nothingWritten(access, label + " is read-only because " + reason + ".");
        // unmountAll has already told of its failure, so a plain false avoids a second message.
        if (!unmountAll(access, mounts)) return false;
        if (std::optional<Failure> failure = dev->reopenForWriting())
            return nothingWritten(access, label + " could not be opened for writing: " + failure->message + ".");
        return true;
    }
    return nothingWritten(access, label + " is read-only because " + reason + ".");
}

}  // namespace quarnel
