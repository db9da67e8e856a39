// Bounded little-endian access to on-disk bytes. Every structure in this
// folder names its fields as Field values (offset and width) over a span of
// bytes; reading a field that lies outside the span gives 0 and writing one
// does nothing, so no value read from a disk makes a reader leave its
// buffer. This is the program's only little-endian reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quarnel {

// The sector size the program transfers and the formats below assume.
constexpr unsigned kSectorSize = 512;

namespace format {

using Bytes = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

// One field of an on-disk structure: where it starts and how many bytes it
// takes (1, 2, 4 or 8 for numbers; any width for byte strings).
struct Field {
    std::size_t offset;
    std::size_t width;
    constexpr std::size_t end() const { return offset + width; }
};

constexpr bool Holds(Bytes bytes, std::size_t offset, std::size_t width)
{
    return offset <= bytes.size() && width <= bytes.size() - offset;
}

// The unsigned little-endian number of `width` bytes at offset; 0 when the
// bytes do not hold it whole.
constexpr uint64_t LeValue(Bytes bytes, std::size_t offset, std::size_t width)
{
    if (width > 8 || !Holds(bytes, offset, width)) return 0;
    uint64_t v = 0;
    for (std::size_t i = width; i-- > 0;) v = (v << 8) | bytes[offset + i];
    return v;
}

constexpr uint8_t Le8(Bytes bytes, std::size_t offset) { return static_cast<uint8_t>(LeValue(bytes, offset, 1)); }
constexpr uint16_t Le16(Bytes bytes, std::size_t offset) { return static_cast<uint16_t>(LeValue(bytes, offset, 2)); }
constexpr uint32_t Le32(Bytes bytes, std::size_t offset) { return static_cast<uint32_t>(LeValue(bytes, offset, 4)); }
constexpr uint64_t Le64(Bytes bytes, std::size_t offset) { return LeValue(bytes, offset, 8); }

// Writes the low `width` bytes of value little-endian at offset; nothing
// when the bytes do not hold them whole.
constexpr void PutLe(MutableBytes bytes, std::size_t offset, std::size_t width, uint64_t value)
{
    if (width > 8 || !Holds(bytes, offset, width)) return;
    for (std::size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

constexpr uint64_t Get(Bytes bytes, Field f) { return LeValue(bytes, f.offset, f.width); }
constexpr void Put(MutableBytes bytes, Field f, uint64_t value) { PutLe(bytes, f.offset, f.width, value); }

// The bytes of a field (a name, a label); empty when they lie outside.
constexpr Bytes Slice(Bytes bytes, Field f)
{
    return Holds(bytes, f.offset, f.width) ? bytes.subspan(f.offset, f.width) : Bytes{};
}
constexpr MutableBytes Slice(MutableBytes bytes, Field f)
{
    return Holds(bytes, f.offset, f.width) ? bytes.subspan(f.offset, f.width) : MutableBytes{};
}
inline std::string_view Text(Bytes bytes, Field f)
{
    Bytes s = Slice(bytes, f);
    return {reinterpret_cast<const char*>(s.data()), s.size()};
}

// A view of one structure of `Size` bytes: it keeps the span only when the
// span holds the structure whole, so each read below checks nothing more
// than Get does. A view over too few bytes is not valid() and reads 0.
template <std::size_t Size>
class View {
public:
    static constexpr std::size_t kSize = Size;
    constexpr View() = default;
    constexpr explicit View(Bytes bytes) : bytes_(bytes.size() >= Size ? bytes.first(Size) : Bytes{}) {}
    constexpr bool valid() const { return !bytes_.empty(); }
    constexpr Bytes bytes() const { return bytes_; }
    constexpr uint64_t get(Field f) const { return Get(bytes_, f); }

private:
    Bytes bytes_;
};

}  // namespace format
}  // namespace quarnel
