// The words of a run as users write them: a misspelt command-line word is ignored, as every unknown word is,
// but warned about; varnock's own words take only the values they document; a lost write names the output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/test_support.hpp"

using namespace segd_writer;

namespace {

using words = std::vector<std::string>;

const shot& one_shot() {
    static const shot s = simple_shot({.channel_sets = 1, .traces_per_set = 2, .samples = 20});
    return s;
}

run_result run_in(bool block_mode, words parameters) {
    parameters.insert(parameters.begin(), "tape=-");
    if (block_mode) return run_varnock_on_tape(parameters, tape_of(std::vector{one_shot()}));
    parameters.push_back("use_stdio=1");
    return run_varnock(parameters, shot_stream(one_shot()));
}

TEST(words, a_misspelt_word_is_ignored_with_one_warning_and_a_foreign_one_silently) {
    struct case_ {
        words given;
        std::string warning;  // empty: none
    };
    const case_ cases[] = {
        {{"segyext=1"}, "unknown parameter segyext=1: did you mean segy_ext?"},
        {{"heders=h.json", "heders=h.json"}, "unknown parameter heders=h.json: did you mean headers?"},
        {{"gian=1"}, "unknown parameter gian=1: did you mean gain?"},
        {{"aux\x1b=1"}, "unknown parameter aux\\x1B=1: did you mean aux?"},
        // Words of other programs of a pipeline: short names are near every short name.
        {{"dt=4", "key=fldr", "nx=3"}, ""},
    };
    for (const bool block_mode : {false, true}) {
        const bytes expected = expected_output(std::vector{one_shot()});
        for (const case_& c : cases) {
            SCOPED_TRACE(c.given[0] + (block_mode ? ", block mode" : ""));
            const run_result run = run_in(block_mode, c.given);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(same_records(run.out, expected));
            EXPECT_EQ(run.err, c.warning.empty() ? "" : message(c.warning));
        }
    }
    // A parameter file may serve other programs: its words are not checked.
    const std::string par =
        scratch_file("other.par", bytes{'s', 'e', 'g', 'y', 'e', 'x', 't', '=', '1', '\n'});
    const run_result from_file = run_in(false, {"par=" + par});
    EXPECT_EQ(from_file.status, 0);
    EXPECT_EQ(from_file.err, "");
}

TEST(words, varnocks_own_words_refuse_what_they_do_not_document) {
    const char* const refused[][2] = {
        {"segy=yes", "segy=yes must be a whole number"},
        {"segy_ext=on", "segy_ext=on must be a whole number"},
        {"attributes=1x", "attributes=1x must be a whole number"},
        {"quiet=", "quiet= must be a whole number"},
        {"split=12abc", "split=12abc must be from 1 to 65535"},
        {"split=text", "split=text must be from 1 to 65535"},
        {"split=70000", "split=70000 must be from 1 to 65535"},
    };
    for (const auto& [word, complaint] : refused) {
        SCOPED_TRACE(word);
        const run_result run = run_in(false, {word});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(run.err, message(complaint));
    }
}

TEST(words, a_broken_pipe_names_what_standard_output_carried) {
    const std::string input = scratch_file("unread.segd", shot_stream(one_shot()));
    for (const auto& [word, carried] :
         {std::pair<std::string, std::string>{"segy=0", "trace records"}, {"segy=1", "SEG-Y"}}) {
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        close(pipe_ends[0]);  // nobody reads; the test ignores SIGPIPE, and so does the program it starts
        const run_result run =
            run_varnock_on({"tape=" + input, "use_stdio=1", word}, STDIN_FILENO, pipe_ends[1]);
        close(pipe_ends[1]);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, message("write of " + carried + " to standard output failed (Broken pipe)"));
    }
}

}  // namespace
