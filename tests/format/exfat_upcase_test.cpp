// The up-case table read from its stored form: units given one by one,
// runs of units that are their own upper case (0xFFFF and a count), a
// table that ends early, and the identity where there is no table.
#include <gtest/gtest.h>

#include <vector>

#include "format/exfat.h"

using namespace quarnel;
using namespace quarnel::format;

namespace {

// Lays each unit down low byte first, so 0x02D0 becomes D0 02. The result has an even length
// whatever the list, which is why the odd-byte case below spells out its bytes by hand.
std::vector<uint8_t> units(std::initializer_list<uint16_t> list)
{
    std::vector<uint8_t> bytes;
    for (uint16_t u : list) {
        bytes.push_back(static_cast<uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    return bytes;
}

TEST(ExfatUpcase, IdentityWithoutTable)
{
    // 0xFFFF opens a run only in the stored form; as an argument to upper() it is a unit like the
    // others and maps to itself.
    const ExfatUpcase identity;
    for (uint32_t c : {0u, 0x61u, 0xE9u, 0x3B1u, 0xFFFEu, 0xFFFFu})
        EXPECT_EQ(identity.upper(static_cast<uint16_t>(c)), c);
    const ExfatUpcase empty = ExfatUpcase::FromTable({});
    EXPECT_EQ(empty.upper('a'), 'a');
}

TEST(ExfatUpcase, UnitsRunsAndShortTables)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> table;
        std::vector<std::pair<uint16_t, uint16_t>> expected;  // unit, its upper case
    };
    // A run moves the position on by its count, from wherever the table has got to. In "two runs
    // around units" the first run covers 0 to 0xDF, 0xC0 lands on 0xE0, and the second run starts
    // at 0xE1, so 0x391 lands on 0xE1 + 0x2D0 = 0x3B1.
    const Case cases[] = {
        {"units one by one, identity after the last", units({0, 1, 'B', 'A'}),
         {{0, 0}, {1, 1}, {2, 'B'}, {3, 'A'}, {4, 4}, {'a', 'a'}, {0xFFFF, 0xFFFF}}},
        {"a run, then units", units({0xFFFF, 'a', 'A', 'B', 'C'}),
         {{0, 0}, {'Z', 'Z'}, {'a', 'A'}, {'b', 'B'}, {'c', 'C'}, {'d', 'd'}}},
        {"two runs around units", units({0xFFFF, 0xE0, 0xC0, 0xFFFF, 0x2D0, 0x391}),
         {{0xDF, 0xDF}, {0xE0, 0xC0}, {0xE1, 0xE1}, {0x3B0, 0x3B0}, {0x3B1, 0x391}, {0x3B2, 0x3B2}}},
        {"a run to the last unit", units({0xFFFF, 0xFFFF, 'X'}), {{0xFFFE, 0xFFFE}, {0xFFFF, 'X'}}},
        {"units past the last unit are left out", units({0xFFFF, 0xFFFF, 7, 'Y'}),
         {{0xFFFE, 0xFFFE}, {0xFFFF, 7}, {0, 0}}},
        {"a run past the last unit ends the table", units({0xFFFF, 0xFFFF, 0xFFFF, 5, 'Z'}),
         {{0, 0}, {0xFFFF, 0xFFFF}}},
        {"0xFFFF as the last unit is a unit", units({'A', 0xFFFF}), {{0, 'A'}, {1, 0xFFFF}, {2, 2}}},
        {"an odd byte at the end is left out", {'Q', 0, 'R'}, {{0, 'Q'}, {1, 1}}},
    };
    for (const Case& c : cases) {
        const ExfatUpcase u = ExfatUpcase::FromTable(c.table);
        for (const auto& [unit, upper] : c.expected) EXPECT_EQ(u.upper(unit), upper) << c.what << ", unit " << unit;
    }
}

TEST(ExfatUpcase, NameHashUsesTheTable)
{
    const std::vector<uint16_t> lower{'a', 'b'}, upper{'A', 'B'};
    const ExfatUpcase identity;
    // The run skips 0 to 0x60, which puts 'A' and 'B' at 'a' and 'b'.
    const ExfatUpcase table = ExfatUpcase::FromTable(units({0xFFFF, 'a', 'A', 'B'}));
    EXPECT_EQ(ExfatNameHash(lower, table), ExfatNameHash(upper, identity));
    // Without this check, a hash that ignored its input would pass the one above.
    EXPECT_NE(ExfatNameHash(lower, identity), ExfatNameHash(upper, identity));
}

}  // namespace
