// segdgen: writes synthetic SEG-D shot records to standard output, for tests, examples and benchmarks.
//
// Shot k (from 1) is segd_writer::simple_shot with file number k and the options of the command line, so
// a test can rebuild the output with the writer library (with spike=, each trace's samples are zeros and
// one spike instead). Shots are generated one trace at a time, so that the memory used does not grow with
// the output.
//
// With revision=3.0 or 3.1, shot k is segd_writer::rev3::simple_record with file number k and the options
// of the command line instead; such a record is built whole before it is written.
//
// mode=stream writes the records' bytes back to back. mode=tape writes a tape file for a harness that
// replays it block by block (for example into a SOCK_SEQPACKET socket): each tape block as a 4-byte
// little-endian length followed by its bytes, a length of 0 standing for a file mark. Every shot is one
// tape file: its header record, one block per trace, the general trailers as one block, then a file
// mark; a second file mark follows the last shot. A Revision 3 record is the tape file that
// segd_writer::rev3::tape_of makes of it, in blocks of block_bytes, its label (if any) a file of its own.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "segdgen/calendar.hpp"
#include "segdgen/damage.hpp"
#include "segdgen/segd_writer.hpp"
#include "segdgen/segd_writer_rev3.hpp"

namespace {

using namespace segd_writer;

constexpr char usage[] =
    "usage: segdgen name=value ... > out.segd\n"
    "  format=8058     sample format: 8015 8022 8024 8036 8038 8042 8044 8048 8058; with revision 3\n"
    "                  also 8080, and with 3.1 the little-endian 9036 9038 9058 9080\n"
    "  shots=1 sets=1 traces=24 samples=1000\n"
    "                  shots, seismic channel sets, traces per set, samples per trace (at most\n"
    "                  65535, with revision 3 at most 4294967295)\n"
    "  interval=32     base scan interval in sixteenths of a millisecond\n"
    "  aux=0           traces of an auxiliary (time break) channel set\n"
    "  extensions=0    trace header extensions per trace\n"
    "  trailers=0      general trailer blocks per shot\n"
    "  gh2=0           1: general header block 2, block 1 counts recorded as all ones\n"
    "  sercel=0        1: the Sercel SN358 layout\n"
    "  seed=1          seed of the sample values\n"
    "  spike=S spike_step=0\n"
    "                  every trace zero but for one sample of 1.0: sample S + spike_step x the\n"
    "                  trace's index in the shot (from 0), modulo the samples\n"
    "  mode=stream     stream, or tape: length-prefixed tape blocks\n"
    "  damage=NAME     every shot damaged as the hostile-input tests damage it; damage=list names them\n"
    "  revision=       3.0 or 3.1: SEG-D Revision 3 records (not with interval, extensions, sercel,\n"
    "                  damage; gh2=1 writes every count of block 1 that has an escape as its escape,\n"
    "                  trailers=N writes N text comments), and with them only:\n"
    "  interval_us=2000 sample interval in microseconds\n"
    "  label=0         1: a storage unit label before every record\n"
    "  extended=0      1: extended recording mode, every trace a timestamp block at time zero\n"
    "  start_us=       extended=1: time zero (the first sample of every trace) in microseconds\n"
    "                  since 1970 UTC, the record's time its second\n"
    "  receiver_line=10 receiver_point=101\n"
    "                  extension 1 of trace n of every set: the line, and the point + n - 1\n"
    "  block_bytes=65536\n"
    "                  mode=tape: the size of the tape blocks\n";

// The words of one kind of record only.
constexpr std::string_view revision_3_words[] = {
    "interval_us", "label", "extended", "block_bytes", "start_us", "receiver_line", "receiver_point"};
constexpr std::string_view earlier_revision_words[] = {"interval", "extensions", "sercel", "damage"};

struct settings {
    shot_options shot{.traces_per_set = 24, .samples = 1000};
    std::string_view samples = "1000";  // read once the revision is known
    unsigned shots = 1;
    bool tape = false;
    const shot_damage* damage = nullptr;
    std::optional<unsigned> spike;        // sample of the spike in the first trace
    unsigned spike_step = 0;              // samples later in each next trace
    std::vector<std::string_view> names;  // of the words given
    // Revision 3 records.
    std::optional<std::array<std::uint8_t, 2>> revision;
    std::uint32_t interval_us = 2000;
    bool label = false;
    bool extended_recording = false;
    std::size_t block_bytes = 65536;
    std::optional<std::int64_t> start_us;  // time zero of an extended recording, since 1970 UTC
    std::int32_t receiver_line = 10;
    std::int32_t receiver_point = 101;  // of trace 1 of every set
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "segdgen: %s\n", message.c_str());
    std::exit(1);
}

std::uint64_t number(std::string_view name, std::string_view text, std::uint64_t largest, int base = 10) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size() || value > largest)
        fail(std::string(name) + "=" + std::string(text) + ": not a number from 0 to " +
             std::to_string(largest));
    return value;
}

template <typename T>
void set(T& field, std::string_view name, std::string_view text, std::uint64_t largest) {
    field = static_cast<T>(number(name, text, largest));
}

void apply_word(settings& s, std::string_view word) {
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos) fail("not a name=value word: " + std::string(word));
    const std::string_view name = word.substr(0, equals);
    const std::string_view text = word.substr(equals + 1);
    shot_options& o = s.shot;
    s.names.push_back(name);
    if (name == "format") {
        o.format_code = static_cast<std::uint16_t>(number(name, text, 0xFFFF, 16));  // the code's own digits
    } else if (name == "shots") {
        set(s.shots, name, text, 9999);
    } else if (name == "sets") {
        set(o.channel_sets, name, text, 9999);
    } else if (name == "traces") {
        set(o.traces_per_set, name, text, 9999);
    } else if (name == "samples") {
        s.samples = text;
    } else if (name == "interval") {
        set(o.base_scan_interval, name, text, 255);
    } else if (name == "aux") {
        set(o.aux_traces, name, text, 9999);
    } else if (name == "extensions") {
        set(o.extensions, name, text, 255);
    } else if (name == "trailers") {
        set(o.trailers, name, text, 65535);
    } else if (name == "gh2") {
        set(o.escapes, name, text, 1);
    } else if (name == "sercel") {
        o.headers = number(name, text, 1) ? header_layout::sn358 : header_layout::plain;
    } else if (name == "seed") {
        set(o.seed, name, text, UINT64_MAX);
    } else if (name == "spike") {
        s.spike = static_cast<unsigned>(number(name, text, 65535));
    } else if (name == "spike_step") {
        set(s.spike_step, name, text, 65535);
    } else if (name == "mode") {
        if (text != "stream" && text != "tape") fail("mode is stream or tape");
        s.tape = text == "tape";
    } else if (name == "damage") {
        if (text == "list") {
            for (const shot_damage& d : shot_damages) std::printf("%s\n", d.name);
            std::exit(0);
        }
        s.damage = find_damage(text);
        if (!s.damage) fail("no damage named " + std::string(text) + " (damage=list names them)");
    } else if (name == "revision") {
        if (text != "3.0" && text != "3.1") fail("revision is 3.0 or 3.1");
        s.revision = {3, static_cast<std::uint8_t>(text == "3.1")};
    } else if (name == "interval_us") {
        set(s.interval_us, name, text, 0xFFFFFF);
    } else if (name == "label") {
        set(s.label, name, text, 1);
    } else if (name == "extended") {
        set(s.extended_recording, name, text, 1);
    } else if (name == "block_bytes") {
        set(s.block_bytes, name, text, 1 << 24);
        if (s.block_bytes == 0) fail("block_bytes must not be 0");
    } else if (name == "start_us") {
        s.start_us = static_cast<std::int64_t>(number(name, text, std::uint64_t{1} << 52));
    } else if (name == "receiver_line") {
        set(s.receiver_line, name, text, 999999);
    } else if (name == "receiver_point") {
        set(s.receiver_point, name, text, 999999);
    } else {
        fail("unknown parameter " + std::string(name));
    }
}

struct output {
    bool tape;
    bytes framed;  // reused for the length prefix of every tape block

    void put(std::span<const std::uint8_t> data) {
        if (!data.empty() && std::fwrite(data.data(), 1, data.size(), stdout) != data.size())
            fail("write to standard output failed");
    }

    void record(std::span<const std::uint8_t> data) {
        if (!tape) return put(data);
        framed.clear();
        append_tape_file_block(framed, data);
        put(framed);
    }

    void file_mark() {
        if (tape) record({});
    }
};

bool given(const settings& s, std::string_view name) {
    return std::find(s.names.begin(), s.names.end(), name) != s.names.end();
}

// What depends on the revision, once every word is read.
void check_revision(settings& s) {
    const bool revision_3 = s.revision.has_value();
    s.shot.samples = static_cast<unsigned>(number("samples", s.samples, revision_3 ? UINT32_MAX : 65535));
    const std::span<const std::string_view> others =
        revision_3 ? std::span<const std::string_view>{earlier_revision_words} : revision_3_words;
    for (const std::string_view name : others) {
        if (given(s, name))
            fail(std::string(name) +
                 (revision_3 ? "= is not for revision 3 records" : "= needs revision=3.0 or 3.1"));
    }
    if (revision_3 && (*s.revision)[1] == 0 && (s.shot.format_code & 0xF000) == 0x9000) {
        char code[8];
        std::snprintf(code, sizeof code, "%04x", s.shot.format_code);
        fail(std::string("format ") + code + " is a format of revision 3.1");
    }
    if (s.start_us && !s.extended_recording) fail("start_us= needs extended=1");
}

// A known picture: each trace zero but for one sample of 1.0 on a line through the gather.
std::vector<double> spike_samples(const settings& s, std::size_t index) {
    std::vector<double> samples(s.shot.samples, 0.0);
    if (!samples.empty()) samples[(*s.spike + s.spike_step * index) % samples.size()] = 1.0;
    return samples;
}

void write_shots(const settings& s) {
    output out{s.tape, {}};
    const record_form form = s.tape ? record_form::block : record_form::stream;
    for (unsigned k = 1; k <= s.shots; ++k) {
        shot_options o = s.shot;
        o.file_number = k;
        shot skeleton = shot_skeleton(o);
        if (s.damage) s.damage->damage(skeleton);
        out.record(header_record(skeleton));
        for (std::size_t i = 0; i < skeleton.traces.size(); ++i) {
            trace t = skeleton.traces[i];
            t.samples = s.spike ? spike_samples(s, i) : simple_trace_samples(o, i);
            out.record(trace_bytes(skeleton, t, form));
        }
        if (!skeleton.trailers.empty()) out.record(trailer_bytes(skeleton));
        out.file_mark();
    }
    out.file_mark();
}

rev3::record rev3_record(const settings& s, std::uint32_t file_number) {
    const shot_options& o = s.shot;
    rev3::record r = rev3::simple_record({.format_code = o.format_code,
                                          .revision = *s.revision,
                                          .channel_sets = o.channel_sets,
                                          .traces_per_set = o.traces_per_set,
                                          .samples = o.samples,
                                          .interval = s.interval_us,
                                          .aux_traces = o.aux_traces,
                                          .file_number = file_number,
                                          .seed = o.seed});
    r.label = s.label;
    r.escapes = o.escapes;
    r.trailers.resize(o.trailers);
    if (s.start_us) {
        const std::int64_t seconds = *s.start_us / 1000000;
        const calendar_time t = calendar_of(seconds);
        r.time = {.year = static_cast<int>(t.year),
                  .day = static_cast<int>(t.day),
                  .hour = static_cast<int>(t.hour),
                  .minute = static_cast<int>(t.minute),
                  .second = static_cast<int>(t.second)};
        r.time_zero = rev3::gps_time(r.time, *s.start_us - seconds * 1000000);
    }
    for (rev3::trace& t : r.traces) {
        t.receiver_line = s.receiver_line;
        t.receiver_point = s.receiver_point + static_cast<double>(t.trace_number - 1);
    }
    if (s.extended_recording) {
        r.extended_recording = true;
        for (rev3::scan_type& st : r.scan_types)
            for (rev3::channel_set& cs : st.channel_sets) cs.extensions = 2;  // extension 1, the timestamp
        for (rev3::trace& t : r.traces) t.timestamp = r.time_zero;
    }
    if (s.spike)
        for (std::size_t i = 0; i < r.traces.size(); ++i) r.traces[i].samples = spike_samples(s, i);
    return r;
}

void write_rev3_records(const settings& s) {
    output out{s.tape, {}};
    for (std::uint32_t k = 1; k <= s.shots; ++k) {
        const rev3::record r = rev3_record(s, k);
        const std::span<const rev3::record> one{&r, 1};
        if (!s.tape) {
            out.put(rev3::stream_of(one));
            continue;
        }
        // tape_of ends its tape with a second file mark: here it comes once, after the last record.
        const tape blocks = rev3::tape_of(one, s.block_bytes);
        for (std::size_t b = 0; b + 1 < blocks.size(); ++b) out.record(blocks[b]);
    }
    out.file_mark();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(usage, stderr);
        return 1;
    }
    settings s;
    for (int i = 1; i < argc; ++i) apply_word(s, argv[i]);
    check_revision(s);
    if (isatty(STDOUT_FILENO)) fail("standard output is a terminal");
    static char buffer[1 << 20];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    try {
        if (s.revision) {
            write_rev3_records(s);
        } else {
            write_shots(s);
        }
    } catch (const std::exception& e) {
        fail(e.what());
    }
    if (std::fflush(stdout) != 0) fail("write to standard output failed");
    return 0;
}
