// The input streams of regular files: one that one window holds is read through windows mapped into
// memory, a longer one through a buffer; both deliver its bytes across windows (the file grown while read)
// or reads, and seeks. A mapped file that shrinks while it is read ends the stream where the file now
// ends, with the missing bytes of a run already handed out read as 0xFF.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "test_support.hpp"

using namespace segd_writer;

namespace {

bytes random_bytes(std::size_t size) {
    std::mt19937 generator(7);
    bytes data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(generator());
    return data;
}

// Reads all of `data` from `in` in runs of every length class, taken in place or byte by byte, then past
// its end, then again after seeks back and past the end; the runs of up to 1 MiB cross the mapped
// windows and the reads.
void expect_the_bytes_of(byte_stream* in, const bytes& data) {
    std::int64_t at = 0;
    std::mt19937 generator(3);
    while (at < static_cast<std::int64_t>(data.size())) {
        const std::size_t left = data.size() - at;
        const std::size_t count = std::min<std::size_t>(left, generator() % 2 ? generator() % 1000 : 1 << 20);
        if (generator() % 4 == 0) {
            for (std::size_t k = 0; k < count; ++k) ASSERT_EQ(sfgetc(in), data[at + k]) << at + k;
        } else {
            const unsigned char* run = sfreserve(in, count);
            ASSERT_NE(run, nullptr) << at;
            ASSERT_TRUE(std::equal(run, run + count, data.begin() + at)) << at;
        }
        at += count;
        ASSERT_EQ(sftell(in), at);
    }
    EXPECT_EQ(sfreserve(in, 1), nullptr);
    EXPECT_EQ(sfgetc(in), -1);
    EXPECT_TRUE(sfeof(in));
    EXPECT_FALSE(sferror(in));

    for (const std::int64_t position :
         {std::int64_t{5}, std::int64_t{(4 << 20) - 2}, std::int64_t{8 << 20}}) {
        ASSERT_EQ(sfseek(in, position), position);
        EXPECT_FALSE(sfeof(in));
        const unsigned char* run = sfreserve(in, 300000);
        ASSERT_NE(run, nullptr);
        EXPECT_TRUE(std::equal(run, run + 300000, data.begin() + position));
    }
    // A run longer than what is left: nothing taken, the rest read byte by byte.
    const std::int64_t near_end = static_cast<std::int64_t>(data.size()) - 1000;
    ASSERT_EQ(sfseek(in, near_end), near_end);
    EXPECT_EQ(sfreserve(in, 2000), nullptr);
    EXPECT_EQ(sftell(in), near_end);
    for (std::size_t k = 0; k < 1000; ++k) ASSERT_EQ(sfgetc(in), data[near_end + k]);
    EXPECT_EQ(sfgetc(in), -1);
    ASSERT_EQ(sfseek(in, data.size() + 10), static_cast<std::int64_t>(data.size() + 10));
    EXPECT_EQ(sfgetc(in), -1);
    EXPECT_TRUE(sfeof(in));
}

// A file mapped at 3 MiB that grows to three windows after it is opened.
TEST(mapped_file, delivers_the_bytes_of_the_file_across_windows_and_seeks) {
    const bytes data = random_bytes((9 << 20) + 12345);
    const std::string path = scratch_file("windows.bin", bytes(data.begin(), data.begin() + (3 << 20)));
    const stream_ptr in(sfopen(path.c_str()));
    ASSERT_TRUE(in);
    ASSERT_TRUE(in->mapped);
    {
        std::ofstream grown(path, std::ios::binary | std::ios::app);
        grown.write(reinterpret_cast<const char*>(data.data()) + (3 << 20), data.size() - (3 << 20));
    }
    expect_the_bytes_of(in.get(), data);
}

// A file longer than a window, read through the stream's buffer 256 KiB at a time.
TEST(file_read, delivers_the_bytes_of_the_file_across_reads_and_seeks) {
    const bytes data = random_bytes((9 << 20) + 12345);
    const stream_ptr in(sfopen(scratch_file("reads.bin", data).c_str()));
    ASSERT_TRUE(in);
    ASSERT_FALSE(in->mapped);
    expect_the_bytes_of(in.get(), data);
}

// A run reserved before the file shrank, and read after: reading it never raises SIGBUS, the stream ends
// where the file now ends, and the run's bytes past that end read as 0xFF from then on (a reader that
// finds the stream ended reads the run again).
TEST(mapped_file, a_file_that_shrinks_while_read_ends_the_stream_where_it_now_ends) {
    if (under_emulator()) GTEST_SKIP() << "qemu-user ends the program on the SIGBUS of a mapping that shrank";
    const bytes data = random_bytes(3 << 20);
    const std::string path = scratch_file("shrinking.bin", data);
    const stream_ptr in(sfopen(path.c_str()));
    ASSERT_TRUE(in);
    ASSERT_TRUE(in->mapped);
    ASSERT_NE(sfreserve(in.get(), 1000), nullptr);
    const unsigned char* run = sfreserve(in.get(), 1 << 20);
    ASSERT_NE(run, nullptr);
    constexpr std::size_t cut = 1000 + (1 << 19) + 123;
    ASSERT_EQ(truncate(path.c_str(), cut), 0);

    const bytes first_reading(run, run + (1 << 20));
    EXPECT_TRUE(sfeof(in.get()));
    const std::size_t kept = cut - 1000;
    EXPECT_TRUE(std::equal(first_reading.begin(), first_reading.begin() + kept, data.begin() + 1000));
    EXPECT_TRUE(std::equal(run, run + kept, data.begin() + 1000));
    EXPECT_TRUE(std::all_of(run + kept, run + (1 << 20), [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(sfgetc(in.get()), -1);
    EXPECT_EQ(sftell(in.get()), static_cast<std::int64_t>(cut));
}

// varnock reading a file that a reader of its records cuts inside a later trace once the first records
// arrive: the records and the message are those of the file as cut, read through a pipe.
TEST(mapped_file, a_file_cut_while_converted_gives_the_records_and_message_of_the_cut_file) {
    if (under_emulator()) GTEST_SKIP() << "qemu-user ends the program on the SIGBUS of a mapping that shrank";
    const shot s = simple_shot({.traces_per_set = 90, .samples = 10000});  // 3.6 MB: one window
    const bytes input = shot_stream(s);
    // varnock has read at most its 2 MiB output buffer's worth (blocked on the pipe) when the reader cuts,
    // and maps 4 MiB from the start: the cut falls in the window mapped, which shrinks under it. Just before
    // a page ends, inside a trace that goes on into the next page.
    constexpr std::size_t cut = (3 << 20) - 100;
    const std::string path = scratch_file("cut_while_read.segd", input);
    const run_result reference =
        run_varnock({"tape=-", "use_stdio=1"}, bytes(input.begin(), input.begin() + cut));
    ASSERT_NE(reference.err.find("the input ends inside this trace"), std::string::npos) << reference.err;

    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    bytes records;
    std::thread reader([&] {
        unsigned char chunk[1 << 16];
        bool cut_yet = false;
        for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;) {
            records.insert(records.end(), chunk, chunk + got);
            if (!cut_yet) cut_yet = truncate(path.c_str(), cut) == 0;
        }
    });
    const run_result run = run_varnock_on({"tape=" + path, "use_stdio=1"}, STDIN_FILENO, ends[1]);
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_EQ(run.status, reference.status);
    EXPECT_EQ(run.err, reference.err);
    EXPECT_TRUE(same_records(records, reference.out));
}

}  // namespace
