// The OEM code page a FAT volume's short names are written in, and their
// text as UTF-8. A short name is bytes of the code page of the system that
// wrote it; 437 is taken when none is chosen, as Linux's vfat and mtools
// take it. The conversion is glibc's iconv, so multibyte pages (932) are
// read as their tables say.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quarnel::format {

constexpr unsigned kDefaultCodePage = 437;

// Whether short names can be read in code page cp (437, 850, 852, 866,
// 1252, 932, and any other page iconv knows as IBMn or CPn).
bool IsSupportedCodePage(unsigned cp);

// The UTF-8 text of bytes written in code page cp. A byte, or a multibyte
// sequence, that the page does not map (or that the bytes end inside) shows
// as U+FFFD, and the text goes on after it; an unsupported page gives every
// byte above 0x7F as U+FFFD.
std::string CodePageToUtf8(std::span<const uint8_t> bytes, unsigned cp);

}  // namespace quarnel::format
