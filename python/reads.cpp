// Reads of SEG-D input into memory: the converter's shot loop with a destination of its own.
#include "python/reads.hpp"

#include <cxxabi.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "app/record_output.hpp"
#include "app/run_parameters.hpp"
#include "app/shot_loop.hpp"
#include "par/par.hpp"
#include "python/read_ahead.hpp"

namespace {

// Runs the converter with callbacks that keep its traces and messages in memory. Both readers pass
// run_read one callback that lends room for a trace's samples and one that takes the trace over;
// room has to come first, because the second relies on the shot or buffer the first set up.
// read_shots fills the caller's vector on the calling thread. trace_stream runs the same loop on
// its own thread and passes traces to next() through a queue under a mutex. A fatal message is
// thrown as read_failed and unwinds run_read.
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
    par.qc = options.qc;
    // SPS files that cannot be used end the read before its input is opened.
    const std::optional<sps_geometry> geometry =
        options.sps.empty() ? std::nullopt
                            : std::optional(read_sps_geometry(options.sps, options.sps_tolerance));
    tape_input tape;
    open_tape(tape_settings_of(par), tape, source.reader, source.fd);
    if (source.cancel.given_up) set_read_cancel(tape, source.cancel);
    record_output out;
    open_caller_output(destination, out);
    out.statistics = options.qc;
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

// The shots of read_shots, each array in memory of its kind: samples and header rows apart, so that the
// array being read is the last of its arena and gives back the room it did not use.
struct shot_collector {
    std::vector<shot_traces>& shots;
    read_messages* messages;
    bool keeps_headers;
    bool keeps_samples;
    arena samples_memory;
    arena rows_memory;
    // Without keeps_samples: the room of the trace being read, used again for the next, so that its
    // samples stay in the processor's cache and nothing of them is kept.
    std::vector<float> trace_room;

    // The shot read before is whole; the shot being read last is dropped when it wrote no trace.
    void finish_last() {
        if (shots.empty()) return;
        shots.back().samples.finish(samples_memory);
        shots.back().headers.finish(rows_memory);
        if (shots.back().counts.empty()) shots.pop_back();
    }
};

// Every byte of the row written once, each attribute straight into its place.
void write_row(trace_row& row, const trace_record& header, const trace_attributes& attributes,
               const trace_statistics* statistics, int count) {
    row.record = header;
    row.start_time_us = attributes.start_time_us;
    row.samples = count;
    const attribute_source source = source_of(attributes, statistics);
    for (std::size_t k = 0; k < attribute_count; ++k)
        row.attributes[k] = attribute_value(static_cast<attribute_id>(k), source);
    std::memset(row.geometry, 0, sizeof row.geometry);
    if (attributes.geometry != geometry_source::not_merged) {
        const char* name = geometry_source_name(attributes.geometry);
        std::memcpy(row.geometry, name, std::min(std::strlen(name), sizeof row.geometry));
    }
}

float* collect_room(void* context, const shot_record& shot, int count) {
    auto& collector = *static_cast<shot_collector*>(context);
    std::size_t hint = 0;
    if (collector.shots.empty() || collector.shots.back().shot.number != shot.number) {
        collector.finish_last();
        collector.shots.push_back({shot, {}, {}, {}});
        const auto announced = static_cast<std::size_t>(std::max<std::int64_t>(shot.traces, 1));
        hint = std::min(announced, largest_shot_hint / std::max(count, 1)) * count;
    }
    if (!collector.keeps_samples) {
        const auto wanted = static_cast<std::size_t>(std::max(count, 1));
        if (collector.trace_room.size() < wanted) collector.trace_room.resize(wanted);
        return collector.trace_room.data();
    }
    return collector.shots.back().samples.room(collector.samples_memory, count, hint);
}

float* collect_grow(void* context, int kept, int count) {
    auto& collector = *static_cast<shot_collector*>(context);
    if (!collector.keeps_samples) {
        collector.trace_room.resize(std::max(collector.trace_room.size(), static_cast<std::size_t>(count)));
        return collector.trace_room.data();
    }
    return collector.shots.back().samples.room(collector.samples_memory, static_cast<std::size_t>(count), 0,
                                               static_cast<std::size_t>(kept));
}

void collect_trace(void* context, const shot_record& shot, const trace_record& header,
                   const trace_attributes& attributes, const trace_statistics* statistics, int count) {
    auto& collector = *static_cast<shot_collector*>(context);
    shot_traces& traces = collector.shots.back();
    traces.counts.push_back(count);
    if (collector.keeps_samples) traces.samples.size += static_cast<std::size_t>(count);
    if (!collector.keeps_headers) return;
    const auto announced = static_cast<std::size_t>(std::max<std::int64_t>(shot.traces, 1));
    write_row(*traces.headers.room(collector.rows_memory, 1,
                                   std::min(announced, largest_shot_hint / sizeof(trace_row))),
              header, attributes, statistics, count);
    ++traces.headers.size;
}

void collect_message(void* context, std::string_view text) {
    static_cast<shot_collector*>(context)->messages->add(text);
}

// A file that is read ahead: a regular file long enough for the thread to pay for itself (its stream maps a
// file of a few megabytes instead, which copies nothing).
bool is_large_file(int fd) {
    constexpr off_t least_bytes = off_t{16} << 20;
    struct stat status {};
    return fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
           status.st_size - lseek(fd, 0, SEEK_CUR) >= least_bytes;
}

ssize_t read_at_offset(void* context, void* buffer, std::size_t count) {
    return read(*static_cast<const int*>(context), buffer, count);
}

// A source as the converter reads it: a large regular file ahead of it on a thread of its own, a descriptor
// to be read from its offset on through read(2), anything else as given.
class source_reading {
  public:
    source_reading(const read_options& options, const read_source& given) : source(given) {
        if (options.mode == input_mode::stream && !given.reader && is_large_file(given.fd)) {
            try {
                ahead.emplace(given.fd);
                source.reader = &ahead->reader;
                source.fd = -1;
                return;
            } catch (const std::exception&) {
                // No thread or no ring: the read reads the file itself.
            }
        }
        if (given.from_offset) {
            offset_fd = given.fd;
            at_offset = {read_at_offset, &offset_fd, offset_fd, 0};
            source.reader = &at_offset;
            source.fd = -1;
        }
    }
    ~source_reading() {
        if (offset_fd >= 0) close(offset_fd);
    }
    source_reading(const source_reading&) = delete;  // the source points into it
    source_reading& operator=(const source_reading&) = delete;

    read_source source;

  private:
    std::optional<read_ahead> ahead;
    int offset_fd = -1;
    input_reader at_offset;
};

std::atomic<unsigned> forks{0};  // the forks this process came through
[[maybe_unused]] const int fork_counted =
    pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1, std::memory_order_relaxed); });

}  // namespace

sample_pool::sample_pool() : forks_at_creation(forks.load(std::memory_order_relaxed)) {}

std::unique_ptr<float[]> sample_pool::take(buffers& stash, std::size_t count, std::size_t& capacity) {
    // Traces of a shot mostly have one length: the buffer given back last fits.
    if (stash.empty() || stash.back().second < count) {
        const std::lock_guard lock(mutex);
        for (auto& buffer : free) stash.push_back(std::move(buffer));
        free.clear();
        free_floats = 0;
    }
    while (!stash.empty() && stash.back().second < count) stash.pop_back();  // too small for this shot
    if (stash.empty()) {
        capacity = count;
        return std::unique_ptr<float[]>(new float[count]);
    }
    capacity = stash.back().second;
    std::unique_ptr<float[]> buffer = std::move(stash.back().first);
    stash.pop_back();
    return buffer;
}

void sample_pool::give(std::unique_ptr<float[]> buffer, std::size_t capacity) {
    if (forks.load(std::memory_order_relaxed) != forks_at_creation) return;  // freed
    const std::lock_guard lock(mutex);
    if (free_floats + capacity > kept_floats) return;  // freed
    free_floats += capacity;
    free.emplace_back(std::move(buffer), capacity);
}

void read_messages::add(std::string_view text) {
    if (!texts.empty() && texts.back() == text) return;  // the common case: the same line for every trace
    if (seen.emplace(text).second) texts.emplace_back(text);
}

sps_records read_sps(const std::vector<std::string>& paths, read_messages& messages) {
    const message_sink sink{
        &messages, [](void* c, std::string_view t) { static_cast<read_messages*>(c)->add(t); }, fail_read};
    const sink_on_this_thread installed(sink);
    return read_sps_files(paths);
}

void read_shots(const read_options& options, const read_source& source, read_messages& messages,
                std::vector<shot_traces>& shots) {
    const source_reading input(options, source);
    shot_collector collector{shots, &messages, options.headers, options.samples, {}, {}, {}};
    try {
        run_read(options, input.source,
                 {&collector, collect_room, collect_trace, options.whole ? collect_grow : nullptr},
                 {&collector, collect_message, fail_read});
    } catch (...) {
        collector.finish_last();
        throw;
    }
    collector.finish_last();
}

// What the consumer and the reading thread share; all but `keep` under the mutex, or the reading thread's.
struct trace_stream::shared_state {
    std::mutex mutex;
    std::condition_variable changed;
    trace_batch queue;
    std::size_t samples_queued = 0;  // with row_samples a trace
    bool keeps_rows = true;
    read_messages messages;
    bool finished = false;
    std::atomic<bool> stop = false;  // set under the mutex, read without it where no wait depends on it
    std::exception_ptr failure;
    int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // readable once stop is set
    std::shared_ptr<void> keep;
    std::shared_ptr<sample_pool> pool = std::make_shared<sample_pool>();
    // The reading thread's own: the room of the trace being read, the text of its last warning, the record of
    // the shot of its last trace.
    pooled_samples pending;
    sample_pool::buffers stash;
    std::string last_warning;
    std::shared_ptr<const shot_record> shot;

    shared_state() = default;
    shared_state(const shared_state&) = delete;
    shared_state& operator=(const shared_state&) = delete;
    ~shared_state() {
        if (wake_fd >= 0) ::close(wake_fd);
    }
};

namespace {

struct stopped {};  // thrown on the reading thread when the consumer has gone

using shared_state = trace_stream::shared_state;

void check_stopped(const shared_state& state) {
    if (state.stop) throw stopped{};
}

bool stream_given_up(void* context) {
    return static_cast<const shared_state*>(context)->stop;
}

// The pending room of at least `count` samples, the first `kept` of it kept.
float* pending_room(shared_state& state, std::size_t count, std::size_t kept) {
    check_stopped(state);
    if (!state.pending.data || state.pending.capacity < count) {
        pooled_samples larger;
        larger.pool = state.pool;
        larger.data =
            state.pool->take(state.stash, std::max<std::size_t>({count, 2 * kept, 1}), larger.capacity);
        if (kept > 0) std::memcpy(larger.data.get(), state.pending.data.get(), kept * sizeof(float));
        state.pending = std::move(larger);
    }
    return state.pending.data.get();
}

float* stream_room(void* context, const shot_record&, int count) {
    return pending_room(*static_cast<shared_state*>(context), static_cast<std::size_t>(count), 0);
}

float* stream_grow(void* context, int kept, int count) {
    return pending_room(*static_cast<shared_state*>(context), static_cast<std::size_t>(count),
                        static_cast<std::size_t>(kept));
}

void stream_commit(void* context, const shot_record& shot, const trace_record& header,
                   const trace_attributes& attributes, const trace_statistics* statistics, int count) {
    auto& state = *static_cast<shared_state*>(context);
    std::unique_lock lock(state.mutex);
    std::vector<handed_trace>& traces = state.queue.traces;
    state.changed.wait(lock, [&] {
        return state.stop || traces.empty() || state.samples_queued < trace_stream::queue_samples;
    });
    if (state.stop) throw stopped{};
    const bool was_empty = traces.empty();
    const bool was_short = state.samples_queued < trace_stream::batch_samples;
    if (!state.shot || state.shot->number != shot.number)
        state.shot = std::make_shared<const shot_record>(shot);
    const std::size_t weight = static_cast<std::size_t>(count) + trace_stream::row_samples;
    if (state.keeps_rows) {
        // The rows go to the consumer with their vector: room for a full queue of traces like this one.
        if (state.queue.rows.capacity() == 0)
            state.queue.rows.reserve(trace_stream::queue_samples / weight + 1);
        write_row(state.queue.rows.emplace_back(), header, attributes, statistics, count);
    }
    traces.push_back({state.shot, std::move(state.pending), count, state.messages.texts.size()});
    state.samples_queued += weight;
    if (was_empty || (was_short && state.samples_queued >= trace_stream::batch_samples))
        state.changed.notify_all();
}

void stream_warning(void* context, std::string_view text) {
    auto& state = *static_cast<shared_state*>(context);
    if (text == state.last_warning)
        return;  // the common case, a line for every trace: read_messages drops it
    state.last_warning = text;
    const std::lock_guard lock(state.mutex);
    state.messages.add(text);
}

void run_stream(shared_state& state, const read_options& options, read_source source) {
    source.cancel = {stream_given_up, &state, state.wake_fd};
    std::exception_ptr error;
    try {
        const source_reading input(options, source);
        run_read(options, input.source,
                 {&state, stream_room, stream_commit, options.whole ? stream_grow : nullptr},
                 {&state, stream_warning, fail_read});
    } catch (const abi::__forced_unwind&) {
        throw;  // the thread's own end, at the interpreter's exit
    } catch (const stopped&) {
    } catch (...) {
        error = std::current_exception();
    }
    const std::lock_guard lock(state.mutex);
    state.finished = true;
    state.failure = error;
    state.changed.notify_all();
}

}  // namespace

trace_stream::trace_stream(read_options options, read_source source, std::shared_ptr<void> keep)
    : shared(std::make_shared<shared_state>()) {
    shared->keep = std::move(keep);
    shared->keeps_rows = options.headers;
    reader = std::thread(
        [state = shared, options, source = std::move(source)] { run_stream(*state, options, source); });
}

trace_stream::~trace_stream() {
    close();
}

void trace_stream::close() {
    if (!reader.joinable()) return;
    {
        const std::lock_guard lock(shared->mutex);
        shared->stop = true;
    }
    shared->changed.notify_all();
    const std::uint64_t one = 1;
    if (shared->wake_fd >= 0) {
        [[maybe_unused]] const ssize_t woken =
            write(shared->wake_fd, &one, sizeof one);  // one write never fails
    }
    // A thread that stopped ends within a moment; one whose reader still waits is left to end by itself.
    bool finished = false;
    {
        std::unique_lock lock(shared->mutex);
        finished =
            shared->changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return shared->finished; });
    }
    if (finished) {
        reader.join();
    } else {
        reader.detach();
    }
}

void trace_stream::abandon() {
    // Neither joined nor destroyed: the thread and what it shares belong to the parent process.
    static_cast<void>(new std::thread(std::move(reader)));
    static_cast<void>(new std::shared_ptr<shared_state>(std::move(shared)));
}

trace_stream::step trace_stream::take(trace_batch& batch, std::chrono::milliseconds patience) {
    batch.traces.clear();
    batch.rows.clear();
    shared_state& state = *shared;
    if (!ended) {
        std::unique_lock lock(state.mutex);
        if (!state.changed.wait_for(lock, patience,
                                    [&] { return !state.queue.traces.empty() || state.finished; }))
            return step::waiting;
        // A queue that has just begun is given a moment to fill: the threads then meet once a batch, not once
        // a trace, while a source that stalls delays its traces by no more than that.
        if (patience.count() > 0) {
            state.changed.wait_for(lock, std::min(patience, batch_wait),
                                   [&] { return state.samples_queued >= batch_samples || state.finished; });
        }
        const auto& all = state.messages.texts;
        texts.insert(texts.end(), all.begin() + static_cast<std::ptrdiff_t>(texts.size()), all.end());
        batch.traces.swap(state.queue.traces);
        batch.rows.swap(state.queue.rows);
        state.samples_queued = 0;
        ended = state.finished && batch.traces.empty();
        state.changed.notify_all();
    }
    if (!batch.traces.empty()) return step::traces;
    const std::lock_guard lock(state.mutex);
    if (state.failure) std::rethrow_exception(std::exchange(state.failure, nullptr));
    return step::end;
}
