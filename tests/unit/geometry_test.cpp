// SPS geometry in-process: cards read by their columns in both revisions (the format's own example cards,
// and cards of the project's writer), cards refused with file, line and columns named, the tables' station
// rules and channel expansion, and the merge into trace attributes checked with arithmetic of the test's
// own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "geometry/geometry_merge.hpp"
#include "geometry/sps_reader.hpp"
#include "geometry/sps_tables.hpp"
#include "par/par.hpp"
#include "segdgen/sps_writer.hpp"

namespace {

namespace w = sps_writer;

// A type of its own lets the catch clauses below take only what err reported; any other exception,
// such as one thrown by at(), still fails the test instead of passing for a refusal.
struct refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// err throws the message, warn collects it, for the test's thread.
struct captured_messages {
    std::vector<std::string> warnings;
    // The sink carries this as its context pointer, which the first callback casts back to reach
    // warnings. The object must therefore stay where it was built: a copy's sink would still write
    // to the first one. The second callback leaves by throwing, so a refused card unwinds out of
    // the reader into the test.
    message_sink sink{
        this,
        [](void* c, std::string_view t) { static_cast<captured_messages*>(c)->warnings.emplace_back(t); },
        [](void*, std::string_view t) { throw refused(std::string(t)); }};
    captured_messages() { set_thread_message_sink(&sink); }
    // Clears the sink instead of putting back an earlier one, so a test holds one of these at a
    // time; an inner one going out of scope would leave the outer one without messages.
    ~captured_messages() { set_thread_message_sink(nullptr); }
    // Joins the warnings with a newline after each, so that one find can look for a message
    // whatever its place among the others.
    std::string all() const {
        std::string text;
        for (const std::string& m : warnings) text += m + "\n";
        return text;
    }
};

// The text is handed over directly and the path is just a label here, which is why the expected
// messages begin with "sps=set.sps". Each call starts from empty records, so line numbers and
// files[0] belong to this text alone.
sps_records read_text(const std::string& text, const std::string& path = "set.sps") {
    sps_records records;
    read_sps_text(text, path, records);
    return records;
}

// The error message of a text, or "" when it is read.
std::string refusal_of(const std::string& text) {
    // Works only while the caller keeps a captured_messages alive, since it is that sink which
    // turns err into a refused exception.
    try {
        read_text(text);
    } catch (const refused& r) {
        return r.what();
    }
    return "";
}

// The cards that the format's description annotates (its section 14), in both revisions.
constexpr const char* cards_2_1 =
    "H00 SPS format version num.     SPS 2.1;\n"
    "R   1200.00   2050.00  1G1   5 0.0 300         451234.6 6123456.8 312.4145101530\n"
    "S   3101.00   1201.50  2E1  -7 9.5 300 8       452011.2 6124890.4 318.9145101530\n"
    "XT01234   1023411   3101.00   1201.502    1  2401   1200.00   2001.00   2240.001\n"
    "XT01234   1023411   3101.00   1201.502  241  4801   1210.00   2240.00   2001.001\n";
// These cards end in CRLF and the 2.1 set in LF, so both line ends are read. The set deliberately
// lacks an H00 card, and its X card has room for just four digits of field record, 1023 where the
// 2.1 card has 10234.
constexpr const char* cards_1_0 =
    "R1200                20501G1   5 0.0 300       451234.6 6123456.8 312.4145101530\r\n"
    "S3101              1201.52E1  -7 9.5 300 8     452011.2 6124890.4 318.9145101530\r\n"
    "XT012341023113101              1201.52   1 24011200                2001    22401\r\n";

// One set of expectations serves both layouts, because the same numbers stand in different
// columns: the source point 1201.5 is in columns 12-21 of the 2.1 card and 18-25 of the 1.0 card,
// with the index right behind it in column 26.
TEST(sps_reader, reads_the_annotated_cards_of_both_revisions_to_the_same_values) {
    captured_messages messages;
    for (const char* text : {cards_2_1, cards_1_0}) {
        SCOPED_TRACE(text);
        const sps_records r = read_text(text);
        // ASSERT, not EXPECT, because the element is taken by reference next; indexing an empty
        // vector would be undefined behaviour.
        ASSERT_EQ(r.receivers.size(), 1u);
        ASSERT_EQ(r.sources.size(), 1u);
        const sps_point& rp = r.receivers[0];
        EXPECT_EQ(rp.line, 1200);
        EXPECT_EQ(rp.point, 2050);
        EXPECT_EQ(rp.index, 1);
        EXPECT_STREQ(rp.code.data(), "G1");
        EXPECT_EQ(rp.static_ms, 5);
        // The fields are compared as optionals, so this requires a value that is zero, while the
        // blank uphole time and water depth below must hold no value. An empty optional never
        // equals 0.0.
        EXPECT_EQ(rp.depth, 0.0);
        EXPECT_EQ(rp.datum, 300);
        EXPECT_FALSE(rp.uphole_ms);
        EXPECT_FALSE(rp.water_depth);
        EXPECT_EQ(rp.easting, 451234.6);
        EXPECT_EQ(rp.northing, 6123456.8);
        EXPECT_EQ(rp.elevation, 312.4);
        const sps_point& sp = r.sources[0];
        EXPECT_EQ(sp.line, 3101);
        EXPECT_EQ(sp.point, 1201.5);  // by columns, never "1201.52"
        EXPECT_EQ(sp.index, 2);
        EXPECT_EQ(sp.static_ms, -7);
        EXPECT_EQ(sp.depth, 9.5);
        EXPECT_EQ(sp.uphole_ms, 8);
        const sps_relation& x = r.relations[0];
        EXPECT_EQ(x.source_line, 3101);
        EXPECT_EQ(x.source_point, 1201.5);
        EXPECT_EQ(x.source_index, 2);
        EXPECT_EQ(x.from_channel, 1);
        EXPECT_EQ(x.to_channel, 240);
        EXPECT_EQ(x.receiver_line, 1200);
        EXPECT_EQ(x.from_receiver, 2001);
        EXPECT_EQ(x.to_receiver, 2240);
    }
    // Checked outside the loop because the two revisions differ here: the wider 2.1 field holds
    // 10234, the 1.0 field ends after 1023 and the next digit belongs to another column.
    EXPECT_EQ(read_text(cards_2_1).relations[0].field_record, 10234);
    EXPECT_EQ(read_text(cards_1_0).relations[0].field_record, 1023);
    // The 1.0 set has no H00: its columns tell, and the guess is said.
    EXPECT_EQ(read_text(cards_1_0).files[0].revision, sps_revision::rev_1_0);
    // The text is searched for, not compared whole, since the 1.0 set has been read several times
    // by now and each reading may add its own warning.
    EXPECT_NE(messages.all().find("sps=set.sps: no H00 card names the revision; read as SPS 1.0"),
              std::string::npos)
        << messages.all();
}

// A round trip through the project's writer: values are chosen to use signs, halves and tenths,
// and are compared exactly, so the reader has to arrive at the same double as the literal in this
// test.
TEST(sps_reader, cards_of_the_writer_read_back_in_both_revisions) {
    captured_messages messages;
    const std::vector<w::point> points = {
        {.kind = 'R',
         .line = 17,
         .point = 2001.5,
         .index = 3,
         .code = "G1",
         .static_ms = -12,
         .depth = 1.5,
         .datum = -20,
         .uphole_ms = 31,
         .water_depth = 14.5,
         .easting = 612345.6,
         .northing = 5383210.4,
         .elevation = -999.9},
        {.kind = 'S', .line = 9, .point = 44, .index = std::nullopt, .code = "V1"},  // blank fields
    };
    // A descending run with a positive increment: channels 10, 7 and 4 are two steps of 3 apart,
    // and fall on receiver points 2003, 2002 and 2001. The reader keeps the ends as written and
    // does not sort them.
    const std::vector<w::relation> relations = {{.field_record = 4321,
                                                 .source_line = 9,
                                                 .source_point = 44,
                                                 .from_channel = 10,
                                                 .to_channel = 4,
                                                 .channel_increment = 3,
                                                 .receiver_line = 17,
                                                 .from_receiver = 2003,
                                                 .to_receiver = 2001,
                                                 .receiver_index = 2}};
    for (const w::revision rev : {w::revision::rev_2_1, w::revision::rev_1_0}) {
        const sps_records r = read_text(w::sps_file(rev, points, relations));
        EXPECT_EQ(r.files[0].revision,
                  rev == w::revision::rev_2_1 ? sps_revision::rev_2_1 : sps_revision::rev_1_0);
        ASSERT_EQ(r.receivers.size(), 1u);
        const sps_point& p = r.receivers[0];
        EXPECT_EQ(p.point, 2001.5);
        EXPECT_EQ(p.index, 3);
        EXPECT_EQ(p.static_ms, -12);
        EXPECT_EQ(p.depth, 1.5);
        EXPECT_EQ(p.datum, -20);
        EXPECT_EQ(p.uphole_ms, 31);
        EXPECT_EQ(p.water_depth, 14.5);
        EXPECT_EQ(p.northing, 5383210.4);
        EXPECT_EQ(p.elevation, -999.9);
        const sps_point& s = r.sources.at(0);
        EXPECT_EQ(s.index, 1);  // blank: 1
        // The operands are optionals, so each is true when a value is present, even a zero. The
        // line therefore fails if a blank field is read as 0.
        EXPECT_FALSE(s.static_ms || s.depth || s.datum || s.uphole_ms || s.water_depth || s.easting ||
                     s.northing || s.elevation);
        const sps_relation& x = r.relations.at(0);
        EXPECT_EQ(x.from_channel, 10);
        EXPECT_EQ(x.to_channel, 4);
        EXPECT_EQ(x.channel_increment, 3);
        EXPECT_EQ(x.receiver_index, 2);
    }
    // Collected over both passes. The absence of any warning also shows that the writer's H00 card
    // named the revision each time, as a guess would have been reported.
    EXPECT_EQ(messages.warnings.size(), 0u) << messages.all();
}

// Each text is read alone and checked for both the revision and whether it was guessed. The card
// texts have no final line end, so the last card of a file must be read without one.
TEST(sps_reader, tells_the_revision_by_h00_else_by_the_columns) {
    captured_messages messages;
    const std::string r21 = w::point_card({.line = 1, .point = 2}, w::revision::rev_2_1);
    // Whole numbers without decimals, set by the 1.0 columns, give the reader a card whose layout
    // differs from the 2.1 card above when no H00 card decides.
    const std::string r10 = w::point_card({.line = 12345, .point = 67890}, w::revision::rev_1_0);
    struct revision_case {
        std::string text;
        sps_revision revision;
        bool guessed;
    };
    // The H00 text comes in several spellings, with dates and other digits beside the version:
    // "SPS001,07.17.21" still means 1.0. The last case holds "1.0" in an H26 card, which must not
    // count; the columns decide there and the result is 2.1, marked as guessed.
    const revision_case cases[] = {
        {"H00 SPS format version num.     SPS 2.1, JAN2006\n" + r21, sps_revision::rev_2_1, false},
        {"H000SPS format version num.     SPS V2.1 revised Jan, 2006\n" + r21, sps_revision::rev_2_1, false},
        {"H000SPS format version num.     SPS001,07.17.21;\n" + r10, sps_revision::rev_1_0, false},
        {r21, sps_revision::rev_2_1, true},
        {r10, sps_revision::rev_1_0, true},
        {"H26 any text at all 1.0\n" + r21, sps_revision::rev_2_1, true},
    };
    for (const revision_case& c : cases) {
        SCOPED_TRACE(c.text);
        const sps_records r = read_text(c.text);
        EXPECT_EQ(r.files[0].revision, c.revision);
        EXPECT_EQ(r.files[0].revision_guessed, c.guessed);
    }
}

TEST(sps_reader, refuses_malformed_cards_naming_file_line_and_columns) {
    captured_messages messages;
    const std::string h = "H00 SPS format version num.     SPS 2.1;\n";
    // Exactly 80 columns with no line end, as the case of one added character, reported as 81
    // columns, shows. Cases built from it thus fail for the intended reason and not for their
    // length.
    const std::string good =
        w::point_card({.line = 1, .point = 2, .easting = 10, .northing = 20}, w::revision::rev_2_1);
    // Takes the column as the format counts it, from 1, and overwrites as many columns as the text
    // has. The card keeps its length and the later fields stay in place: four characters at 27
    // cover 27-30.
    const auto with = [&good](int column, const std::string& text) {
        std::string card = good;
        card.replace(static_cast<std::size_t>(column - 1), text.size(), text);
        return card;
    };
    struct bad_card {
        std::string card;
        const char* complaint;
    };
    // The first part checks single fields and the last three the sense of a relation. From channel
    // 1 by 2 the run goes 1, 3, 5, 7, 9, 11 and misses 10; a run of the single channel 5 cannot
    // spread over receivers 1 and 2. Complaints quote the field without its outer blanks.
    const bad_card cases[] = {
        {with(47, "  12x34.5"), "line 2 columns 47-55: map grid easting '12x34.5' is not a number"},
        {with(27, "1.5 "), "line 2 columns 27-30: static correction '1.5' is not a whole number"},
        {with(2, "          "), "line 2 columns 2-11: line name is blank"},
        {with(24, "x"), "line 2 columns 24-24: point index 'x' is not 0-9"},
        {with(56, "  1.2.3   "), "line 2 columns 56-65: map grid northing '1.2.3' is not a number"},
        // A number ends at its first blank: blanks within it, or after its sign, make it text.
        {with(47, "  12 34.5"), "line 2 columns 47-55: map grid easting '12 34.5' is not a number"},
        {with(66, "- 10.0"), "line 2 columns 66-71: elevation '- 10.0' is not a number"},
        {with(12, "  2.00 1  "), "line 2 columns 12-21: point number '2.00 1' is not a number"},
        {with(27, "  + "), "line 2 columns 27-30: static correction '+' is not a whole number"},
        {with(75, "256199"), "line 2 columns 75-80: time '256199' is not a time hhmmss"},
        {good + "9", "line 2: 81 columns, more than the 80 of an SPS card"},
        {" " + good.substr(0, 79), "line 2: column 1 is blank: the card is shifted, or not an SPS card"},
        {"O" + good.substr(1), "line 2 column 1: record type 'O' is not H, R, S, X or C"},
        {with(30, "\t"), "line 2 column 30: byte 0x09 is not a printable character"},
        {w::relation_card({.from_channel = 1, .to_channel = 10, .channel_increment = 2},
                          w::revision::rev_2_1),
         "line 2 columns 44-48: to channel '10' is not reached from the from channel by the channel "
         "increment"},
        {w::relation_card({.from_channel = 0, .to_channel = 10}, w::revision::rev_2_1),
         "line 2 columns 39-43: from channel '0' is less than 1"},
        {w::relation_card({.from_channel = 5, .to_channel = 5, .from_receiver = 1, .to_receiver = 2},
                          w::revision::rev_2_1),
         "line 2 columns 70-79: to receiver '2.00' differs from the from receiver of a single channel"},
    };
    for (const bad_card& c : cases) {
        SCOPED_TRACE(c.card);
        // Compares the whole message, so a change of wording, column range or quoted text in the
        // reader has to be made here too. A card that is wrongly accepted gives "" and fails as
        // well.
        EXPECT_EQ(refusal_of(h + c.card + "\n"), std::string("sps=set.sps ") + c.complaint);
    }
    // Undefined text in a numeric field is a blank, as are dashes; the end of a tape copy is no card.
    const sps_records r = read_text(h + with(27, "----") + "\n" + with(41, "   N/A") + "\nEOF\n");
    // Both cards name the same station, yet stay two records at this stage; repeats are merged or
    // refused later, in make_sps_tables. The EOF line after them is neither refused nor kept.
    EXPECT_FALSE(r.receivers[0].static_ms);
    EXPECT_FALSE(r.receivers[1].water_depth);
}

// A single table can cover fields of different types because each case carries a function that
// brings its field to an optional double.
TEST(sps_reader, point_fields_keep_their_values_to_the_width_of_their_columns_and_blank_apart_from_zero) {
    captured_messages messages;
    const std::string good =
        w::point_card({.line = 1, .point = 2, .easting = 10, .northing = 20}, w::revision::rev_2_1);
    using field = std::optional<double> (*)(const sps_point&);
    // Unwraps the int by hand so that a blank stays nullopt; going through a default value would
    // make it look like a zero correction.
    const field static_ms = [](const sps_point& p) {
        const std::optional<int> v = p.static_ms;
        return v ? std::optional<double>(*v) : std::nullopt;
    };
    const field uphole = [](const sps_point& p) {
        const std::optional<int> v = p.uphole_ms;
        return v ? std::optional<double>(*v) : std::nullopt;
    };
    const field depth = [](const sps_point& p) { return std::optional<double>(p.depth); };
    const field datum = [](const sps_point& p) { return std::optional<double>(p.datum); };
    const field water = [](const sps_point& p) { return std::optional<double>(p.water_depth); };
    const field easting = [](const sps_point& p) { return std::optional<double>(p.easting); };
    const field northing = [](const sps_point& p) { return std::optional<double>(p.northing); };
    const field elevation = [](const sps_point& p) { return std::optional<double>(p.elevation); };
    struct field_case {
        int column;
        const char* text;
        field value;
        std::optional<double> expected;
    };
    // Each text fills its field from the first column to the last, so a range one column short
    // would lose a digit: easting 999999999 takes all of 47-55 and would shrink to 99999999. The
    // ten digits of the northing do not fit in 32 bits. Zeros are paired with blanks to keep the
    // two apart.
    const field_case cases[] = {
        {27, "-999", static_ms, -999},
        {27, "9999", static_ms, 9999},
        {27, "   0", static_ms, 0},
        {27, "    ", static_ms, std::nullopt},
        {39, "99", uphole, 99},
        {39, " 0", uphole, 0},
        {31, "99.9", depth, 99.9},
        {35, "-999", datum, -999},
        {41, "9999.9", water, 9999.9},
        {41, "     0", water, 0},
        {47, "999999999", easting, 999999999},
        {56, "9999999999", northing, 9999999999.0},
        {56, "-999999.99", northing, -999999.99},
        {66, "-999.9", elevation, -999.9},
        {66, "      ", elevation, std::nullopt},
    };
    for (const field_case& c : cases) {
        std::string card = good;
        card.replace(static_cast<std::size_t>(c.column - 1), std::strlen(c.text), c.text);
        SCOPED_TRACE(card);
        const sps_records r = read_text("H00 SPS format version num.     SPS 2.1;\n" + card + "\n");
        ASSERT_EQ(r.receivers.size(), 1u);
        // Compares optional with optional, so an expected nullopt is met by a blank field and by
        // nothing else, zero included.
        EXPECT_EQ(c.value(r.receivers[0]), c.expected);
    }
}

TEST(sps_reader, a_large_file_read_in_runs_keeps_the_card_order_and_names_its_first_bad_card) {
    captured_messages messages;
    // Enough cards for several runs; every tenth card 1.0-style text that is left out, in the 1.0 file.
    std::vector<w::point> points;
    // The easting equals k and so identifies every card after reading. Kinds repeat as S, R, R,
    // which gives 10000 sources and 20000 receivers, and k / 1000 with k % 1000 makes every
    // station unique.
    for (int k = 0; k < 30000; ++k)
        points.push_back({.kind = k % 3 == 0 ? 'S' : 'R',
                          .line = static_cast<double>(1 + k / 1000),
                          .point = static_cast<double>(k % 1000),
                          .easting = 1.0 * k,
                          .northing = 2});
    const std::string text = w::sps_file(w::revision::rev_2_1, points, {});
    const sps_records r = read_text(text);
    ASSERT_EQ(r.receivers.size(), 20000u);
    ASSERT_EQ(r.sources.size(), 10000u);
    for (std::size_t k = 0; k < r.receivers.size(); ++k) {
        // Inverts the S, R, R pattern with integer division: receivers 0, 1, 2, 3 are cards 1, 2,
        // 4, 5. For k = 3 this is 3 / 2 * 3 + 1 + 1 = 5.
        const double card = static_cast<double>(k / 2 * 3 + 1 + k % 2);  // the k-th R card
        ASSERT_EQ(r.receivers[k].easting, card) << k;
        ASSERT_EQ(r.receivers[k].origin.line, static_cast<int>(card) + 2);  // after the H00 card
    }
    std::string named = w::sps_file(w::revision::rev_1_0, points, {});
    for (std::size_t at = 0, k = 0; (at = named.find("\r\n", at)) != std::string::npos; at += 2, ++k)
        if (k % 10 == 5) named.replace(at - 79 + 1, 4, "ABCD");  // the line name of card k
    const sps_records n = read_text(named);
    // Of k = 5, 15, up to 29995 there are 3000 cards, and 30000 - 3000 leaves 27000. In a 1.0 file
    // such a name is no error: the card is left out and counted in names_not_numbers.
    EXPECT_EQ(n.receivers.size() + n.sources.size(), 27000u);
    EXPECT_EQ(n.files[0].names_not_numbers, 3000);
    for (std::size_t k = 1; k < n.receivers.size(); ++k)
        ASSERT_LT(n.receivers[k - 1].origin.line, n.receivers[k].origin.line);

    // Two bad cards far apart: the first is named, whichever run reads it.
    std::string bad = text;
    // A line is 80 columns and CRLF, 82 bytes, so line n ends with a CRLF at 82n - 2; the search
    // starts 8 bytes before that. Offset 50 from the card's start is column 51, inside the easting
    // at 47-55. The replaced byte keeps the length, so the second position is still right.
    for (const int line : {25000, 12000}) {
        const std::size_t at = bad.find("\r\n", static_cast<std::size_t>(line) * 82 - 10);  // its end
        bad[at - 80 + 50] = 'x';                                                            // in its easting
    }
    EXPECT_NE(refusal_of(bad).find("sps=set.sps line 12000 columns 47-55:"), std::string::npos)
        << refusal_of(bad);
    // A card longer than 80 columns far on, in a late run, is named before any bad field, by its number.
    const std::size_t end_of_25001 = bad.find("\r\n", std::size_t{25001} * 82 - 10);
    bad.insert(end_of_25001, "0123");
    EXPECT_NE(refusal_of(bad).find("sps=set.sps line 25001: 84 columns, more than the 80"), std::string::npos)
        << refusal_of(bad);
}

TEST(sps_tables, keep_identical_repeats_refuse_differing_ones_and_match_indexes) {
    captured_messages messages;
    // The three stations differ in one part each: moved shares line and point but has index 2,
    // other has the next point. Their eastings tell which one a lookup found. The fourth card
    // repeats the first exactly and must not add a point.
    const w::point a{.line = 5, .point = 100, .index = 1, .easting = 1, .northing = 2};
    w::point moved = a;
    moved.index = 2;
    moved.easting = 7;
    w::point other = a;
    other.point = 101;
    const std::string text = w::sps_file(w::revision::rev_2_1, {a, moved, other, a}, {});
    const sps_tables t = make_sps_tables(read_text(text));
    EXPECT_EQ(t.receivers.points.size(), 3u);
    struct lookup {
        double point;
        std::optional<int> index;
        std::optional<double> easting;  // of the point found; none: no match
    };
    // An index that does not match is forgiven only where the station has a single point. A point
    // number 0.004 off still matches, but 0.01 off does not, as that is one step of the two
    // decimals on a 2.1 card and so may name another point.
    const lookup cases[] = {
        {100, 1, 1},
        {100, 2, 7},
        {100, 9, std::nullopt},  // two indexes there: neither is taken
        {101, 9, 1},             // the only point of 5/101
        {101, std::nullopt, 1},
        {100.004, 1, 1},
        {100.01, 1, std::nullopt},
        {102, 1, std::nullopt},
    };
    for (const lookup& c : cases) {
        SCOPED_TRACE(c.point);
        // Gives a position in t.receivers.points, not a point, so it has to be used with the same
        // tables.
        const std::optional<std::size_t> k = find_point(t.receivers, 5, c.point, c.index);
        EXPECT_EQ(k.has_value(), c.easting.has_value());
        if (k && c.easting) {
            EXPECT_EQ(t.receivers.points[*k].easting, c.easting);
        }
    }
    w::point differing = a;
    differing.elevation = 3;
    try {
        make_sps_tables(read_text(w::sps_file(w::revision::rev_2_1, {a, differing}, {})));
        ADD_FAILURE() << "a differing repeat was taken";
    } catch (const refused& r) {
        EXPECT_STREQ(r.what(),
                     "sps=set.sps line 3: R 5.00/100.00 index 1 differs from the same station at "
                     "sps=set.sps line 2");
    }
}

// Checks that a channel's receiver point is found by spreading the run evenly between its two
// ends, whatever the direction or step.
TEST(sps_tables, expand_channel_runs_onto_receiver_points) {
    captured_messages messages;
    // The step is the difference of the receiver points over the number of channel steps. For
    // record 8 that is (19743 - 18875) / 434 = 2; for channels 481 to 489 by 4 it is 1 / 2; for
    // the node, 0.
    const std::vector<w::relation> runs = {
        {.field_record = 7,
         .from_channel = 1,
         .to_channel = 240,
         .receiver_line = 1200,
         .from_receiver = 2001,
         .to_receiver = 2240},
        {.field_record = 7,
         .from_channel = 241,
         .to_channel = 480,
         .receiver_line = 1210,
         .from_receiver = 2240,
         .to_receiver = 2001},  // descending points
        {.field_record = 7,
         .from_channel = 481,
         .to_channel = 489,
         .channel_increment = 4,
         .receiver_line = 5,
         .from_receiver = 10,
         .to_receiver = 11},  // channels 481, 485, 489 at 10, 10.5, 11
        {.field_record = 7,
         .from_channel = 500,
         .to_channel = 502,
         .receiver_line = 6,
         .from_receiver = 33,
         .to_receiver = 33,
         .receiver_index = 4},  // a multi-channel node: all at one station
        {.field_record = 8,
         .from_channel = 1,
         .to_channel = 435,
         .receiver_line = 1,
         .from_receiver = 18875,
         .to_receiver = 19743},  // step 2
    };
    const sps_tables t = make_sps_tables(read_text(w::sps_file(w::revision::rev_2_1, {}, runs)));
    struct expansion {
        std::int64_t record;
        int channel;
        std::optional<double> line, point;
        int index = 1;
    };
    // Channel 300 is 59 steps into the descending run, 2240 - 59 = 2181. Channel 482 lies inside
    // the run of 481 to 489 but not on its increment of 4, and 490 lies between two runs, so
    // neither has a station.
    const expansion cases[] = {
        {7, 1, 1200, 2001},   {7, 240, 1200, 2240},
        {7, 100, 1200, 2100}, {7, 241, 1210, 2240},
        {7, 480, 1210, 2001}, {7, 300, 1210, 2181},
        {7, 485, 5, 10.5},    {7, 482, std::nullopt, std::nullopt},
        {7, 501, 6, 33, 4},   {7, 490, std::nullopt, std::nullopt},
        {8, 2, 1, 18877},     {8, 435, 1, 19743},
    };
    for (const expansion& c : cases) {
        SCOPED_TRACE(std::to_string(c.record) + "/" + std::to_string(c.channel));
        // The lookup goes first by field record, then by channel, which is why channel 1 can stand
        // in both records. at() throws for a record without relations and so fails the test.
        const std::optional<relation_station> s = channel_station(t, t.by_record.at(c.record), c.channel);
        ASSERT_EQ(s.has_value(), c.line.has_value());
        if (!s) continue;
        EXPECT_EQ(s->line, *c.line);
        // The point is computed from the run's ends, so a few units of rounding are allowed; the
        // line is copied from the card and compared exactly.
        EXPECT_DOUBLE_EQ(s->point, *c.point);
        EXPECT_EQ(s->index, c.index);
    }
}

// A node's trace of the given station and recorder position, as the SEG-D headers give it.
trace_attributes recorder_trace(double line, double point, std::optional<double> x, std::optional<double> y) {
    trace_attributes a;
    a.receiver_line = line;
    a.receiver_point = point;
    a.receiver_index = 1;
    a.receiver_x = x;
    a.receiver_y = y;
    // A value that stands out on purpose: it must come back as the receiver's water depth when the
    // R card leaves that field blank, and vanish when the card gives one.
    a.receiver_depth = 812.5;
    a.position_decimals = 1;
    return a;
}

TEST(geometry_merge, fills_positions_offset_and_midpoint_by_independent_arithmetic) {
    captured_messages messages;
    // The source lies 15 east and 20 north of the first receiver and the same distance short of
    // the second, so the offsets on its line are 25 by the 3-4-5 triangle. Its point number 105
    // lies between 100 and 110, which gives the two signs.
    const std::vector<w::point> points = {
        {.kind = 'R',
         .line = 10,
         .point = 100,
         .static_ms = 4,
         .datum = 250,
         .easting = 500000.0,
         .northing = 6000000.0,
         .elevation = 40.5},
        {.kind = 'R',
         .line = 10,
         .point = 110,
         .water_depth = 20.5,
         .easting = 500030.0,
         .northing = 6000040.0,
         .elevation = 41},
        {.kind = 'R', .line = 11, .point = 100, .easting = 500000.0, .northing = 6000100.0},
        {.kind = 'S',
         .line = 10,
         .point = 105,
         .static_ms = -3,
         .depth = 12.5,
         .datum = 250,
         .uphole_ms = 9,
         .easting = 500015.0,
         .northing = 6000020.0,
         .elevation = 42.5},
    };
    // The number after the tables is the distance in metres beyond which a recorder position is
    // reported as being off its SPS station.
    const sps_geometry g{make_sps_tables(read_text(w::sps_file(w::revision::rev_2_1, points, {}))), 10};
    geometry_merge merge = start_geometry_merge(g);
    struct trace_case {
        double line, point;
        double offset;  // by hand: the distance, and its sign
        double cdp_x, cdp_y;
    };
    // The midpoint is the plain mean of source and receiver: for the first trace (500000 + 500015)
    // / 2 = 500007.5 and (6000000 + 6000020) / 2 = 6000010.
    const trace_case cases[] = {
        {10, 100, -25, 500007.5, 6000010},  // 15, 20: 25 m, below the source point on its line
        {10, 110, 25, 500022.5, 6000030},   // 15, 20 the other way: above it
        {11, 100, std::hypot(15.0, 80.0), 500007.5, 6000060},  // another line: positive
    };
    for (const trace_case& c : cases) {
        SCOPED_TRACE(c.point);
        trace_attributes a = recorder_trace(c.line, c.point, std::nullopt, std::nullopt);
        a.source_line = 10;
        a.source_point = 105;
        a.source_index = 1;
        // The last two numbers are the field record and the channel. The call changes the trace in
        // place and adds it to the counts in merge, so every trace merged from here on shows in
        // the report checked at the end.
        merge_trace_geometry(merge, 1, 1, 1, a);
        EXPECT_EQ(a.geometry, geometry_source::sps);
        EXPECT_DOUBLE_EQ(*a.offset, c.offset);
        EXPECT_DOUBLE_EQ(*a.cdp_x, c.cdp_x);
        EXPECT_DOUBLE_EQ(*a.cdp_y, c.cdp_y);
        EXPECT_EQ(a.source_static, -3);
        EXPECT_EQ(a.source_depth, 12.5);
        EXPECT_EQ(a.uphole_time, 9);
        EXPECT_EQ(a.source_elevation, 42.5);
        EXPECT_EQ(a.position_decimals, 2);
        EXPECT_EQ(a.height_decimals, 1);
    }
    // A blank water depth keeps the recorder's; a given one replaces it.
    trace_attributes blank = recorder_trace(10, 100, std::nullopt, std::nullopt);
    merge_trace_geometry(merge, 1, 1, 2, blank);
    EXPECT_EQ(blank.receiver_water_depth, 812.5);
    EXPECT_EQ(blank.receiver_static, 4);
    EXPECT_EQ(blank.receiver_datum, 250);
    trace_attributes given = recorder_trace(10, 110, std::nullopt, std::nullopt);
    merge_trace_geometry(merge, 1, 1, 3, given);
    EXPECT_EQ(given.receiver_water_depth, 20.5);

    // A trace that matches nothing keeps the recorder's values, without offset or midpoint.
    trace_attributes lost = recorder_trace(99, 1, 1.5, 2.5);
    merge_trace_geometry(merge, 2, 2, 1, lost);
    EXPECT_EQ(lost.geometry, geometry_source::recorder);
    EXPECT_EQ(lost.receiver_x, 1.5);
    EXPECT_FALSE(lost.offset || lost.cdp_x);
    trace_attributes nothing = recorder_trace(99, 1, std::nullopt, std::nullopt);
    merge_trace_geometry(merge, 2, 2, 2, nothing);
    EXPECT_EQ(nothing.geometry, geometry_source::none);
    // An auxiliary trace is not merged.
    trace_attributes aux = recorder_trace(10, 100, std::nullopt, std::nullopt);
    // Channel 0 is what marks the trace as auxiliary. Its station 10/100 has an R card, so a
    // missing check would fill receiver_x; nor may the trace be counted, as the report must speak
    // of 7 traces and not 8.
    merge_trace_geometry(merge, 2, 2, 0, aux);
    EXPECT_EQ(aux.geometry, geometry_source::none);
    EXPECT_FALSE(aux.receiver_x);

    report_geometry(merge, true);
    const std::string text = messages.all();
    EXPECT_NE(text.find("sps: 2 of 7 traces matched no receiver station (first: field record 2 channel 1 (R "
                        "99/1 index 1), field record 2 channel 2 (R 99/1 index 1))"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("sps: 1 of 2 records matched no source point (first: field record 2)"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("receiver stations never used"), std::string::npos) << text;
    // The seven are the three of the table, blank, given, lost and nothing. The first five found
    // an SPS receiver, lost kept the recorder's position, and nothing had neither. Only record 1
    // had a source, hence 1 of 2.
    EXPECT_NE(
        text.find("sps: 7 traces: 5 with an SPS receiver, 1 with the recorder's position only, 1 with "
                  "neither; 1 of 2 records with an SPS source; 3 of 3 receiver stations and 1 of 1 source "
                  "points used"),
        std::string::npos)
        << text;
}

TEST(geometry_merge, relations_name_the_station_and_source_and_feet_stay_feet) {
    captured_messages messages;
    // The unit's factor to metres comes from these header cards. It serves to compare with
    // recorder positions, which are in metres; the coordinates themselves are left in feet.
    const std::vector<std::string> feet = {"H20 Description of grid units   American Feet",
                                           "H201Factor to metre             0.30480061"};
    const std::vector<w::point> points = {
        {.kind = 'R', .line = 3, .point = 40, .easting = 1000.0, .northing = 2000.0, .elevation = 100},
        {.kind = 'S', .line = 3, .point = 50, .index = 2, .easting = 1300.0, .northing = 2400.0},
        {.kind = 'S', .line = 4, .point = 1, .easting = 1.0, .northing = 1.0},
    };
    // Both runs belong to record 77 but name different sources, 3/50 and 4/1. The first one has to
    // win for the record, and the other is then a source point that no trace uses.
    const std::vector<w::relation> runs = {
        {.field_record = 77,
         .source_line = 3,
         .source_point = 50,
         .source_index = 2,
         .from_channel = 1,
         .to_channel = 2,
         .receiver_line = 3,
         .from_receiver = 40,
         .to_receiver = 41},
        {.field_record = 77,
         .source_line = 4,
         .source_point = 1,
         .from_channel = 3,
         .to_channel = 3,
         .receiver_line = 3,
         .from_receiver = 40,
         .to_receiver = 40},
    };
    const sps_geometry g{make_sps_tables(read_text(w::sps_file(w::revision::rev_2_1, points, runs, feet))),
                         10};
    EXPECT_DOUBLE_EQ(g.tables.metres_per_unit, 0.30480061);
    geometry_merge merge = start_geometry_merge(g);
    // The trace's own station (and its recorder position, 2 m off once in feet) give way to the X station.
    trace_attributes a = recorder_trace(8, 8, 1000 * 0.30480061 + 2, 2000 * 0.30480061);
    a.receiver_depth = std::nullopt;
    merge_trace_geometry(merge, 1, 77, 1, a);
    EXPECT_EQ(a.receiver_line, 3);
    EXPECT_EQ(a.receiver_point, 40);
    EXPECT_EQ(a.source_line, 3);  // the record had none
    EXPECT_EQ(a.source_point, 50);
    EXPECT_EQ(a.source_index, 2);
    // Stays 1000, the value on the card in feet, not 304.8; the recorder's metres must not remain
    // beside it, or the offset would mix units.
    EXPECT_EQ(a.receiver_x, 1000);
    EXPECT_DOUBLE_EQ(*a.offset, -500);  // 300, 400 feet; 40 below 50
    // A station a relation names without an R card: no receiver.
    trace_attributes b = recorder_trace(8, 8, std::nullopt, std::nullopt);
    merge_trace_geometry(merge, 1, 77, 2, b);
    // The relation's station still replaces the trace's own 8/8, even though no card gives it a
    // position: channel 2 is one step from point 40.
    EXPECT_EQ(b.receiver_point, 41);
    EXPECT_EQ(b.geometry, geometry_source::none);
    report_geometry(merge, false);
    const std::string text = messages.all();
    EXPECT_NE(text.find("sps: 1 records whose X records name several sources took the first (first: field "
                        "record 77)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("sps: 1 of 2 source points never used (first: S 4/1 index 1)"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("more than 10 m"), std::string::npos) << text;  // 2 m off

    // Beyond the tolerance: counted, the farthest named.
    const sps_geometry strict{g.tables, 1};
    geometry_merge strict_merge = start_geometry_merge(strict);
    // Field record 5 has no relations, so the trace is matched by its own station, 3/40.
    trace_attributes c = recorder_trace(3, 40, 1000 * 0.30480061 + 2, 2000 * 0.30480061);
    merge_trace_geometry(strict_merge, 1, 5, 1, c);
    // Drops the earlier messages, so the search below can be met only by the report of this merge.
    messages.warnings.clear();
    report_geometry(strict_merge, false);
    EXPECT_NE(
        messages.all().find("sps: 1 recorder positions more than 1 m from their SPS station; the farthest, R "
                            "3/40 index 1, by 2.0 m"),
        std::string::npos)
        << messages.all();

    // Traces of one station, as a node record's are: each position measured on its own, none carried over.
    geometry_merge node_merge = start_geometry_merge(strict);
    // Only the east coordinate is moved, so each number is the distance itself. Over 1 m are 2.0,
    // 2.0 and 3.0, which makes three; reusing the first distance for the whole station would count
    // five, with 2.0 as the farthest.
    for (const double east_m : {2.0, 2.0, 0.5, 3.0, 0.5}) {
        trace_attributes t = recorder_trace(3, 40, 1000 * 0.30480061 + east_m, 2000 * 0.30480061);
        merge_trace_geometry(node_merge, 1, 5, 1, t);
    }
    messages.warnings.clear();
    report_geometry(node_merge, false);
    EXPECT_NE(
        messages.all().find("sps: 3 recorder positions more than 1 m from their SPS station; the farthest, R "
                            "3/40 index 1, by 3.0 m"),
        std::string::npos)
        << messages.all();
}

}  // namespace
