// SPS cards read by their columns. Column numbers count from 1, ranges are inclusive, as the format
// numbers them.
#include "geometry/sps_reader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "par/par.hpp"

namespace {

constexpr std::size_t card_columns = 80;
constexpr double international_foot = 0.3048;
constexpr double us_survey_foot = 1200.0 / 3937.0;

// The columns of one field, its name for messages, and whether it takes decimals.
struct column_range {
    int first, last;
    const char* name;
};

// The point card of each revision: 1.0 first, then 2.1.
struct point_layout {
    column_range line, point, index, code, static_ms, depth, datum, uphole, water;
};
constexpr point_layout point_1_0{
    {2, 17, "line name"},      {18, 25, "point number"},      {26, 26, "point index"},
    {27, 28, "point code"},    {29, 32, "static correction"}, {33, 36, "point depth"},
    {37, 40, "seismic datum"}, {41, 42, "uphole time"},       {43, 46, "water depth"}};
constexpr point_layout point_2_1{
    {2, 11, "line name"},      {12, 21, "point number"},      {24, 24, "point index"},
    {25, 26, "point code"},    {27, 30, "static correction"}, {31, 34, "point depth"},
    {35, 38, "seismic datum"}, {39, 40, "uphole time"},       {41, 46, "water depth"}};
// The same in both revisions.
constexpr column_range easting{47, 55, "map grid easting"}, northing{56, 65, "map grid northing"},
    elevation{66, 71, "elevation"}, day_of_year{72, 74, "day of year"}, time_of_day{75, 80, "time"};

struct relation_layout {
    column_range field_record, record_increment, source_line, source_point, source_index, from_channel,
        to_channel, channel_increment, receiver_line, from_receiver, to_receiver, receiver_index;
};
constexpr relation_layout relation_1_0{{8, 11, "field record number"}, {12, 12, "field record increment"},
                                       {14, 29, "source line"},        {30, 37, "source point"},
                                       {38, 38, "source point index"}, {39, 42, "from channel"},
                                       {43, 46, "to channel"},         {47, 47, "channel increment"},
                                       {48, 63, "receiver line"},      {64, 71, "from receiver"},
                                       {72, 79, "to receiver"},        {80, 80, "receiver index"}};
constexpr relation_layout relation_2_1{{8, 15, "field record number"}, {16, 16, "field record increment"},
                                       {18, 27, "source line"},        {28, 37, "source point"},
                                       {38, 38, "source point index"}, {39, 43, "from channel"},
                                       {44, 48, "to channel"},         {49, 49, "channel increment"},
                                       {50, 59, "receiver line"},      {60, 69, "from receiver"},
                                       {70, 79, "to receiver"},        {80, 80, "receiver index"}};

// A card refused: its message. Thrown within the reading of a file's cards, which may run on several
// threads, and reported through err by the caller's thread, the first card's by line.
struct refused_card {
    int line;
    std::string message;
};

[[noreturn]] __attribute__((format(printf, 2, 3))) void refuse_card(int line, const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    throw refused_card{line, text};
}

// One card, padded with blanks to 80 columns.
struct card {
    const std::string& path;
    int line;
    char text[card_columns];

    std::string_view columns(const column_range& c) const {
        return {text + c.first - 1, static_cast<std::size_t>(c.last - c.first + 1)};
    }
    [[noreturn]] void refuse(const column_range& c, const char* why, std::string_view value) const {
        refuse_card(line, "sps=%s line %d columns %d-%d: %s '%.*s' %s", path.c_str(), line, c.first, c.last,
                    c.name, static_cast<int>(value.size()), value.data(), why);
    }
    [[noreturn]] void refuse_blank(const column_range& c) const {
        refuse_card(line, "sps=%s line %d columns %d-%d: %s is blank", path.c_str(), line, c.first, c.last,
                    c.name);
    }
};

std::string_view trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

bool contains_ignoring_case(std::string_view text, std::string_view word) {
    for (std::size_t k = 0; k + word.size() <= text.size(); ++k)
        if (equal_ignoring_case(text.substr(k, word.size()), word)) return true;
    return false;
}

// Text that writers put for "undefined" in a numeric field: dashes, or N/A.
bool is_missing_text(std::string_view s) {
    return s.find_first_not_of('-') == std::string_view::npos || equal_ignoring_case(s, "N/A") ||
           equal_ignoring_case(s, "NA");
}

// What the columns of a field hold, read in one pass: blanks only, a number, or other text (which the
// callers name in a refusal or take as undefined).
enum class field_text { blank, number, other };

// Blanks around an optional sign and digits, with `decimals` at most one point among them (at least one
// digit), are a number: its value in `value`. Up to 15 digits are exact in a double, and the one division by
// a power of ten rounds correctly, as a full conversion would: that is the fast path of every field.
[[gnu::always_inline]] inline field_text read_number(std::string_view s, bool decimals, double& value) {
    constexpr double powers[] = {1,   1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    constexpr int exact_digits = 15;
    const std::size_t size = s.size();
    std::size_t k = 0;
    while (k < size && s[k] == ' ') ++k;
    if (k == size) return field_text::blank;
    const bool negative = s[k] == '-';
    if (negative || s[k] == '+') ++k;
    const std::size_t first = k;
    std::uint64_t digits = 0;
    int count = 0, fraction = -1;
    for (; k < size; ++k) {
        const char c = s[k];
        if (c >= '0' && c <= '9') {
            digits = digits * 10 + static_cast<unsigned>(c - '0');
            ++count;
            if (fraction >= 0) ++fraction;
        } else if (c == '.' && decimals && fraction < 0) {
            fraction = 0;
        } else {
            break;
        }
    }
    const std::size_t end = k;
    while (k < size && s[k] == ' ') ++k;
    if (k != size || count == 0) return field_text::other;
    if (count > exact_digits) {
        std::from_chars(s.data() + first, s.data() + end, value);
    } else {
        value = static_cast<double>(digits) / powers[std::max(fraction, 0)];
    }
    if (negative) value = -value;
    return field_text::number;
}

// The number that `s` is, or none for any other text.
std::optional<double> number_in(std::string_view s, bool decimals) {
    double value = 0;
    if (read_number(s, decimals, value) == field_text::number) return value;
    return std::nullopt;
}

// A numeric field: unset when blank or undefined text; without a decimal point the digits are the value.
std::optional<double> real_field(const card& c, const column_range& range) {
    double v = 0;
    const field_text text = read_number(c.columns(range), true, v);
    if (text == field_text::number) return v;
    if (text == field_text::other) {
        const std::string_view s = trimmed(c.columns(range));
        if (!is_missing_text(s)) c.refuse(range, "is not a number", s);
    }
    return std::nullopt;
}

std::optional<std::int64_t> integer_field(const card& c, const column_range& range) {
    double v = 0;
    const field_text text = read_number(c.columns(range), false, v);
    if (text == field_text::number) return static_cast<std::int64_t>(v);
    if (text == field_text::other) {
        const std::string_view s = trimmed(c.columns(range));
        if (!is_missing_text(s)) c.refuse(range, "is not a whole number", s);
    }
    return std::nullopt;
}

std::optional<int> small_integer(const card& c, const column_range& range) {
    const std::optional<std::int64_t> v = integer_field(c, range);
    return v ? std::optional<int>(static_cast<int>(*v)) : std::nullopt;
}

// A field the card must give.
std::int64_t required_integer(const card& c, const column_range& range, std::int64_t lowest) {
    const std::optional<std::int64_t> v = integer_field(c, range);
    if (!v) c.refuse_blank(range);
    if (*v < lowest)
        c.refuse(range, lowest == 1 ? "is less than 1" : "is negative", trimmed(c.columns(range)));
    return *v;
}

// An I1 index or increment: blank is 1.
int digit_field(const card& c, const column_range& range, int lowest) {
    const std::string_view s = c.columns(range);
    if (s[0] == ' ') return 1;
    if (s[0] < '0' + lowest || s[0] > '9') c.refuse(range, lowest == 1 ? "is not 1-9" : "is not 0-9", s);
    return s[0] - '0';
}

// A 1.0 name (line or point) as a number: unset when it is text (then the card cannot be matched).
std::optional<double> name_number(const card& c, const column_range& range, bool text_names) {
    double v = 0;
    const field_text text = read_number(c.columns(range), true, v);
    if (text == field_text::number) return v;
    if (text == field_text::blank) c.refuse_blank(range);
    if (!text_names) c.refuse(range, "is not a number", trimmed(c.columns(range)));
    return std::nullopt;
}

void check_time_fields(const card& c) {
    if (const std::optional<int> day = small_integer(c, day_of_year); day && (*day < 0 || *day > 999))
        c.refuse(day_of_year, "is not 0-999", c.columns(day_of_year));
    if (const std::optional<std::int64_t> t = integer_field(c, time_of_day);
        t && (*t < 0 || *t / 10000 > 23 || *t / 100 % 100 > 59 || *t % 100 > 59))
        c.refuse(time_of_day, "is not a time hhmmss", trimmed(c.columns(time_of_day)));
}

// A point card; false for a 1.0 card whose names are text.
bool read_point(const card& c, sps_revision revision, sps_point& p) {
    const point_layout& l = revision == sps_revision::rev_1_0 ? point_1_0 : point_2_1;
    const bool text_names = revision == sps_revision::rev_1_0;
    const std::optional<double> line = name_number(c, l.line, text_names);
    const std::optional<double> point = name_number(c, l.point, text_names);
    p.index = digit_field(c, l.index, 0);
    const std::string_view code = c.columns(l.code);
    p.code = {code[0], code[1], '\0'};
    p.static_ms = small_integer(c, l.static_ms);
    p.depth = real_field(c, l.depth);
    p.datum = real_field(c, l.datum);
    p.uphole_ms = small_integer(c, l.uphole);
    p.water_depth = real_field(c, l.water);
    p.easting = real_field(c, easting);
    p.northing = real_field(c, northing);
    p.elevation = real_field(c, elevation);
    check_time_fields(c);
    if (!line || !point) return false;
    p.line = *line;
    p.point = *point;
    return true;
}

bool read_relation(const card& c, sps_revision revision, sps_relation& x) {
    const relation_layout& l = revision == sps_revision::rev_1_0 ? relation_1_0 : relation_2_1;
    const bool text_names = revision == sps_revision::rev_1_0;
    x.field_record = required_integer(c, l.field_record, 0);
    digit_field(c, l.record_increment, 0);
    const std::optional<double> source_line = name_number(c, l.source_line, text_names);
    const std::optional<double> source_point = name_number(c, l.source_point, text_names);
    x.source_index = digit_field(c, l.source_index, 0);
    x.from_channel = static_cast<int>(required_integer(c, l.from_channel, 1));
    x.to_channel = static_cast<int>(required_integer(c, l.to_channel, 1));
    x.channel_increment = digit_field(c, l.channel_increment, 1);
    if (std::abs(x.to_channel - x.from_channel) % x.channel_increment != 0)
        c.refuse(l.to_channel, "is not reached from the from channel by the channel increment",
                 trimmed(c.columns(l.to_channel)));
    const std::optional<double> receiver_line = name_number(c, l.receiver_line, text_names);
    const std::optional<double> from = name_number(c, l.from_receiver, text_names);
    const std::optional<double> to = name_number(c, l.to_receiver, text_names);
    x.receiver_index = digit_field(c, l.receiver_index, 0);
    if (x.from_channel == x.to_channel && from && to && *from != *to)
        c.refuse(l.to_receiver, "differs from the from receiver of a single channel",
                 trimmed(c.columns(l.to_receiver)));
    if (!source_line || !source_point || !receiver_line || !from || !to) return false;
    x.source_line = *source_line;
    x.source_point = *source_point;
    x.receiver_line = *receiver_line;
    x.from_receiver = *from;
    x.to_receiver = *to;
    return true;
}

// One line of a text, without its line end and trailing blanks, and its number.
struct text_line {
    int number;
    std::string_view text;
};

// Calls `each` with every line of `text` that is not blank, numbered on from `before` (the lines ahead of
// the text), while it returns true; the number of the last line.
template <typename Each>
int for_each_line(std::string_view text, int before, Each each) {
    int number = before;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        ++number;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (!line.empty() && !each(text_line{number, line})) break;
    }
    return number;
}

void check_card_length(const std::string& path, const text_line& l) {
    if (l.text.size() > card_columns)
        refuse_card(l.number, "sps=%s line %d: %zu columns, more than the 80 of an SPS card", path.c_str(),
                    l.number, l.text.size());
}

card card_of(const std::string& path, const text_line& l) {
    card c{path, l.number, {}};
    check_card_length(path, l);
    std::memset(c.text, ' ', card_columns);
    std::memcpy(c.text, l.text.data(), l.text.size());
    return c;
}

// The revision an H00 card names, if it names one.
std::optional<sps_revision> named_revision(const card& c) {
    const std::string_view data(c.text + 32, card_columns - 32);
    if (data.find("2.1") != std::string_view::npos) return sps_revision::rev_2_1;
    if (contains_ignoring_case(data, "SPS001") || data.find("1.0") != std::string_view::npos)
        return sps_revision::rev_1_0;
    return std::nullopt;
}

// A data card's vote: +1 for the 2.1 columns, -1 for 1.0, 0 when it shows neither.
int revision_vote(std::string_view card_text) {
    // Past its end, a line's columns are blank: its trailing blanks were cut.
    const auto at = [card_text](std::size_t column) {
        return column <= card_text.size() ? card_text[column - 1] : ' ';
    };
    if (at(1) == 'X') return at(35) == '.' ? 1 : 0;
    if (at(9) == '.' && at(19) == '.') return 1;
    if (at(22) != ' ' || at(23) != ' ') return -1;
    return 0;
}

// The grid unit of an H20 card, in metres.
std::optional<double> unit_of(std::string_view text) {
    if (contains_ignoring_case(text, "FEET") || contains_ignoring_case(text, "FOOT") ||
        contains_ignoring_case(text, "FT")) {
        return contains_ignoring_case(text, "AMERICAN") || contains_ignoring_case(text, "US")
                   ? us_survey_foot
                   : international_foot;
    }
    if (contains_ignoring_case(text, "METRE") || contains_ignoring_case(text, "METER")) return 1.0;
    return std::nullopt;
}

std::string_view header_id(const card& c) {
    return trimmed(std::string_view(c.text + 1, 3));
}

void check_printable(const card& c) {
    // All the columns at once first (a loop without an exit, which vectorises), the culprit only after.
    bool printable = true;
    for (const char ch : c.text) printable &= ch >= 0x20 && ch < 0x7F;
    if (printable) return;
    for (std::size_t k = 0; k < card_columns; ++k) {
        const auto ch = static_cast<unsigned char>(c.text[k]);
        if (ch < 0x20 || ch >= 0x7F)
            refuse_card(c.line, "sps=%s line %d column %zu: byte 0x%02X is not a printable character",
                        c.path.c_str(), c.line, k + 1, ch);
    }
}

// What a first reading of a run of lines finds: its lines and its cards of each kind, what its header cards
// say of the revision and the unit (which the data cards are read by), the votes of its data cards, and its
// first header or data card longer than a card (numbered within the run), which ends the reading.
struct run_scan {
    int lines = 0;
    bool cards = false;
    std::size_t receivers = 0, sources = 0, relations = 0;
    std::optional<sps_revision> named;   // by its first H00 that names one
    std::optional<double> unit, factor;  // its first H20 that names one, its last H201 that gives one
    int votes = 0;
    std::optional<text_line> too_long;
};

void scan_run(const std::string& path, std::string_view text, run_scan& scan) {
    scan.lines = for_each_line(text, 0, [&](const text_line& l) {
        scan.cards = true;
        const char kind = l.text[0];
        if (kind != 'H' && kind != 'R' && kind != 'S' && kind != 'X') return true;
        if (l.text.size() > card_columns) {
            scan.too_long = l;
            return false;
        }
        if (kind == 'R') ++scan.receivers;
        if (kind == 'S') ++scan.sources;
        if (kind == 'X') ++scan.relations;
        if (kind != 'H') {
            scan.votes += revision_vote(l.text);
            return true;
        }
        const card c = card_of(path, l);
        const std::string_view id = header_id(c);
        if ((id == "00" || id == "000") && !scan.named) scan.named = named_revision(c);
        if ((id == "20" || id == "200") && !scan.unit) scan.unit = unit_of(std::string_view(c.text + 32, 24));
        if (id == "201") {
            const std::string_view f = trimmed(std::string_view(c.text + 32, 14));
            if (const std::optional<double> v = number_in(f, true); v && *v > 0) scan.factor = v;
        }
        return true;
    });
}

// Where the records of a run of cards go: the slots of the records' vectors that its cards of each kind
// take (counted before, so that every record is stored once, in card order), how many it filled, and the
// first card of it refused.
template <typename List>
struct slots {
    List* records = nullptr;
    std::size_t first = 0, counted = 0, filled = 0;
    void put(const typename List::value_type& record) { (*records)[first + filled++] = record; }
};
struct card_run {
    std::string_view text;  // whole lines
    run_scan scan;
    int before = 0;  // the lines of the file ahead of the run
    slots<sps_point_list> receivers, sources;
    slots<sps_relation_list> relations;
    std::int64_t names_not_numbers = 0;
    std::optional<refused_card> refused;
};

// The revision and unit of a file from the scans of its runs, in line order; a card too long ends the run.
// The runs are numbered on from the lines ahead of them.
void settle_headers(const std::string& path, std::vector<card_run>& runs, sps_file_info& info) {
    std::optional<sps_revision> named;
    std::optional<double> unit, factor;
    int votes = 0, before = 0;
    for (card_run& run : runs) {
        const run_scan& scan = run.scan;
        run.before = before;
        if (scan.too_long) check_card_length(path, {before + scan.too_long->number, scan.too_long->text});
        named = named ? named : scan.named;
        unit = unit ? unit : scan.unit;
        factor = scan.factor ? scan.factor : factor;
        votes += scan.votes;
        before += scan.lines;
    }
    info.revision = named ? *named : votes < 0 ? sps_revision::rev_1_0 : sps_revision::rev_2_1;
    info.revision_guessed = !named;
    info.metres_per_unit = factor ? factor : unit;
}

// The text in `count` runs of whole lines: each the lines that start in its share of the bytes.
std::vector<card_run> runs_of(std::string_view text, std::size_t count) {
    std::vector<card_run> runs(count);
    std::size_t start = 0;
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t end = text.size();
        if (k + 1 < count && start < text.size()) {
            const std::size_t newline = text.find('\n', std::max(start, (k + 1) * text.size() / count));
            end = newline == std::string_view::npos ? text.size() : newline + 1;
        }
        runs[k].text = text.substr(start, end - start);
        start = end;
    }
    return runs;
}

// The slots of the runs for the cards of one kind, after those of the records there before.
template <typename List>
void assign_slots(std::vector<card_run>& runs, slots<List> card_run::*kind, std::size_t run_scan::*counted,
                  List& records) {
    std::size_t first = records.size();
    for (card_run& run : runs) {
        run.*kind = {&records, first, run.scan.*counted, 0};
        first += run.scan.*counted;
    }
    records.resize(first);
}

// The records of the runs closed up where a card was left out (a 1.0 name that is text).
template <typename List>
void close_up(std::vector<card_run>& runs, slots<List> card_run::*kind) {
    if (runs.empty()) return;
    List& records = *(runs.front().*kind).records;
    std::size_t end = (runs.front().*kind).first;
    for (card_run& run : runs) {
        const slots<List>& s = run.*kind;
        if (end != s.first)
            std::move(records.begin() + s.first, records.begin() + s.first + s.filled, records.begin() + end);
        end += s.filled;
    }
    records.resize(end);
}

// Below this many bytes (about 4,096 cards) a file is read on one thread: a thread costs more than it saves.
constexpr std::size_t bytes_per_thread = 4096 * (card_columns + 2);
constexpr std::size_t runs_per_thread = 4;

void read_cards(const std::string& path, int file, sps_revision revision, card_run& run) try {
    for_each_line(run.text, run.before, [&](const text_line& l) {
        const card c = card_of(path, l);
        switch (c.text[0]) {
            case 'H':
            case 'C':
                return true;  // free text
            case 'R':
            case 'S': {
                check_printable(c);
                sps_point p;
                p.origin = {file, c.line};
                if (!read_point(c, revision, p)) {
                    ++run.names_not_numbers;
                } else {
                    (c.text[0] == 'R' ? run.receivers : run.sources).put(p);
                }
                return true;
            }
            case 'X': {
                check_printable(c);
                sps_relation x;
                x.origin = {file, c.line};
                if (!read_relation(c, revision, x)) {
                    ++run.names_not_numbers;
                } else {
                    run.relations.put(x);
                }
                return true;
            }
            case ' ':
                refuse_card(c.line,
                            "sps=%s line %d: column 1 is blank: the card is shifted, or not an SPS card",
                            path.c_str(), c.line);
            default:
                if (std::string_view(c.text, 3) == "EOF") return true;  // the end of a file copied from tape
                if (static_cast<unsigned char>(c.text[0]) < 0x20 ||
                    static_cast<unsigned char>(c.text[0]) >= 0x7F)
                    refuse_card(c.line, "sps=%s line %d column 1: byte 0x%02X is not a record type",
                                path.c_str(), c.line, static_cast<unsigned char>(c.text[0]));
                refuse_card(c.line, "sps=%s line %d column 1: record type '%c' is not H, R, S, X or C",
                            path.c_str(), c.line, c.text[0]);
        }
    });
} catch (const refused_card& refused) {
    run.refused = refused;
}

}  // namespace

const char* sps_revision_name(sps_revision revision) {
    return revision == sps_revision::rev_1_0 ? "1.0" : "2.1";
}

void read_sps_text(std::string_view text, const std::string& path, sps_records& records) {
    sps_file_info info;
    info.path = path;
    const int file = static_cast<int>(records.files.size());
    // The runs read on threads of their own when there are many, in two steps: the lines counted and the
    // header cards read, then (their slots given and the revision known) the cards. There are more runs than
    // threads, each taken by the next thread free, so that a thread started late or held up by another
    // process leaves its share to the others; this thread takes its part too.
    const std::size_t thread_count = std::clamp<std::size_t>(
        text.size() / bytes_per_thread, 1, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<card_run> runs = runs_of(text, thread_count == 1 ? 1 : thread_count * runs_per_thread);
    std::atomic<std::size_t> next_scan = 0, next_read = 0;
    const auto take_runs = [&runs](std::atomic<std::size_t>& next, const auto& read) {
        for (std::size_t k = next++; k < runs.size(); k = next++) read(runs[k]);
    };
    const auto scan = [&](card_run& run) { scan_run(path, run.text, run.scan); };
    const auto read = [&](card_run& run) { read_cards(path, file, info.revision, run); };
    std::optional<refused_card> refused;
    std::exception_ptr failed;
    // Between the steps, on the last thread to end the first: the revision, and the slots of the records.
    const auto give_slots = [&]() noexcept {
        try {
            settle_headers(path, runs, info);
            assign_slots(runs, &card_run::receivers, &run_scan::receivers, records.receivers);
            assign_slots(runs, &card_run::sources, &run_scan::sources, records.sources);
            assign_slots(runs, &card_run::relations, &run_scan::relations, records.relations);
        } catch (const refused_card& card) {
            refused = card;
        } catch (...) {
            failed = std::current_exception();  // rethrown once the threads are done
        }
    };
    std::barrier step(static_cast<std::ptrdiff_t>(thread_count), give_slots);
    const auto work = [&] {
        take_runs(next_scan, scan);
        step.arrive_and_wait();
        if (!refused && !failed) take_runs(next_read, read);
    };
    {
        std::vector<std::jthread> threads;
        for (std::size_t k = 1; k < thread_count; ++k) {
            try {
                threads.emplace_back(work);
            } catch (const std::system_error&) {
                // No more threads to be had: the runs are shared among those there are.
                for (; k < thread_count; ++k) step.arrive_and_drop();
            }
        }
        work();
    }
    if (failed) std::rethrow_exception(failed);
    for (const card_run& run : runs) {
        if (refused) break;
        if (run.refused) refused = run.refused;  // the runs are in line order
        info.names_not_numbers += run.names_not_numbers;
    }
    if (refused) err("%s", refused->message.c_str());
    close_up(runs, &card_run::receivers);
    close_up(runs, &card_run::sources);
    close_up(runs, &card_run::relations);
    const bool cards = std::any_of(runs.begin(), runs.end(), [](const card_run& r) { return r.scan.cards; });
    if (info.revision_guessed && cards)
        warn("sps=%s: no H00 card names the revision; read as SPS %s by the columns of its cards",
             path.c_str(), sps_revision_name(info.revision));
    if (info.names_not_numbers > 0)
        warn("sps=%s: %lld cards with line or point names that are not numbers, which no trace can match",
             path.c_str(), static_cast<long long>(info.names_not_numbers));
    records.files.push_back(std::move(info));
}

sps_records read_sps_files(std::span<const std::string> paths) {
    sps_records records;
    for (const std::string& path : paths) {
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
        if (!f) err("sps=%s: cannot be read: %s", path.c_str(), std::strerror(errno));
        // Read straight into the text, in steps of its size as fstat gives it (a pipe's: none) and on
        // while there is more; the memory is not written before the reading fills it.
        std::vector<char, unwritten_allocator<char>> text;
        std::size_t step = 1 << 16;
        if (struct stat s; fstat(fileno(f.get()), &s) == 0 && s.st_size > 0)
            step = static_cast<std::size_t>(s.st_size) + 1;
        std::size_t size = 0;
        for (;;) {
            text.resize(size + step);
            const std::size_t got = std::fread(text.data() + size, 1, step, f.get());
            size += got;
            if (got < step) break;
        }
        if (std::ferror(f.get())) err("sps=%s: cannot be read: %s", path.c_str(), std::strerror(errno));
        read_sps_text({text.data(), size}, path, records);
    }
    return records;
}
