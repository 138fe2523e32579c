// SEG-D header listings: each listing of one block against a golden text of exactly what it writes to
// standard error, and the rows that depend on the state of the run.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "io/stream.hpp"
#include "par/par.hpp"
#include "segd/segd.hpp"
#include "tests/test_support.hpp"

namespace {

std::string standard_error_of(const std::function<void()>& list) {
    testing::internal::CaptureStderr();
    list();
    return testing::internal::GetCapturedStderr();
}

// Bytes first, first + 1, ... in every position of a block.
bytes counting(std::size_t size, std::uint8_t first) {
    bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(first + i);
    return data;
}

class SegdListing : public testing::Test {
  protected:
    void SetUp() override {
        // The program name frames every message.
        static char name[] = "varnock";
        static char* argv[] = {name, nullptr};
        initargs(1, argv);
    }
};

// Each block carries the values whose listing is easy to get wrong: fields shown from the trace record
// instead of the block, decimal against hexadecimal, %2x padded with a blank, nibbles ignored or taken at
// face value.
// The blocks are laid out by hand, in rows of {byte number, value} pairs.
// clang-format off
const struct golden_case {
    const char* file;
    std::function<void()> list;
} golden_cases[] = {
    {"info_gh1.txt", [] {
         // File number all ones: the driver took 4660 from general header block 2.
         const bytes data = block(32, {{1, 0xFF}, {2, 0xFF}, {3, 0x80}, {4, 0x15},
                                       {11, 0x05}, {12, 0x21}, {13, 0x23}, {14, 0x07}, {15, 0x08}, {16, 0x09},
                                       {17, 0x08}, {18, 0x01}, {19, 0x02}, {23, 0x10}, {24, 0x80}, {25, 0x01},
                                       {26, 0x81}, {27, 0x23}, {28, 0x01}, {29, 0x16},
                                       {30, 0x10}, {31, 0x25}, {32, 0x32}});
         const segd_record_values values{.file_number = 4660,
                                         .year = 2005,
                                         .day_of_year = 123,
                                         .hour = 7,
                                         .minute = 8,
                                         .second = 9,
                                         .base_scan_interval_us = 1000};
         info_gh1(read_record(get_gh1, data), values);
     }},
    {"info_gh2.txt", [] {
         const bytes data = block(32, {{2, 0x12}, {3, 0x34}, {5, 0x05}, {6, 0x01}, {9, 0x0A},
                                       {11, 0x01}, {14, 0x03}, {16, 0x17}, {17, 0x70}});
         info_gh2(read_record(get_gh2, data));
     }},
    {"info_ghn.txt", [] {
         const bytes data = block(32, {{6, 0x01}, {7, 0x23}, {8, 0x45}, {11, 0x06}, {12, 0x78}, {13, 0x90},
                                       {14, 0x01}, {15, 0x02}, {16, 0x0A}, {17, 0xFF}, {18, 0xFE},
                                       {19, 0x03}, {20, 0x11}});
         info_ghn(read_record(get_ghn, data));
     }},
    {"info_gn_sn358.txt", [] {
         const bytes data = block(64, {{1, 0x91}, {2, 0x20}, {3, 0x12}, {4, 0x34}, {5, 0x56},
                                       {6, 0x45}, {7, 0x74}, {8, 0x80}, {9, 0x48}, {10, 0x15}, {11, 0x00},
                                       {12, 0x12}, {13, 0x00}, {14, 0x31}, {15, 0x20}, {16, 0x20},
                                       {17, 0x34}, {18, 0x01}, {19, 0x21}, {20, 0x60}, {21, 0x08},
                                       {22, 0x64}, {23, 0x00}, {24, 0x60}, {25, 0xF1}, {26, 0x25},
                                       {27, 0x00}, {28, 0x05}, {29, 0x12}, {30, 0x34}, {31, 0x56}, {32, 0x78},
                                       {33, 0x02}, {34, 0x13}, {35, 0x00}, {36, 0x42}, {37, 0x91}, {38, 0x07},
                                       {39, 0x12}, {40, 0x34}, {41, 0x12}, {42, 0x34}, {43, 0x91}, {44, 0x23},
                                       {45, 0x45}, {46, 0x50}, {47, 0xF3}, {48, 0x24}, {49, 0xEE}, {64, 0xEE}});
         info_gn_sn358(read_record(get_gn_sn358, data));
     }},
    {"info_csh.txt", [] {
         const bytes data = block(32, {{1, 0x01}, {2, 0x02}, {3, 0x01}, {4, 0x2C}, {5, 0x0B}, {6, 0xB8},
                                       {7, 0x12}, {8, 0x34}, {9, 0x01}, {10, 0x20}, {11, 0x10}, {12, 0x13},
                                       {13, 0x01}, {14, 0x2C}, {16, 0x18}, {18, 0x03}, {20, 0x06},
                                       {22, 0x32}, {24, 0x3C}, {28, 0x02},
                                       {29, 0x10}, {30, 0x01}, {32, 0x0F}});
         info_csh(read_record(get_csh, data));
     }},
    {"info_ssh.txt", [] { info_ssh(read_record(get_ssh, counting(32, 0x40))); }},
    {"info_ech.txt", [] { info_ech(read_record(get_ech, counting(32, 0x00))); }},
    {"info_exh.txt", [] { info_exh(read_record(get_exh, counting(32, 0xC0))); }},
    {"info_dth.txt", [] {
         const bytes data = block(20, {{1, 0x01}, {2, 0x23}, {3, 0x01}, {4, 0x12}, {6, 0x07},
                                       {7, 0x01}, {8, 0x0A}, {9, 0xBC}, {10, 0x01}, {12, 0x02},
                                       {14, 0x01}, {15, 0x02}, {16, 0x01}, {17, 0x05}, {19, 0x12}, {20, 0x0F}});
         info_dth(read_record(get_dth, data));
     }},
    {"info_gt.txt", [] { info_gt(read_record(get_gt, block(32, {{2, 0x01}, {11, 0x60}, {12, 0xFF}}))); }},
};
// clang-format on

TEST_F(SegdListing, EachListingWritesItsGoldenText) {
    for (const golden_case& c : golden_cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(standard_error_of(c.list), golden(c.file));
    }
}

TEST_F(SegdListing, DescaleMultiplierBytesSwapOnceASercelRecordIsSeen) {
    const auto csh = read_record(get_csh, block(32, {{7, 0x12}, {8, 0x34}}));
    EXPECT_PRED_FORMAT2(testing::IsSubstring, message("descale multiplier: 1234\n"),
                        standard_error_of([&] { info_csh(csh); }));
    EXPECT_PRED_FORMAT2(testing::IsSubstring, message("descale multiplier: 3412\n"),
                        standard_error_of([&] { info_csh(csh, {.low = 1, .high = 0}); }));
}

}  // namespace
