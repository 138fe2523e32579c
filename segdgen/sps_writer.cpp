// SPS cards by columns.
#include "segdgen/sps_writer.hpp"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace sps_writer {

namespace {

// Builds fixed-column text cards of 80 characters and joins them into a file. A card starts as 80
// blanks; helpers turn numbers into text, and put overwrites the blanks of one field, so an unset
// value leaves its columns blank and the card keeps its length. The revision picks the columns and
// how lines and points are written. sps_file calls the card functions in file order and adds the
// line ends, which the cards themselves lack.
constexpr std::size_t card_columns = 80;

// Text into columns first-last (from 1): right-justified, or left-justified with `left`.
void put(std::string& card, int first, int last, const std::string& text, bool left = false) {
    const auto width = static_cast<std::size_t>(last - first + 1);
    // A wider text would run into the neighbouring field, so it throws before the card is touched.
    if (text.size() > width)
        throw std::invalid_argument("'" + text + "' does not fit columns " + std::to_string(first) + "-" +
                                    std::to_string(last));
    // For columns 2-11 the width is 10, so the 7 characters of 1201.00 go to index 1 + 3 = 4,
    // which is columns 5-11; left-justified they would start at index 1.
    const std::size_t at = static_cast<std::size_t>(first - 1) + (left ? 0 : width - text.size());
    card.replace(at, text.size(), text);
}

__attribute__((format(printf, 1, 2))) std::string formatted(const char* format, ...) {
    // Longer text is cut to 63 characters. The fields filled from here are at most 16 wide, so a
    // huge number, cut or not, is still refused by put instead of losing digits on the card.
    char text[64];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// A field given only when set.
void put_optional(std::string& card, int first, int last, const std::optional<std::string>& text) {
    if (text) put(card, first, last, *text);
}
std::optional<std::string> text_of(const std::optional<int>& v) {
    return v ? std::optional(formatted("%d", *v)) : std::nullopt;
}
std::optional<std::string> text_of(const std::optional<double>& v, int decimals) {
    return v ? std::optional(formatted("%.*f", decimals, *v)) : std::nullopt;
}

// A line or point: F10.2 in 2.1, a name in 1.0.
std::string number_text(double v, revision r) {
    // %.10g drops trailing zeros: 1201 stays 1201, where 2.1 writes 1201.00. From 10000000000 on
    // it changes to an exponent.
    return r == revision::rev_2_1 ? formatted("%.2f", v) : formatted("%.10g", v);
}

}  // namespace

std::string version_card(revision r) {
    std::string card(card_columns, ' ');
    put(card, 1, 32, "H00 SPS format version num.", true);
    put(card, 33, 80, r == revision::rev_2_1 ? "SPS 2.1;" : "SPS001,01.10.90;", true);
    return card;
}

std::string point_card(const point& p, revision r) {
    std::string card(card_columns, ' ');
    card[0] = p.kind;
    const bool v2 = r == revision::rev_2_1;
    // Columns of line, point, index, code, static, depth, datum, uphole and water depth: 1.0's shifted by
    // two from the index on, its names wider.
    const int shift = v2 ? 0 : 2;
    if (v2) {
        put(card, 2, 11, number_text(p.line, r));
        put(card, 12, 21, number_text(p.point, r));
    } else {
        put(card, 2, 17, number_text(p.line, r), true);
        put(card, 18, 25, number_text(p.point, r));
    }
    put_optional(card, 24 + shift, 24 + shift, text_of(p.index));
    put(card, 25 + shift, 26 + shift, p.code, true);
    put_optional(card, 27 + shift, 30 + shift, text_of(p.static_ms));
    put_optional(card, 31 + shift, 34 + shift, text_of(p.depth, 1));
    put_optional(card, 35 + shift, 38 + shift, text_of(p.datum, 0));
    put_optional(card, 39 + shift, 40 + shift, text_of(p.uphole_ms));
    // Only the start moves: 1.0 has four columns here and 2.1 has six, so 1000.5 fits in 2.1 and
    // throws in 1.0. From column 47 on both revisions share one layout.
    put_optional(card, v2 ? 41 : 43, 46, text_of(p.water_depth, 1));
    put_optional(card, 47, 55, text_of(p.easting, 1));
    put_optional(card, 56, 65, text_of(p.northing, 1));
    put_optional(card, 66, 71, text_of(p.elevation, 1));
    put(card, 72, 74, formatted("%d", p.day));
    // Zeros fill the front, so 93000 becomes 093000; the day before it is padded with blanks.
    put(card, 75, 80, formatted("%06d", p.time));
    return card;
}

std::string relation_card(const relation& x, revision r) {
    std::string card(card_columns, ' ');
    card[0] = 'X';
    put(card, 2, 7, "T0001", true);
    if (r == revision::rev_2_1) {
        // The cast makes the argument match %lld also where std::int64_t is a long.
        put(card, 8, 15, formatted("%lld", static_cast<long long>(x.field_record)));
        put(card, 16, 17, "11");
        put(card, 18, 27, number_text(x.source_line, r));
        put(card, 28, 37, number_text(x.source_point, r));
        put(card, 38, 38, formatted("%d", x.source_index));
        put(card, 39, 43, formatted("%d", x.from_channel));
        put(card, 44, 48, formatted("%d", x.to_channel));
        // One column holds one digit: an increment of 10 or -1 throws.
        put(card, 49, 49, formatted("%d", x.channel_increment));
        put(card, 50, 59, number_text(x.receiver_line, r));
        put(card, 60, 69, number_text(x.from_receiver, r));
        put(card, 70, 79, number_text(x.to_receiver, r));
    } else {
        // Four columns against eight in 2.1, so field record 10000 throws here.
        put(card, 8, 11, formatted("%lld", static_cast<long long>(x.field_record)));
        put(card, 12, 13, "11");
        put(card, 14, 29, number_text(x.source_line, r), true);
        put(card, 30, 37, number_text(x.source_point, r));
        put(card, 38, 38, formatted("%d", x.source_index));
        put(card, 39, 42, formatted("%d", x.from_channel));
        put(card, 43, 46, formatted("%d", x.to_channel));
        put(card, 47, 47, formatted("%d", x.channel_increment));
        put(card, 48, 63, number_text(x.receiver_line, r), true);
        put(card, 64, 71, number_text(x.from_receiver, r));
        put(card, 72, 79, number_text(x.to_receiver, r));
    }
    put(card, 80, 80, formatted("%d", x.receiver_index));
    return card;
}

std::string sps_file(revision r, const std::vector<point>& points, const std::vector<relation>& relations,
                     const std::vector<std::string>& headers, bool version) {
    std::string text;
    if (version) text += version_card(r) + "\r\n";
    // Headers are neither padded nor measured: the caller supplies whole cards without line ends.
    for (const std::string& h : headers) text += h + "\r\n";
    // Points keep the order given, whatever their kind. A value that does not fit throws out of
    // the whole call, so no partial file is returned.
    for (const point& p : points) text += point_card(p, r) + "\r\n";
    for (const relation& x : relations) text += relation_card(x, r) + "\r\n";
    return text;
}

}  // namespace sps_writer
