// Descale multipliers: 2 raised to a signed exponent in 2^-10 units, in either byte order.
#include "app/channel_tables.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(descale_multiplier, is_two_to_the_signed_exponent_of_its_two_bytes) {
    constexpr descale_byte_order swapped{.low = 1, .high = 0};
    const struct {
        std::uint8_t byte_7, byte_8;
        descale_byte_order order;
        double multiplier;
    } cases[] = {
        {0x00, 0x00, {}, 1.0},
        {0x00, 0x0C, {}, 8.0},                   // 3: byte 8 is high-order
        {0x00, 0x8C, {}, 0.125},                 // -3: the sign bit of the high-order byte
        {0x00, 0x02, {}, std::sqrt(2.0)},        // 0.5: the low 8 bits of the high-order byte
        {0x80, 0x00, {}, std::pow(2.0, 0.125)},  // 128 / 1024 from the low-order byte
        {0x00, 0x80, {}, 1.0},                   // -0
        {0x8C, 0x00, swapped, 0.125},            // after a Sercel record byte 7 is high-order
        {0x0C, 0x00, swapped, 8.0},
        {0xFF, 0xFF, {}, std::pow(2.0, -(0x7FFF / 1024.0))},
    };
    for (const auto& c : cases) {
        segd_channel_set_header csh{};
        csh.descale_multiplier[0] = c.byte_7;
        csh.descale_multiplier[1] = c.byte_8;
        EXPECT_FLOAT_EQ(descale_multiplier(csh, c.order), static_cast<float>(c.multiplier))
            << std::hex << int{c.byte_7} << " " << int{c.byte_8};
    }
}

}  // namespace
