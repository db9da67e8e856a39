// Names from a disk as a terminal front end prints them: every byte that a
// terminal would act on, or that would split a line or a tab-separated
// column, in one visible and reversible form.
#pragma once

#include <string>
#include <string_view>

namespace quarnel {

// The UTF-8 text with each control character and each byte that is no part
// of valid UTF-8 escaped: "\t", "\n", "\r", a backslash as "\\", any other
// byte of a C0 control, DEL, a C1 control (U+0080 to U+009F) or invalid
// UTF-8 as "\xHH" (two lower-case hexadecimal digits, one per byte). Valid
// UTF-8 text (Cyrillic, CJK, ...) passes unchanged, so reading the escapes
// back gives the bytes given.
std::string EscapeName(std::string_view utf8);

// A message that may quote names from a disk, as a terminal prints it: its
// line breaks, tabs and backslashes as they are, every other control and
// byte of no valid UTF-8 escaped as EscapeName escapes it, so that no
// escape sequence from a disk reaches the terminal.
std::string EscapeMessage(std::string_view utf8);

// A name of the tree or a record as the panes show it (DiskTextToUtf8): a
// valid UTF-8 character (a long name) as it is, any other byte as one
// character of Latin-1 (a short name's bytes, from 0xA0 on), in UTF-8 with
// its control bytes escaped as EscapeName escapes them: the byte 0x1B as
// "\x1b", the byte 0x9B as "\x9b", the character U+009B as "\xc2\x9b".
std::string EscapeDiskName(std::string_view bytes);

}  // namespace quarnel
