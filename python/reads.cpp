// Reads of SEG-D input into memory: the converter's shot loop with a destination of its own.
#include "python/reads.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "app/record_output.hpp"
#include "app/run_parameters.hpp"
#include "app/shot_loop.hpp"
#include "par/par.hpp"

namespace {

[[noreturn]] void fail_read(void*, std::string_view text) {
    throw read_failed(std::string(text));
}

// The sink takes this thread's messages for as long as the run lasts, however it ends.
struct sink_on_this_thread {
    explicit sink_on_this_thread(const message_sink& sink) { set_thread_message_sink(&sink); }
    ~sink_on_this_thread() { set_thread_message_sink(nullptr); }
    sink_on_this_thread(const sink_on_this_thread&) = delete;
    sink_on_this_thread& operator=(const sink_on_this_thread&) = delete;
};

// One run of the converter from the source into the destination.
void run_read(const read_options& options, const read_source& source, const trace_destination& destination,
              const message_sink& sink) {
    const sink_on_this_thread installed(sink);
    run_parameters par;
    par.tape = const_cast<char*>(source.path.c_str());  // read, never written
    par.ptmin = options.ptmin;
    par.ptmax = options.ptmax;
    par.mode = options.mode;
    par.gain = options.gain;
    par.aux = options.aux;
    par.ns = options.ns;
    // SPS files that cannot be used end the read before its input is opened.
    const std::optional<sps_geometry> geometry =
        options.sps.empty() ? std::nullopt
                            : std::optional(read_sps_geometry(options.sps, options.sps_tolerance));
    tape_input tape;
    open_tape(tape_settings_of(par), tape, source.reader);
    record_output out;
    open_caller_output(destination, out);
    if (geometry) merge_geometry(out, *geometry);
    const shots_converted done = convert_shots(par, tape, out);
    finish_record_output(out);
    if (out.geometry) report_geometry(*out.geometry, false);
    close_tape(tape);
    fail_if_traces_lost(done.counters);
}

// A shot's samples are given room for all the traces it announces at once, within reason: a damaged
// header may announce billions.
constexpr std::size_t largest_shot_hint = std::size_t{1} << 24;

struct shot_collector {
    std::vector<shot_traces>& shots;
    read_messages* messages;

    // The shot being read last is dropped when it wrote no trace.
    void drop_empty_last() {
        if (!shots.empty() && shots.back().headers.empty()) shots.pop_back();
    }
};

trace_row row_of(const trace_record& header, const trace_attributes& attributes, int count) {
    trace_row row{header, attributes.start_time_us, count, {}, {}};
    const attribute_values values = values_of(attributes);
    std::copy(values.of.begin(), values.of.end(), row.attributes);
    if (attributes.geometry != geometry_source::not_merged) {
        const char* name = geometry_source_name(attributes.geometry);
        std::memcpy(row.geometry, name, std::min(std::strlen(name), sizeof row.geometry));
    }
    return row;
}

float* collect_room(void* context, const shot_record& shot, int count) {
    auto& collector = *static_cast<shot_collector*>(context);
    std::size_t hint = 0;
    if (collector.shots.empty() || collector.shots.back().shot.number != shot.number) {
        collector.drop_empty_last();
        collector.shots.push_back({shot, {}, {}});
        const auto announced = static_cast<std::size_t>(std::max<std::int64_t>(shot.traces, 1));
        hint = std::min(announced, largest_shot_hint / std::max(count, 1)) * count;
    }
    return collector.shots.back().samples.room(count, hint);
}

float* collect_grow(void* context, int kept, int count) {
    sample_buffer& samples = static_cast<shot_collector*>(context)->shots.back().samples;
    return samples.room(static_cast<std::size_t>(count), 0, static_cast<std::size_t>(kept));
}

void collect_trace(void* context, const shot_record&, const trace_record& header,
                   const trace_attributes& attributes, int count) {
    shot_traces& traces = static_cast<shot_collector*>(context)->shots.back();
    traces.headers.push_back(row_of(header, attributes, count));
    traces.samples.size += static_cast<std::size_t>(count);
}

void collect_message(void* context, std::string_view text) {
    static_cast<shot_collector*>(context)->messages->add(text);
}

}  // namespace

void read_messages::add(std::string_view text) {
    if (!texts.empty() && texts.back() == text) return;  // the common case: the same line for every trace
    if (seen.emplace(text).second) texts.emplace_back(text);
}

float* sample_buffer::room(std::size_t count, std::size_t hint, std::size_t kept) {
    if (capacity - size < count) {
        const std::size_t grown = std::max({size + count, 2 * capacity, hint});
        std::unique_ptr<float[]> larger(new float[grown]);
        if (size + kept > 0) std::memcpy(larger.get(), data.get(), (size + kept) * sizeof(float));
        data = std::move(larger);
        capacity = grown;
    }
    return data.get() + size;
}

sps_records read_sps(const std::vector<std::string>& paths, read_messages& messages) {
    const message_sink sink{
        &messages, [](void* c, std::string_view t) { static_cast<read_messages*>(c)->add(t); }, fail_read};
    const sink_on_this_thread installed(sink);
    return read_sps_files(paths);
}

void read_shots(const read_options& options, const read_source& source, read_messages& messages,
                std::vector<shot_traces>& shots) {
    shot_collector collector{shots, &messages};
    try {
        run_read(options, source,
                 {&collector, collect_room, collect_trace, options.whole ? collect_grow : nullptr},
                 {&collector, collect_message, fail_read});
    } catch (...) {
        collector.drop_empty_last();
        throw;
    }
    collector.drop_empty_last();
}

trace_stream::trace_stream(read_options options, read_source source)
    : reader([this, options, source = std::move(source)] { run(options, source); }) {}

trace_stream::~trace_stream() {
    {
        const std::lock_guard lock(mutex);
        stop = true;
    }
    changed.notify_all();
    reader.join();
}

void trace_stream::run(read_options options, read_source source) {
    std::exception_ptr error;
    try {
        run_read(options, source, {this, room, commit, options.whole ? grow : nullptr},
                 {this, warning, fail_read});
    } catch (const stopped&) {
    } catch (...) {
        error = std::current_exception();
    }
    const std::lock_guard lock(mutex);
    finished = true;
    failure = error;
    changed.notify_all();
}

void trace_stream::check_stopped() {
    const std::lock_guard lock(mutex);
    if (stop) throw stopped{};
}

float* trace_stream::room(void* context, const shot_record&, int count) {
    auto& stream = *static_cast<trace_stream*>(context);
    stream.check_stopped();
    if (stream.pending_capacity < count || !stream.pending) {
        stream.pending.reset(new float[std::max(count, 1)]);
        stream.pending_capacity = count;
    }
    return stream.pending.get();
}

float* trace_stream::grow(void* context, int kept, int count) {
    auto& stream = *static_cast<trace_stream*>(context);
    stream.check_stopped();
    if (stream.pending_capacity < count) {
        const int grown = std::max(count, static_cast<int>(std::min<std::int64_t>(
                                              std::int64_t{2} * stream.pending_capacity, INT_MAX)));
        std::unique_ptr<float[]> larger(new float[static_cast<std::size_t>(grown)]);
        std::memcpy(larger.get(), stream.pending.get(), static_cast<std::size_t>(kept) * sizeof(float));
        stream.pending = std::move(larger);
        stream.pending_capacity = grown;
    }
    return stream.pending.get();
}

void trace_stream::commit(void* context, const shot_record& shot, const trace_record& header,
                          const trace_attributes& attributes, int count) {
    auto& stream = *static_cast<trace_stream*>(context);
    std::unique_lock lock(stream.mutex);
    stream.changed.wait(
        lock, [&] { return stream.stop || stream.queue.empty() || stream.samples_queued < queue_samples; });
    if (stream.stop) throw stopped{};
    const bool was_empty = stream.queue.empty();
    stream.queue.push_back(
        {{shot, row_of(header, attributes, count), std::move(stream.pending)}, stream.messages.texts.size()});
    stream.samples_queued += static_cast<std::size_t>(count);
    stream.pending_capacity = 0;
    if (was_empty) stream.changed.notify_all();
}

void trace_stream::warning(void* context, std::string_view text) {
    auto& stream = *static_cast<trace_stream*>(context);
    const std::lock_guard lock(stream.mutex);
    stream.messages.add(text);
}

void trace_stream::take_queue() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !queue.empty() || finished; });
    texts.insert(texts.end(), messages.texts.begin() + static_cast<std::ptrdiff_t>(texts.size()),
                 messages.texts.end());
    batch.swap(queue);
    samples_queued = 0;
    ended = finished && batch.empty();
    changed.notify_all();
}

bool trace_stream::next(handed_trace& trace, std::vector<std::string>& new_messages) {
    if (batch.empty() && !ended) take_queue();
    const std::size_t until = batch.empty() ? texts.size() : batch.front().messages_before;
    new_messages.assign(texts.begin() + static_cast<std::ptrdiff_t>(texts_handed),
                        texts.begin() + static_cast<std::ptrdiff_t>(until));
    texts_handed = until;
    if (!batch.empty()) {
        trace = std::move(batch.front().trace);
        batch.pop_front();
        return true;
    }
    const std::lock_guard lock(mutex);
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
    return false;
}
