// segdgen: writes synthetic SEG-D shot records to standard output, for tests, examples and benchmarks.
//
// Shot k (from 1) is segd_writer::simple_shot with file number k and the options of the command line, so
// a test can rebuild the output with the writer library (with spike=, each trace's samples are zeros and
// one spike instead). Shots are generated one trace at a time, so that the memory used does not grow with
// the output.
//
// mode=stream writes the records' bytes back to back. mode=tape writes a tape file for a harness that
// replays it block by block (for example into a SOCK_SEQPACKET socket): each tape block as a 4-byte
// little-endian length followed by its bytes, a length of 0 standing for a file mark. Every shot is one
// tape file: its header record, one block per trace, the general trailers as one block, then a file
// mark; a second file mark follows the last shot.
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "segdgen/damage.hpp"
#include "segdgen/segd_writer.hpp"

namespace {

using namespace segd_writer;

constexpr char usage[] =
    "usage: segdgen name=value ... > out.segd\n"
    "  format=8058     sample format: 8015 8022 8024 8036 8038 8042 8044 8048 8058\n"
    "  shots=1 sets=1 traces=24 samples=1000\n"
    "                  shots, seismic channel sets, traces per set, samples per trace\n"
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
    "  damage=NAME     every shot damaged as the hostile-input tests damage it; damage=list names them\n";

struct settings {
    shot_options shot{.traces_per_set = 24, .samples = 1000};
    unsigned shots = 1;
    bool tape = false;
    const shot_damage* damage = nullptr;
    std::optional<unsigned> spike;  // sample of the spike in the first trace
    unsigned spike_step = 0;        // samples later in each next trace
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
    if (name == "format") {
        o.format_code = static_cast<std::uint16_t>(number(name, text, 0xFFFF, 16));  // the code's own digits
    } else if (name == "shots") {
        set(s.shots, name, text, 9999);
    } else if (name == "sets") {
        set(o.channel_sets, name, text, 9999);
    } else if (name == "traces") {
        set(o.traces_per_set, name, text, 9999);
    } else if (name == "samples") {
        set(o.samples, name, text, 65535);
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(usage, stderr);
        return 1;
    }
    settings s;
    for (int i = 1; i < argc; ++i) apply_word(s, argv[i]);
    if (isatty(STDOUT_FILENO)) fail("standard output is a terminal");
    static char buffer[1 << 20];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    try {
        write_shots(s);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    if (std::fflush(stdout) != 0) fail("write to standard output failed");
    return 0;
}
