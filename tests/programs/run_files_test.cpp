// The files around a run: a header dump or standard output that is the input, the map, the parameter file
// or the other output is refused before anything is read or written, and leaves every file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.hpp"

using namespace segd_writer;

namespace {

using words = std::vector<std::string>;

// Built on the first call and shared by the tests here. One channel set of three traces, so a
// header dump of it has four lines.
const shot& one_shot() {
    static const shot s = simple_shot({.channel_sets = 1, .traces_per_set = 3, .samples = 50});
    return s;
}

bytes text_bytes(const std::string& text) {
    return bytes(text.begin(), text.end());
}

// One way to point headers= at a file the run also uses. The dump and harmed paths are kept apart
// because the same file can be spelt in two ways.
struct harmful_dump {
    const char* label;
    // The dump's path and the file it must not harm, from the run's input, map and parameter file.
    std::string dump, harmed;
    // The words that bring the other file into the run; the test adds the input mode and headers=
    // itself.
    words extra;
    const char* named;  // how the message names the other file
};

// Each case runs the program with headers= set to a file already in use, then checks the exit
// status, the message and the bytes of that file.
TEST(header_dump, naming_a_file_of_the_run_stops_before_anything_is_written_and_harms_nothing) {
    const bytes input = shot_stream(one_shot());
    const std::string map_text = "unit_serial 181 u32\n";
    for (const char* mode : {"use_stdio=1", "use_stdio=0"}) {
        const std::string in = scratch_file("in.segd", input);
        const std::string map = scratch_file("run.map", text_bytes(map_text));
        const std::string par_text = "tape=" + in + "\n";
        const std::string par = scratch_file("run.par", text_bytes(par_text));
        // The second case spells the input as DIR/./in.segd: a different string for the same file,
        // so comparing the paths as text would miss it. In the last case tape= is given only
        // inside the parameter file.
        const harmful_dump cases[] = {
            {"the input", in, in, {"tape=" + in}, "tape="},
            {"the input by another name",
             std::filesystem::path(in).parent_path() / "." / "in.segd",
             in,
             {"tape=" + in},
             "tape="},
            {"the map", map, map, {"tape=" + in, "map=" + map}, "map="},
            {"the parameter file", par, par, {"par=" + par}, "par="},
        };
        for (const harmful_dump& c : cases) {
            SCOPED_TRACE(std::string(c.label) + ", " + mode);
            // Read again for each case, because the files are shared by all the cases of a mode:
            // damage done by one case is not blamed on the next.
            const bytes before = read_file(c.harmed);
            words all = c.extra;
            all.insert(all.end(), {mode, "headers=" + c.dump});
            const run_result run = run_varnock(all);
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.out.empty());
            // The expected text ends at the other word's name, so what the message says after it
            // is not checked.
            EXPECT_NE(run.err.find("headers=" + c.dump + " is the same file as " + c.named),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(read_file(c.harmed), before);
        }
    }
    // Standard output, a pipe here, named by the system's link to it.
    const run_result to_stdout = run_varnock({"tape=-", "use_stdio=1", "headers=/dev/stdout"}, input);
    EXPECT_EQ(to_stdout.status, 1);
    EXPECT_TRUE(to_stdout.out.empty());
    EXPECT_EQ(to_stdout.err,
              message("headers=/dev/stdout is the same file as standard output: nothing written"));

    // Standard output, a file here, named by its own path.
    const std::string out = scratch_file("out.records", text_bytes("earlier records"));
    // Without O_TRUNC the earlier text is still there when the program starts, and with O_APPEND
    // anything written would lengthen the file, so the final comparison shows either kind of harm.
    const int out_fd = open(out.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const int no_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const std::string in = scratch_file("in.segd", input);
    const run_result to_output =
        run_varnock_on({"tape=" + in, "use_stdio=1", "headers=" + out}, no_input, out_fd);
    close(out_fd);
    close(no_input);
    EXPECT_EQ(to_output.status, 1);
    EXPECT_EQ(to_output.err,
              message("headers=" + out + " is the same file as standard output: nothing written"));
    EXPECT_EQ(read_file(out), text_bytes("earlier records"));
}

TEST(header_dump, an_earlier_dump_is_replaced_whole_and_the_null_device_takes_both_outputs) {
    const bytes input = shot_stream(one_shot());
    // Filled with a byte that the new dump must not contain: a dump written over the start without
    // truncating would leave a tail of # behind.
    const std::string dump = scratch_file("dump.jsonl", bytes(100000, '#'));
    const run_result run = run_varnock({"tape=-", "use_stdio=1", "headers=" + dump}, input);
    ASSERT_EQ(run.status, 0) << run.err;
    const bytes lines = read_file(dump);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '#'), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4);  // the shot and its three traces

    // Opened for reading and writing because the one descriptor serves as both standard input and
    // standard output below.
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    const std::string in = scratch_file("in.segd", input);
    // Here headers= and standard output are the same file, yet the run must succeed: the null
    // device is exempt from the refusal tested above.
    const run_result discarded =
        run_varnock_on({"tape=" + in, "use_stdio=1", "headers=/dev/null"}, null_fd, null_fd);
    close(null_fd);
    EXPECT_EQ(discarded.status, 0) << discarded.err;
}

TEST(output, standard_output_that_is_the_input_file_is_refused_before_reading) {
    const bytes input = shot_stream(one_shot());
    for (const char* mode : {"use_stdio=1", "use_stdio=0"}) {
        // The input is reached by its path or only through a descriptor; with tape=- there is no
        // path to compare, and the message names the input as "-".
        for (const bool from_stdin : {false, true}) {
            SCOPED_TRACE(std::string(mode) + (from_stdin ? ", tape=-" : ", tape=FILE"));
            const std::string in = scratch_file("in.segd", input);
            // Opening must not truncate, or the input would be lost before the program could
            // refuse it.
            const int out_fd = open(in.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            const int in_fd = open(from_stdin ? in.c_str() : "/dev/null", O_RDONLY | O_CLOEXEC);
            const std::string tape = from_stdin ? "-" : in;
            const run_result run = run_varnock_on({"tape=" + tape, mode}, in_fd, out_fd);
            close(out_fd);
            close(in_fd);
            EXPECT_EQ(run.status, 1);
            // The whole of standard error is compared, so a further message would fail the test
            // too.
            EXPECT_EQ(run.err, message(tape + ": input file is output file"));
            EXPECT_EQ(read_file(in), input);
        }
    }
}

}  // namespace
