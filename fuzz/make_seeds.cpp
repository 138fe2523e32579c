// Writes the seed corpus of the fuzz targets: small sound SEG-D shots from the project's writer, in every
// format and header layout, as streams and as tape reads, with the run choices that reach their paths;
// decoder calls for every format; parameter texts; and SPS sets.
//
//   make_seeds fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/input_format.hpp"
#include "segdgen/segd_writer.hpp"
#include "segdgen/segd_writer_rev3.hpp"
#include "segdgen/sps_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace segd_writer;
using fuzz_input::run_choice;
using namespace std::string_literals;

// Each code here becomes one conversion seed, written both as a stream and as tape reads, and two
// decoder calls in write_decode_seeds. A code added to the table therefore reaches three corpora
// without further edits.
constexpr std::uint16_t formats[] = {0x8015, 0x8022, 0x8024, 0x8036, 0x8038, 0x8042, 0x8044, 0x8048, 0x8058};
// The formats of Revision 3 records only.
constexpr std::uint16_t rev3_formats[] = {0x8080, 0x9036, 0x9038, 0x9058, 0x9080};

// Four lower-case digits padded with zeros, so 0x8015 gives "8015". The result becomes part of a
// seed's file name.
std::string hex(std::uint16_t code) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", code);
    return text;
}

// Replaces a file of the same name. The directory must exist already, since ofstream creates none.
// A stream that failed to open stays failed through the write, so the one test below catches that
// as well; nothing in main catches the exception, and the program stops at the first such file.
void write_file(const fs::path& path, const fuzz_input::bytes& content) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The name is also the file name in fuzz_stream and fuzz_block, so it must be unique among the
// seeds written there, or the later one replaces the earlier. A choice left out keeps run_choice's
// defaults: ptmin 1, everything else 0.
struct conversion_seed {
    std::string name;
    std::vector<shot> shots;
    run_choice choice{};
};

// Shots of a few traces of a few samples each, so that every seed stays within a few KB.
shot small_shot(shot_options o) {
    // Replaces any sample count the caller put into the options, so a seed cannot ask for another
    // one through them.
    o.samples = 12;
    return simple_shot(o);
}

// Builds one seed per format with plain headers, then seeds that each turn on one feature or a
// small group of them. Where shot_options has no field for what is wanted, the finished shot is
// edited before it is stored.
std::vector<conversion_seed> conversion_seeds() {
    std::vector<conversion_seed> seeds;
    for (std::uint16_t code : formats) {
        seeds.push_back({"format_" + hex(code), {small_shot({.format_code = code, .traces_per_set = 2})}});
    }
    seeds.push_back({"sn358", {small_shot({.format_code = 0x8036, .headers = header_layout::sn358})}});
    seeds.push_back({"sn358_listing",
                     {small_shot({.format_code = 0x8015, .headers = header_layout::sn358})},
                     {.verbose = 2}});
    seeds.push_back({"escapes", {small_shot({.traces_per_set = 2, .escapes = true})}});
    seeds.push_back({"extensions", {small_shot({.format_code = 0x8024, .extensions = 2})}});
    seeds.push_back({"trailers", {small_shot({.format_code = 0x8038, .trailers = 2})}});
    seeds.push_back({"aux", {small_shot({.aux_traces = 2})}, {.aux = 1}});
    seeds.push_back(
        {"listing", {small_shot({.format_code = 0x8044, .extensions = 1, .trailers = 1})}, {.verbose = 2}});
    seeds.push_back(
        {"two_shots",
         {small_shot({.format_code = 0x8042}), small_shot({.format_code = 0x8042, .file_number = 2})},
         {.verbose = 1, .ptmin = 2}});
    // A sample interval whose counts the end times cannot hold: the first extension carries them.
    seeds.push_back({"count_in_extension", {small_shot({.format_code = 0x8048, .base_scan_interval = 3})}});

    // Two channel sets are asked for because each then gets its own multiplier, which puts two
    // different scales into one record. The choice sets bit 0 of gain.
    shot gain = small_shot({.channel_sets = 2});
    gain.scan_types[0].channel_sets[0].descale_multiplier = {0x0C, 0x00};
    gain.scan_types[0].channel_sets[1].descale_multiplier = {0x80, 0x20};
    seeds.push_back({"gain", {gain}, {.gain = 1, .verbose = 1}});

    // The resize calls fix the number of blocks of each kind and leave their content at its
    // defaults: one further general header, one sample skew block, two extended headers and one
    // external header.
    shot blocks = small_shot({.format_code = 0x8022, .headers = header_layout::block_2});
    blocks.further_general_headers.resize(1);
    blocks.scan_types[0].sample_skew.resize(1);
    blocks.extended_headers.resize(2);
    blocks.external_headers.resize(1);
    seeds.push_back({"every_block", {blocks}, {.verbose = 2}});

    shot subscans = small_shot({});
    subscans.scan_types[0].channel_sets[0].sample_channel_gain = 0x10;
    subscans.scan_types[0].channel_sets[0].end_time = 0;
    seeds.push_back({"subscans", {subscans}});

    shot record_length = small_shot({.format_code = 0x8036, .headers = header_layout::block_2});
    record_length.record_length = 1665;  // all ones: the extended record length of block 2 counts
    record_length.scan_types[0].channel_sets[0].end_time = 0;
    seeds.push_back({"extended_record_length", {record_length}, {.verbose = 1}});

    // Two traces per set guarantee that traces[1] exists. It is moved to channel set 2 after the
    // shot is built, so no descriptor is added to go with it.
    shot missing_descriptor = small_shot({.traces_per_set = 2});
    missing_descriptor.traces[1].channel_set = 2;
    seeds.push_back({"missing_descriptor", {missing_descriptor}});

    // 0x80 is the lowest ns byte that picks a value from the table; anything below it means 0.
    shot ns = small_shot({.format_code = 0x8015});
    seeds.push_back({"ns", {ns}, {.ns = 0x80}});
    return seeds;
}

// Streams that end where a record needs more (inside the header, after a trace), or that hold no record
// (zeros): the damage that a copy cut short or a wrong device gives.
std::vector<std::pair<std::string, fuzz_input::bytes>> damaged_stream_seeds() {
    // A shot with extensions, trailers and several traces, so that every cut below leaves out
    // something the header has announced.
    const shot s = small_shot({.format_code = 0x8036,
                               .traces_per_set = 3,
                               .extensions = 1,
                               .trailers = 1,
                               .headers = header_layout::block_2});
    // The cut points come from the writer's own sizes, not from constants, so they follow a change
    // of layout. They are right as long as shot_stream writes the header record first and
    // traces[0] straight after it; the trace is measured in stream form for the same reason.
    const bytes whole = shot_stream(s);
    const std::size_t header_bytes = header_record(s).size();
    const std::size_t first_trace = trace_bytes(s, s.traces[0], record_form::stream).size();
    std::vector<std::pair<std::string, fuzz_input::bytes>> seeds;
    // SEG-D general header blocks are 32 bytes long, so 40 bytes end 8 bytes into the second
    // block. The stream must be at least that long.
    seeds.emplace_back("cut_in_header", bytes(whole.begin(), whole.begin() + 40));
    seeds.emplace_back("header_only", bytes(whole.begin(), whole.begin() + header_bytes));
    seeds.emplace_back("cut_after_a_trace", bytes(whole.begin(), whole.begin() + header_bytes + first_trace));
    // Parentheses choose the constructor that takes a count and a value: 4096 bytes of 0. With the
    // choice appended later the file has 4102 bytes.
    seeds.emplace_back("zeros", bytes(4096, 0));
    return seeds;
}

// Revision 3 records, as streams and as tapes of small blocks (traces running over block boundaries).
struct rev3_seed {
    // All records of a seed go in this order into one stream and one tape. The name follows the
    // same rule of uniqueness as in conversion_seed, since both kinds share the two directories;
    // the rev3_ prefix keeps them apart.
    std::string name;
    std::vector<rev3::record> records;
    run_choice choice{};
};

rev3::record small_record(rev3::record_options o) {
    o.samples = 12;
    return rev3::simple_record(o);
}

std::vector<rev3_seed> rev3_seeds() {
    std::vector<rev3_seed> seeds;
    for (std::uint16_t code : rev3_formats)
        seeds.push_back(
            {"rev3_format_" + hex(code), {small_record({.format_code = code, .revision = {3, 1}})}});
    // small_record replaces only samples, so the auxiliary trace keeps its 5 samples beside the 12
    // of the others. Bit 0 of aux is set for this seed.
    seeds.push_back({"rev3_mixed_sets",
                     {small_record({.format_code = 0x8036,
                                    .channel_sets = 2,
                                    .traces_per_set = 2,
                                    .aux_traces = 1,
                                    .aux_samples = 5,
                                    .aux_interval = 250})},
                     {.aux = 1}});
    // Both numbers below exceed 9999, the most that a four-digit BCD field can hold, so the plain
    // header fields cannot carry them.
    rev3::record escapes = small_record({.traces_per_set = 2});
    escapes.escapes = true;
    escapes.file_number = 123456;
    escapes.traces[1].trace_number = 20000;
    escapes.scan_types[0].sample_skew.resize(1);
    escapes.extended_headers.resize(1);
    escapes.external_headers.resize(1);
    seeds.push_back({"rev3_escapes", {escapes}});
    // Gathers optional blocks into one record for the fullest listing. position_block returns
    // several blocks, which have to be appended together and in their order.
    rev3::record blocks = small_record({.format_code = 0x8015});
    blocks.label = true;
    blocks.general_headers.push_back(rev3::text_block(0x12, "CLIENT"));
    for (const block& b : rev3::position_block(0, 1.5, 2.5, 3.5)) blocks.general_headers.push_back(b);
    blocks.scan_types[0].channel_sets[0].extensions = 3;
    blocks.traces[0].timestamp = 1407438018250000;
    blocks.traces[0].more_extensions.push_back(rev3::typed_block(0xB0));
    blocks.traces[0].extended_line_point = true;
    blocks.trailers.resize(1);
    seeds.push_back({"rev3_listing", {blocks}, {.verbose = 2}});
    // The trailers are really present while the header is told to leave their count unknown. A
    // second record in another format follows in the seed, so a wrong idea of where the trailers
    // end shows up at once. Its aux value of 2 sets bit 1, not the auxiliary bit.
    rev3::record continuous = small_record({.format_code = 0x8058, .traces_per_set = 2});
    continuous.extended_recording = true;
    for (rev3::trace& t : continuous.traces) t.timestamp = 1407438018250000;
    continuous.trailers.resize(2);
    continuous.trailer_count_unknown = true;
    seeds.push_back({"rev3_two_records",
                     {continuous, small_record({.format_code = 0x8038, .file_number = 2})},
                     {.aux = 2, .verbose = 1}});
    // Neither a trailer count nor a record size: a stream walks the trailer's units to the next record.
    rev3::record unsized = continuous;
    // The copy already has the unknown trailer count; these eight bytes are set to 0 on top of it.
    // The seed pushed before holds its own copy and does not change.
    for (int byte = 9; byte <= 16; ++byte) unsized.gh3_raw[byte] = 0;
    seeds.push_back({"rev3_unsized_trailer",
                     {unsized, small_record({.format_code = 0x8038, .file_number = 2})},
                     {.verbose = 2}});
    return seeds;
}

// Creates no directories: write_conversion_seeds has to run first, as it does in main. The choice
// is appended after all tape data in both forms, because take_run_choice reads it from the end of
// the input.
void write_rev3_seeds(const fs::path& corpus) {
    for (const rev3_seed& seed : rev3_seeds()) {
        fuzz_input::bytes stream = rev3::stream_of(seed.records);
        fuzz_input::append_run_choice(stream, seed.choice);
        write_file(corpus / "fuzz_stream" / seed.name, stream);
        fuzz_input::bytes reads;
        for (const bytes& b : rev3::tape_of(seed.records, 100)) append_tape_file_block(reads, b);
        fuzz_input::append_run_choice(reads, seed.choice);
        write_file(corpus / "fuzz_block" / seed.name, reads);
    }
}

// The tape reads of the shots, a failed read after the first trace block when errmax allows one.
fuzz_input::bytes tape_reads(const conversion_seed& seed) {
    // Block 0 is the header and block 1 the first trace, so the failed read lands after k == 1.
    // The test uses errmax modulo 4, as the run does: 1 inserts a failed read, 4 would count as 0
    // and insert none.
    fuzz_input::bytes out;
    const tape blocks = tape_of(seed.shots);
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        append_tape_file_block(out, blocks[k]);
        if (k == 1 && seed.choice.errmax % 4 != 0) append_failed_read(out);
    }
    return out;
}

// Writes the sound seeds in both forms, the damaged ones as streams only, and read_error as tape
// reads only.
void write_conversion_seeds(const fs::path& corpus) {
    fs::create_directories(corpus / "fuzz_stream");
    fs::create_directories(corpus / "fuzz_block");
    std::vector<conversion_seed> seeds = conversion_seeds();
    // Kept out of the list until the streams are written, since a plain byte stream has no way to
    // record a failed read. It joins the list just before the fuzz_block loop.
    conversion_seed read_error{
        "read_error", {small_shot({.traces_per_set = 3})}, {.verbose = 1, .errmax = 1}};
    for (const conversion_seed& seed : seeds) {
        fuzz_input::bytes stream = stream_of(seed.shots);
        fuzz_input::append_run_choice(stream, seed.choice);
        write_file(corpus / "fuzz_stream" / seed.name, stream);
    }
    for (auto& [name, stream] : damaged_stream_seeds()) {
        fuzz_input::append_run_choice(stream, {.aux = 1});
        write_file(corpus / "fuzz_stream" / name, stream);
    }
    seeds.push_back(read_error);
    for (const conversion_seed& seed : seeds) {
        fuzz_input::bytes reads = tape_reads(seed);
        fuzz_input::append_run_choice(reads, seed.choice);
        write_file(corpus / "fuzz_block" / seed.name, reads);
    }
}

// Encodes known samples and puts a matching call in front of them, so the decoder gets a count and
// a length that agree with the data. The values alternate in sign and grow with the square of k: k
// = 3 gives -29.25 and k = 36 gives 4212, which spreads them over many exponents.
fuzz_input::bytes decode_seed(std::uint16_t code, bool block_mode, bool sercel) {
    constexpr int samples = 37;  // not a whole number of 0x8015 groups
    std::vector<double> wanted;
    for (int k = 0; k < samples; ++k) wanted.push_back((k % 2 ? -1.0 : 1.0) * k * k * 3.25);
    const encoded_samples encoded = encode_samples(code, wanted, sercel);

    fuzz_input::decode_call call;
    call.code[0] = static_cast<std::uint8_t>(code >> 8);
    call.code[1] = static_cast<std::uint8_t>(code);
    // Without use_code the decoder would take the format from code[1] % 9 and not the code stored
    // here. The scale bits 4-7 stay 0, so scaled_be24 returns count and length unshifted: 37 is
    // stored as 00 00 25 hex and read back as 37.
    call.flags =
        fuzz_input::use_code | (block_mode ? fuzz_input::block_mode : 0) | (sercel ? fuzz_input::sercel : 0);
    call.extensions = block_mode ? 1 : 0;
    fuzz_input::put_be24(call.nominal_count, samples);
    // A trace header of 20 bytes, 32 for each extension, then the samples. In block mode the one
    // extension makes that 52 bytes plus the data.
    fuzz_input::put_be24(call.block_length,
                         static_cast<int>(20 + 32 * call.extensions + encoded.data.size()));
    // The struct can be copied out as raw bytes because its members are all single bytes and a
    // static_assert holds its size at decode_call_bytes.
    fuzz_input::bytes out(reinterpret_cast<const std::uint8_t*>(&call),
                          reinterpret_cast<const std::uint8_t*>(&call) + sizeof call);
    out.insert(out.end(), encoded.data.begin(), encoded.data.end());
    return out;
}

// Nine plus five codes in two modes make 28 files. The sercel variant takes the place of the
// ordinary block seed for its three codes and is not made in stream mode.
void write_decode_seeds(const fs::path& corpus) {
    fs::create_directories(corpus / "fuzz_decode");
    std::vector<std::uint16_t> codes(std::begin(formats), std::end(formats));
    codes.insert(codes.end(), std::begin(rev3_formats), std::end(rev3_formats));
    for (std::uint16_t code : codes) {
        for (bool block_mode : {false, true}) {
            const bool sercel = block_mode && (code == 0x8015 || code == 0x8022 || code == 0x8024);
            const std::string name =
                hex(code) + (block_mode ? "_block" : "_stream") + (sercel ? "_sercel" : "");
            write_file(corpus / "fuzz_decode" / name, decode_seed(code, block_mode, sercel));
        }
    }
}

// The s suffix on the literals matters: it keeps the text after an embedded NUL, where a
// conversion from a plain char pointer would stop at the first. The character after each \0 must
// not be an octal digit, or it would become part of the escape. The text of "lists" starts with a
// NUL, so its parameter file is empty.
void write_parameter_seeds(const fs::path& corpus) {
    fs::create_directories(corpus / "fuzz_par");
    // File text, then command-line words, NUL separated.
    const std::pair<const char*, std::string> seeds[] = {
        {"file_and_words", "a=1 b=2,3 'c=x y' # note\n\td=4.5\0a=5\0par=@\0b=1,,2,\0e"s},
        {"overflows", "i=99999999999 h=70000 u=-1 f=1e39 d=1e400\0l=9223372036854775808\0par=@"s},
        {"quotes", "x=\"a b' c y=1 'z=\"\0x=\"\0par=@\0par="s},
        {"lists", "\0v=-1,2,3\0s=abc,def,\0n=,\0m=1,2,3,4,5,6,7"s},
    };
    for (const auto& [name, text] : seeds) write_file(corpus / "fuzz_par" / name, {text.begin(), text.end()});
}

// SPS sets: the files of a set separated by NUL bytes.
void write_sps_seeds(const fs::path& corpus) {
    namespace w = sps_writer;
    fs::create_directories(corpus / "fuzz_sps");
    // The receivers 2050 and 2051 fall within the first relation run below, and the source has the
    // line, point and index that both runs name, so a merge finds matches.
    const std::vector<w::point> points = {
        {.kind = 'R',
         .line = 1200,
         .point = 2050,
         .static_ms = 5,
         .depth = 0,
         .datum = 300,
         .easting = 451234.6,
         .northing = 6123456.8,
         .elevation = 312.4},
        {.kind = 'R',
         .line = 1200,
         .point = 2051,
         .index = 2,
         .water_depth = 12.5,
         .easting = 451259.6,
         .northing = 6123456.8},
        {.kind = 'S',
         .line = 3101,
         .point = 1201.5,
         .index = 2,
         .code = "E1",
         .static_ms = -7,
         .depth = 9.5,
         .datum = 300,
         .uphole_ms = 8,
         .easting = 452011.2,
         .northing = 6124890.4,
         .elevation = 318.9},
    };
    const std::vector<w::relation> relations = {
        {.field_record = 1023,
         .source_line = 3101,
         .source_point = 1201.5,
         .source_index = 2,
         .from_channel = 1,
         .to_channel = 240,
         .receiver_line = 1200,
         .from_receiver = 2001,
         .to_receiver = 2240},
        {.field_record = 1023,
         .source_line = 3101,
         .source_point = 1201.5,
         .source_index = 2,
         .from_channel = 241,
         .to_channel = 478,
         .channel_increment = 3,
         .receiver_line = 1210,
         .from_receiver = 2240,
         .to_receiver = 2160},
    };
    const std::string r21 = w::sps_file(w::revision::rev_2_1, points, relations);
    const std::string r10 = w::sps_file(w::revision::rev_1_0, points, relations, {}, false);
    const std::string feet = w::sps_file(
        w::revision::rev_2_1, {points[0]}, {},
        {"H20 Description of grid units   American Feet", "H201Factor to metre             0.30480061"});
    // NUL separators make "set_of_three" three files to the reader. "repeats" joins two copies
    // without one, so they arrive as a single file in which every station and relation occurs
    // twice.
    const std::pair<const char*, std::string> seeds[] = {
        {"rev_2_1", r21}, {"rev_1_0_guessed", r10}, {"set_of_three", r21 + '\0' + r10 + '\0' + feet},
        {"feet", feet},   {"repeats", r21 + r21},
    };
    for (const auto& [name, text] : seeds) write_file(corpus / "fuzz_sps" / name, {text.begin(), text.end()});
}

}  // namespace

// Takes the corpus directory and writes the seeds kind by kind. The conversion seeds come first
// because they create the directories that the Revision 3 seeds also use. Files are replaced by
// name and none are deleted, so a renamed seed leaves its old file behind.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIRECTORY\n", argv[0]);
        return 2;
    }
    const fs::path corpus = argv[1];
    write_conversion_seeds(corpus);
    write_rev3_seeds(corpus);
    write_decode_seeds(corpus);
    write_parameter_seeds(corpus);
    write_sps_seeds(corpus);
    return 0;
}
