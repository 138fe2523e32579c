// Multi-dimensional arrays: the layout of their blocks, counts of zero, sizes that do not fit, failures.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "par/par.hpp"

// Requests far beyond any memory must fail with null, under AddressSanitizer too. A strong definition:
// clang's runtime has a weak one of its own, which a second weak one would not replace.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace {

char program[] = "prog";
char* program_only[] = {program, nullptr};

std::ptrdiff_t bytes_between(const void* from, const void* to) {
    return static_cast<const char*>(to) - static_cast<const char*>(from);
}

TEST(AllocTest, TwoDimensionalLayout) {
    void** a = alloc2(3, 2, 4);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(bytes_between(a[0], a[1]), 12);
    free2(a);

    float** f = alloc2float(3, 2);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(&f[1][2], f[0] + 5);  // the sixth element of the flat block
    free2float(f);
}

TEST(AllocTest, ThreeDimensionalLayout) {
    float*** a = alloc3float(4, 3, 2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a[1][0], a[0][0] + 12);
    for (int i3 = 0; i3 < 2; ++i3) {
        EXPECT_EQ(a[i3], a[0] + i3 * 3);  // rows of the second block
        for (int i2 = 0; i2 < 3; ++i2) EXPECT_EQ(a[i3][i2], a[0][0] + (i3 * 3 + i2) * 4);
    }
    free3float(a);
}

// Every element reached through the row pointers is the element of the flat block its subscripts number.
TEST(AllocTest, SixDimensionsIndexTheFlatBlock) {
    constexpr std::size_t n[] = {3, 2, 2, 3, 2, 2};
    float****** a = alloc6float(n[0], n[1], n[2], n[3], n[4], n[5]);
    ASSERT_NE(a, nullptr);
    float* flat = a[0][0][0][0][0];
    const std::size_t total = n[0] * n[1] * n[2] * n[3] * n[4] * n[5];
    for (std::size_t k = 0; k < total; ++k) flat[k] = static_cast<float>(k);
    std::size_t k = 0;
    for (std::size_t i6 = 0; i6 < n[5]; ++i6)
        for (std::size_t i5 = 0; i5 < n[4]; ++i5)
            for (std::size_t i4 = 0; i4 < n[3]; ++i4)
                for (std::size_t i3 = 0; i3 < n[2]; ++i3)
                    for (std::size_t i2 = 0; i2 < n[1]; ++i2)
                        for (std::size_t i1 = 0; i1 < n[0]; ++i1, ++k)
                            ASSERT_EQ(a[i6][i5][i4][i3][i2][i1], static_cast<float>(k));
    free6float(a);
}

// The typed variants take their element size from the type: one row of n1 = 3 elements apart.
TEST(AllocTest, TypedVariantsUseTheirElementSize) {
    int** i = alloc2int(3, 2);
    double*** d = alloc3double(3, 2, 1);
    std::complex<float>** c = alloc2complex(3, 2);
    std::complex<double>** z = alloc2dcomplex(3, 2);
    unsigned short***** s = alloc5ushort(3, 2, 1, 1, 1);
    unsigned char***** u = alloc5uchar(3, 2, 1, 1, 1);
    EXPECT_EQ(bytes_between(i[0], i[1]), 3 * 4);
    EXPECT_EQ(bytes_between(d[0][0], d[0][1]), 3 * 8);
    EXPECT_EQ(bytes_between(c[0], c[1]), 3 * 8);
    EXPECT_EQ(bytes_between(z[0], z[1]), 3 * 16);
    EXPECT_EQ(bytes_between(s[0][0][0][0], s[0][0][0][1]), 3 * 2);
    EXPECT_EQ(bytes_between(u[0][0][0][0], u[0][0][0][1]), 3 * 1);
    free2int(i);
    free3double(d);
    free2complex(c);
    free2dcomplex(z);
    free5ushort(s);
    free5uchar(u);
}

// Every pointer level keeps the address of the next, so arrays with empty dimensions can be released.
TEST(AllocTest, CountsOfZeroGiveArraysThatCanBeReleased) {
    void* one = alloc1(0, 4);
    ASSERT_NE(one, nullptr);
    free1(one);
    float** rows = alloc2float(0, 3);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows[2], rows[0]);
    free2float(rows);
    float*** middle = alloc3float(4, 0, 2);
    ASSERT_NE(middle, nullptr);
    free3float(middle);
    int***** top = ealloc5int(1, 1, 1, 1, 0);
    free5int(top);
    free2(nullptr);  // releasing nothing is no fault
}

TEST(AllocTest, SizesThatDoNotFitFail) {
    constexpr std::size_t huge = SIZE_MAX / 2 + 1;
    errno = 0;
    EXPECT_EQ(alloc1(huge, 2), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(alloc2(huge, 2, 1), nullptr);             // the data block
    EXPECT_EQ(alloc3(1, SIZE_MAX / 4, 2, 1), nullptr);  // the second pointer block
    EXPECT_EQ(alloc2float(1, huge), nullptr);           // the top pointer block
    EXPECT_EQ(alloc4(2, 2, 2, 2, huge), nullptr);
}

// Top and second blocks are small; the data block of 2^60 bytes cannot be had. The two blocks taken
// before it must be released: repeated a hundred times, a leak would show as 8 kB more in use (and
// under a sanitizer, the leak checker sees it too).
TEST(AllocTest, FailureAtTheThirdBlockLeavesNothing) {
    const std::size_t in_use = mallinfo2().uordblks;
    for (int i = 0; i < 100; ++i) ASSERT_EQ(alloc3(std::size_t{1} << 58, 2, 2, 1), nullptr);
    EXPECT_LT(mallinfo2().uordblks, in_use + 1000);
}

TEST(AllocTest, ReallocationKeepsContentAndTheBlock) {
    int* v = realloc1int(nullptr, 2);
    ASSERT_NE(v, nullptr);
    v[0] = 7;
    v[1] = 8;
    v = erealloc1int(v, 1000);
    EXPECT_EQ(v[1], 8);
    int* kept = realloc1int(v, 0);  // a block of no elements is still a block
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(realloc1int(kept, SIZE_MAX / 2), nullptr);  // too big: kept stays valid
    free1int(kept);
}

class AllocDeathTest : public testing::Test {
  protected:
    void SetUp() override { initargs(1, program_only); }
};

TEST_F(AllocDeathTest, ExhaustionEndsTheRun) {
    constexpr std::size_t huge = SIZE_MAX / 2 + 1;
    // Anchored at the end only: a sanitizer's allocator may note the failed request first.
    const char* const malloc_failed = "\nprog: ealloc: malloc failed \\(Cannot allocate memory\\)\n$";
    EXPECT_EXIT(ealloc3(std::size_t{1} << 58, 2, 2, 1), testing::ExitedWithCode(1), malloc_failed);
    EXPECT_EXIT(ealloc2float(huge, 2), testing::ExitedWithCode(1), malloc_failed);
    EXPECT_EXIT(ealloc1(huge, 2), testing::ExitedWithCode(1), malloc_failed);
    EXPECT_EXIT(erealloc1float(nullptr, huge), testing::ExitedWithCode(1),
                "\nprog: ealloc: realloc failed \\(Cannot allocate memory\\)\n$");
    EXPECT_EXIT(emalloc(huge), testing::ExitedWithCode(1), "\nprog: subcalls : emalloc: malloc failed\n$");
    EXPECT_EXIT(ecalloc(huge, 2), testing::ExitedWithCode(1), "\nprog: subcalls : ecalloc: calloc failed\n$");
    EXPECT_EXIT(erealloc(nullptr, huge), testing::ExitedWithCode(1),
                "\nprog: subcalls : erealloc: realloc failed\n$");
}

}  // namespace
