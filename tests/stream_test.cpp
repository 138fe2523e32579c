// The input streams of regular files: one that one window holds is read through windows mapped into
// memory, a longer one through a buffer; both deliver its bytes across windows (the file grown while read)
// or reads, and seeks. A mapped file that shrinks while it is read ends the stream where the file now
// ends, as a file that was that short from the start does, with the missing bytes of a run already handed out
// read as 0xFF.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "segdgen/segd_writer_rev3.hpp"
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

// varnock converting `input` from a file that a reader of its records cuts to `cut` bytes once the first
// records arrive, against the same input cut before the run.
void run_cut_while_converted(const bytes& input, std::size_t cut) {
    const std::string path = scratch_file("cut_while_read.segd", input);
    const run_result reference =
        run_varnock({"tape=-", "use_stdio=1"}, bytes(input.begin(), input.begin() + cut));
    EXPECT_FALSE(reference.err.empty());  // the cut trace's message
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    bytes records;
    std::thread reader([&] {
        unsigned char chunk[1 << 16];
        bool cut_yet = false;
        for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;) {
            records.insert(records.end(), chunk, chunk + got);
            if (!cut_yet) cut_yet = truncate(path.c_str(), static_cast<off_t>(cut)) == 0;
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

// A file that shrinks before its bytes are asked for: the stream ends where the file now ends, as a file
// that was that short from the start does, though the page that holds the new end reads as zeros past it
// without a fault: a run across the end is not handed out, and the bytes before it are.
TEST(mapped_file, a_file_that_shrank_before_it_is_read_there_ends_where_it_now_ends) {
    if (under_emulator()) GTEST_SKIP() << "qemu-user ends the program on the SIGBUS of a mapping that shrank";
    const bytes data = random_bytes(3 << 20);
    // Inside a page in the middle, and inside the last page (where no later page faults).
    for (const std::size_t cut : {std::size_t{(1 << 20) + 1000}, data.size() - 1}) {
        SCOPED_TRACE(cut);
        const std::string path = scratch_file("shrank.bin", data);
        const stream_ptr in(sfopen(path.c_str()));
        ASSERT_TRUE(in);
        ASSERT_TRUE(in->mapped);
        const std::size_t start = cut - 3000;
        ASSERT_EQ(sfseek(in.get(), static_cast<std::int64_t>(start)), static_cast<std::int64_t>(start));
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cut)), 0);
        EXPECT_EQ(sfreserve(in.get(), 3001), nullptr);
        EXPECT_EQ(sftell(in.get()), static_cast<std::int64_t>(start));
        bytes read(3000);
        EXPECT_EQ(sfread(in.get(), read.data(), read.size()), read.size());
        EXPECT_TRUE(std::equal(read.begin(), read.end(), data.begin() + start));
        EXPECT_EQ(sfgetc(in.get()), -1);
        EXPECT_TRUE(sfeof(in.get()));
        EXPECT_EQ(sftell(in.get()), static_cast<std::int64_t>(cut));
    }
}

// varnock reading a file that a reader of its records cuts inside a later trace once the first records
// arrive: the records, the messages and the exit status are those of the file as cut, read through a pipe.
TEST(mapped_file, a_file_cut_while_converted_gives_the_records_and_messages_of_the_cut_file) {
    if (under_emulator()) GTEST_SKIP() << "qemu-user ends the program on the SIGBUS of a mapping that shrank";
    // 3.6 MB: one window. varnock has read at most its 2 MiB output buffer's worth (blocked on the pipe)
    // when the reader cuts, and maps 4 MiB from the start: the cut falls in the window mapped, which shrinks
    // under it.
    const bytes revision_2 = shot_stream(simple_shot({.traces_per_set = 90, .samples = 10000}));
    const std::vector records{rev3::simple_record({.traces_per_set = 90, .samples = 10000})};
    const bytes revision_3 = rev3::stream_of(records);
    struct cut_case {
        const char* label;
        const bytes& input;
        std::size_t cut;
    };
    const cut_case cases[] = {
        // Just before a page ends, inside a trace that goes on into the next page.
        {"revision 2, before a page ends", revision_2, (3 << 20) - 100},
        // Inside a page, whose bytes past the new end read as zeros, with pages after it; and in the last
        // page, where no later page faults. Well past what varnock can have read when the reader cuts.
        {"revision 2, inside a page", revision_2, revision_2.size() - 6000},
        {"revision 2, its last byte", revision_2, revision_2.size() - 1},
        {"revision 3, inside a page", revision_3, revision_3.size() - 6000},
        {"revision 3, its last byte", revision_3, revision_3.size() - 1},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.label);
        run_cut_while_converted(c.input, c.cut);
    }
}

}  // namespace
