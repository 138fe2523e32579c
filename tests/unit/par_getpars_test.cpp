// The parameter store: the command line, the parameter file, typed look-ups, lists and counts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "par/par.hpp"

namespace {

// The words of one run, handed to initargs; they stay alive as long as the look-ups need them.
class command_line {
  public:
    command_line(std::initializer_list<std::string> words) : words_(words) {
        for (std::string& word : words_) pointers_.push_back(word.data());
        pointers_.push_back(nullptr);
        initargs(static_cast<int>(words_.size()), pointers_.data());
    }
    ~command_line() { initargs(0, nullptr); }

  private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

// A parameter file in the test's temporary directory, removed at the end of the test.
class parameter_file {
  public:
    // Named after the test and the process: ctest runs test cases side by side.
    explicit parameter_file(const std::string& text, const char* name = "par_getpars.par")
        : path_(testing::TempDir() + testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                std::to_string(getpid()) + "-" + name) {
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~parameter_file() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }
    std::string word() const { return "par=" + path_; }

  private:
    std::string path_;
};

// Builds the table of a run with these words, as the first look-up does.
void build_table(std::initializer_list<std::string> words) {
    command_line run(words);
    countparname("n");
}

std::string string_parameter(const char* name) {
    char* value = nullptr;
    return getparstring(name, &value) ? value : "(absent)";
}

TEST(GetparsTest, WithoutWordsEverythingIsAbsent) {
    command_line run{"prog"};
    int value = 7;
    char* text = nullptr;
    EXPECT_EQ(getparint("n", &value), 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(getparstring("n", &text), 0);
    EXPECT_EQ(countparname("n"), 0);
    EXPECT_EQ(countparval("n"), 0);
}

TEST(GetparsTest, RepeatedNamesAndOccurrences) {
    command_line run{"prog", "verbose=1", "tape.segd", "verbose=2"};
    int value = -1;
    EXPECT_EQ(getparint("verbose", &value), 1);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(getnparint(1, "verbose", &value), 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(getnparint(2, "verbose", &value), 1);
    EXPECT_EQ(value, 2);
    value = -1;
    EXPECT_EQ(getnparint(3, "verbose", &value), 0);
    EXPECT_EQ(getnparint(-1, "verbose", &value), 0);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(countparname("verbose"), 2);
    EXPECT_EQ(countparname("Verbose"), 0);    // names are case-sensitive
    EXPECT_EQ(countparname("tape.segd"), 0);  // a word without "=" is no parameter
}

TEST(GetparsTest, NameEndsAtTheFirstEquals) {
    command_line run{"prog", "a=b=c", "empty="};
    EXPECT_EQ(string_parameter("a"), "b=c");
    EXPECT_EQ(string_parameter("empty"), "");
    int value = 9;
    EXPECT_EQ(getparint("empty", &value), 0);  // an empty value stores nothing
    EXPECT_EQ(value, 9);
    EXPECT_EQ(countparval("empty"), 1);
}

TEST(GetparsTest, IntegerListsStoreWhatTheConversionsGive) {
    struct list_case {
        const char* value;
        std::vector<int> stored;
        int counted;
    };
    const list_case cases[] = {
        {"5", {5}, 1},     {"12abc", {12}, 1},     {"abc", {0}, 1}, {"5,", {5}, 2},
        {",5", {0, 5}, 2}, {"1,,3", {1, 0, 3}, 3}, {",", {0}, 2},   {"-4, 6", {-4, 6}, 2},
    };
    for (const list_case& c : cases) {
        SCOPED_TRACE(c.value);
        command_line run{"prog", std::string("n=") + c.value};
        constexpr int sentinel = 0x5a5a5a5a;
        std::vector<int> slots(8, sentinel);
        const int stored = getparint("n", slots.data(), static_cast<int>(slots.size()));
        ASSERT_EQ(stored, static_cast<int>(c.stored.size()));
        EXPECT_EQ(std::vector<int>(slots.begin(), slots.begin() + stored), c.stored);
        EXPECT_EQ(slots[stored], sentinel);
        EXPECT_EQ(countparval("n"), c.counted);
    }
}

TEST(GetparsTest, RoomLimitsWhatIsConvertedAndStored) {
    command_line run{"prog", "n=1,2,3", "big=4,99999999999"};
    int slots[3] = {-1, -1, -1};
    EXPECT_EQ(getparint("n", slots), 1);  // a single variable takes one element
    EXPECT_EQ(slots[1], -1);
    EXPECT_EQ(getnparint(1, "n", slots, 2), 2);
    EXPECT_EQ(slots[1], 2);
    EXPECT_EQ(slots[2], -1);
    EXPECT_EQ(getpar("n", "i", slots, 0), 0);
    // The element beyond the room is never converted, so its overflow does not end the run.
    EXPECT_EQ(getparint("big", slots), 1);
    EXPECT_EQ(slots[0], 4);
}

TEST(GetparsTest, EveryTypeLetterStoresItsWidth) {
    command_line run{"prog",           "small=-3,4",
                     "count=65535,7",  "wide=9223372036854775807,18446744073709551615",
                     "real=1.5,-0.25", "names=ab,,cd"};
    short shorts[2];
    unsigned short ushorts[2];
    unsigned int uints[2];
    long longs[2];
    unsigned long ulongs[2];
    float floats[2];
    double doubles[2];
    ASSERT_EQ(getparshort("small", shorts, 2), 2);
    EXPECT_EQ(shorts[0], -3);
    EXPECT_EQ(shorts[1], 4);
    ASSERT_EQ(getparushort("count", ushorts, 2), 2);
    EXPECT_EQ(ushorts[0], 65535);
    EXPECT_EQ(ushorts[1], 7);
    ASSERT_EQ(getparuint("count", uints, 2), 2);
    EXPECT_EQ(uints[1], 7u);
    ASSERT_EQ(getparlong("small", longs, 2), 2);
    EXPECT_EQ(longs[0], -3);
    EXPECT_EQ(longs[1], 4);
    ASSERT_EQ(getparulong("wide", ulongs, 2), 2);
    EXPECT_EQ(ulongs[0], 9223372036854775807UL);
    EXPECT_EQ(ulongs[1], 18446744073709551615UL);
    ASSERT_EQ(getparfloat("real", floats, 2), 2);
    EXPECT_EQ(floats[1], -0.25f);
    ASSERT_EQ(getpardouble("real", doubles, 2), 2);
    EXPECT_EQ(doubles[0], 1.5);
    EXPECT_EQ(getPar("count", "integer", uints), 1);  // only the first letter of the type counts
    EXPECT_EQ(uints[0], 65535u);

    char* whole = nullptr;
    EXPECT_EQ(getparstring("names", &whole), 1);
    EXPECT_STREQ(whole, "ab,,cd");
    char* elements[3] = {};
    ASSERT_EQ(getparstringarray("names", elements, 3), 3);
    EXPECT_STREQ(elements[0], "ab");
    EXPECT_STREQ(elements[1], "");
    EXPECT_STREQ(elements[2], "cd");
    for (char* element : elements) std::free(element);
}

TEST(GetparsDeathTest, InvalidTypeOnlyWhenAValueIsConverted) {
    command_line run{"prog", "n=5", "empty="};
    int value = 0;
    EXPECT_EQ(getpar("absent", "xyz", &value), 0);
    EXPECT_EQ(getpar("empty", "xyz", &value), 0);
    EXPECT_EXIT(getpar("n", "xyz", &value), testing::ExitedWithCode(1),
                "^\nprog: getpars: invalid parameter type = xyz\n$");
}

TEST(GetparsDeathTest, ElementOutOfRangeEndsTheRun) {
    command_line run{"prog", "n=1,2147483648"};
    int slots[2];
    EXPECT_EXIT(getparint("n", slots, 2), testing::ExitedWithCode(1), "^\nprog: atopkge: eatoi: overflow\n$");
}

TEST(GetparsDeathTest, LookUpBeforeInitargs) {
    initargs(0, nullptr);
    int value = 0;
    EXPECT_EXIT(getparint("n", &value), testing::ExitedWithCode(1),
                "^\nvarnock: getpars: xargc=0 -- not initiated in main\n$");
}

TEST(GetparsTest, FileWordsQuotesAndComments) {
    parameter_file file(
        "# the title of the run\n"
        "title=\"two  words\" quoted='a b\" c=1\r\n"
        "\x01gain=\xB1\xA0"
        "aux=1\n\x7f"  // top bits are cut: \xB1 is 1 and \xA0 a blank
        "ns=250");     // the last word ends at the end of the file
    command_line run{"prog", file.word()};
    EXPECT_EQ(string_parameter("title"), "\"two  words\"");
    EXPECT_EQ(string_parameter("quoted"), "'a b\"");  // one flag serves both quote characters
    EXPECT_EQ(string_parameter("c"), "1");
    EXPECT_EQ(string_parameter("gain"), "1");
    EXPECT_EQ(string_parameter("aux"), "1");
    EXPECT_EQ(string_parameter("ns"), "250");
    EXPECT_EQ(countparname("#"), 0);
    EXPECT_EQ(countparname("the"), 0);
    EXPECT_EQ(string_parameter("par"), file.path());
}

TEST(GetparsTest, CommandLineOverridesTheFileWhereverParStands) {
    parameter_file file("verbose=3 ptmin=4\n");
    command_line run{"prog", "verbose=1", file.word()};
    int value = 0;
    EXPECT_EQ(getparint("verbose", &value), 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(getnparint(1, "verbose", &value), 1);
    EXPECT_EQ(value, 3);  // file words come first in the table
    EXPECT_EQ(getparint("ptmin", &value), 1);
    EXPECT_EQ(value, 4);
}

TEST(GetparsTest, OnlyTheLastParWordNamesAFile) {
    parameter_file file("gain=1\n");
    command_line run{"prog", "par=" + testing::TempDir() + "no-such-file.par", file.word(), "par="};
    EXPECT_EQ(string_parameter("gain"), "1");
    EXPECT_EQ(string_parameter("par"), "");  // par= with nothing after it names no file
    EXPECT_EQ(countparname("par"), 3);
}

TEST(GetparsTest, EmptyFileAddsNoWords) {
    parameter_file file("");
    command_line run{"prog", file.word(), "n=2"};
    EXPECT_EQ(countparname("n"), 1);
    EXPECT_EQ(string_parameter("n"), "2");
}

TEST(GetparsTest, InitargsRebuildsTheTableAndRereadsTheFile) {
    parameter_file file("gain=1\n");
    {
        command_line first{"prog", file.word(), "n=1"};
        EXPECT_EQ(string_parameter("gain"), "1");
    }
    std::ofstream(file.path()) << "gain=2\n";
    command_line second{"prog", file.word()};
    EXPECT_EQ(string_parameter("gain"), "2");
    EXPECT_EQ(countparname("n"), 0);
}

TEST(GetparsDeathTest, UnreadableParameterFiles) {
    const std::string missing = testing::TempDir() + "no-such-file.par";
    EXPECT_EXIT(build_table({"prog", "par=" + missing}), testing::ExitedWithCode(1),
                "^\nprog: getpars: cannot read the parameter file " + missing +
                    " \\(No such file or directory\\)\n\nprog: subcalls: efopen: fopen failed\n$");
    // A directory opens, and its end is at 8 EiB: no table may be sized by it.
    EXPECT_EXIT(build_table({"prog", "par=/"}), testing::ExitedWithCode(1),
                "^\nprog: getpars: the parameter file / is a directory\n$");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);  // a pipe has no end to seek to
    EXPECT_EXIT(build_table({"prog", "par=/dev/fd/" + std::to_string(ends[0])}), testing::ExitedWithCode(1),
                "^\nprog: subcalls: efseek: fseek failed\n$");
}

// A sysfs attribute reports a size of a page but holds a few bytes: the file looks as if it shrank.
TEST(GetparsDeathTest, FileShorterThanItsSize) {
    const char* attribute = "/sys/kernel/mm/transparent_hugepage/enabled";
    std::ifstream probe(attribute, std::ios::binary);
    if (!probe) GTEST_SKIP() << "no " << attribute;
    const std::string content((std::istreambuf_iterator<char>(probe)), std::istreambuf_iterator<char>());
    const std::string expected = "^\nprog: getpars: fread only " + std::to_string(content.size()) +
                                 " bytes out of 4096 from " + attribute + "\n$";
    EXPECT_EXIT(build_table({"prog", std::string("par=") + attribute}), testing::ExitedWithCode(1), expected);
}

}  // namespace
