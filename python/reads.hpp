// Reads of SEG-D input into memory for the Python module: the converter's own shot loop, its output a
// destination in memory, its messages and its fatal message kept for the caller instead of standard error,
// so that a failed read ends with an exception and several reads may run at once on different threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/attribute_fields.hpp"
#include "app/conversion.hpp"
#include "app/tape_input.hpp"
#include "app/trace_record.hpp"
#include "geometry/sps_reader.hpp"
#include "io/stream.hpp"
#include "python/arena.hpp"

struct read_options {
    bool aux = false;
    bool gain = false;
    int ptmin = 1;
    int ptmax = 0;  // the last shot to read
    int ns = 0;
    input_mode mode = input_mode::stream;
    bool whole = false;            // traces longer than a trace record holds are kept whole, not cut
    bool headers = true;           // read_shots keeps the header rows
    bool qc = false;               // every trace's header row with its samples' statistics
    std::vector<std::string> sps;  // SPS files merged into every trace; none without
    double sps_tolerance = 10;
    bool samples = true;  // read_shots keeps the samples (else each trace's only while it is read)
};

// The input: a path, or a reader (then the path only names the input in messages), or a descriptor of the
// path opened for reading (which the read then owns), read from its start or, `from_offset`, from its
// offset on (a file object's); and how a read of the input that waits may be given up.
struct read_source {
    std::string path;
    const input_reader* reader = nullptr;
    int fd = -1;
    bool from_offset = false;
    read_cancel cancel;
};

// What a failed read throws: the converter's fatal message.
struct read_failed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The messages of a read: every text once, in the order first given. A run repeats some of them for every
// trace; the caller sees each once, as Python's default warning filter would show it.
struct read_messages {
    std::vector<std::string> texts;
    std::unordered_set<std::string> seen;
    void add(std::string_view text);
};

// One row of the headers of a read: the trace record's header, the trace's start time (microseconds since
// 1970, from the recorder's clock where its layout has one, else from general header block 1), its count
// of samples (which the record's 16-bit num_samples cannot hold for a trace read whole), the value of
// every attribute of the catalogue, a quiet NaN where the trace's headers do not set it, and where its
// geometry came from.
struct trace_row {
    trace_record record;
    std::int64_t start_time_us;
    std::int64_t samples;
    double attributes[attribute_count];
    char geometry[8];  // with sps: "sps", "recorder" or "none"
};

// A shot as read: its header record and the traces written, their samples one after another (unless the
// read leaves them out), the count of each, and (unless the read leaves them out) their header rows.
struct shot_traces {
    shot_record shot;
    arena_array<float> samples;
    std::vector<std::int64_t> counts;
    arena_array<trace_row> headers;
};

// The records of SPS files, read on the calling thread; throws read_failed with the message of a card
// refused.
sps_records read_sps(const std::vector<std::string>& paths, read_messages& messages);

// Reads the whole input on the calling thread into `shots`: the shots with traces written, in input order.
// Throws read_failed with the fatal message of a read the converter ends; `shots` then holds the traces
// written before it.
void read_shots(const read_options& options, const read_source& source, read_messages& messages,
                std::vector<shot_traces>& shots);

// Sample buffers used again once the traces handed over are let go of: a reading thread and a consumer on
// two threads would otherwise meet at the allocator's lock for every trace, and pay for fresh pages.
class sample_pool {
  public:
    using buffers = std::vector<std::pair<std::unique_ptr<float[]>, std::size_t>>;  // with their capacities

    sample_pool();

    // A buffer of at least `count` floats, its capacity in `capacity`: from `stash` (the taker's own), which
    // takes all the pool holds when it has none that fits, so that the pool's lock is taken once a batch.
    std::unique_ptr<float[]> take(buffers& stash, std::size_t count, std::size_t& capacity);
    void give(std::unique_ptr<float[]> buffer, std::size_t capacity);

  private:
    static constexpr std::size_t kept_floats = std::size_t{1}
                                               << 22;  // 16 MiB held for use again, a queue's worth

    std::mutex mutex;
    buffers free;
    std::size_t free_floats = 0;
    // The forks the process had come through when the pool was made: in a child forked since, the mutex
    // may have been held by a thread that is not there, and buffers given back are freed instead.
    unsigned forks_at_creation;
};

// A trace's samples, given back to their pool when let go of.
struct pooled_samples {
    std::unique_ptr<float[]> data;
    std::size_t capacity = 0;
    std::shared_ptr<sample_pool> pool;

    pooled_samples() = default;
    pooled_samples(pooled_samples&& other) noexcept = default;
    pooled_samples& operator=(pooled_samples&& other) noexcept {  // what was held goes back with `other`
        std::swap(data, other.data);
        std::swap(capacity, other.capacity);
        std::swap(pool, other.pool);
        return *this;
    }
    ~pooled_samples() {
        if (pool && data) pool->give(std::move(data), capacity);
    }
};

// One trace handed over by a trace_stream: its shot's record, shared with the other traces of the shot, its
// samples and their count, and the count of the stream's messages given before it was committed.
struct handed_trace {
    std::shared_ptr<const shot_record> shot;
    pooled_samples samples;
    std::int64_t count = 0;
    std::size_t messages_before = 0;
};

// The traces handed over at once, and (when the read keeps them) their header rows, one a trace, where the
// reading thread wrote them.
struct trace_batch {
    std::vector<handed_trace> traces;
    std::vector<trace_row> rows;
};

// The traces of an input a batch at a time: the read runs on a thread of its own, which queues the traces it
// reads, up to queue_samples samples (or one trace longer than that), a trace's header row counted as
// row_samples samples, and waits while the queue is full; the consumer takes the whole queue at once. Memory
// stays bounded by the queue and the longest trace, however short the traces.
class trace_stream {
  public:
    static constexpr std::size_t queue_samples = std::size_t{1} << 22;  // 16 MiB of floats
    static constexpr std::size_t row_samples = (sizeof(trace_row) + sizeof(handed_trace)) / sizeof(float);
    // The consumer waits up to batch_wait for a queue to reach batch_samples before it takes it.
    static constexpr std::size_t batch_samples = queue_samples / 4;
    static constexpr std::chrono::milliseconds batch_wait{2};

    // `keep` stays alive for as long as the reading thread runs: what the source's reader reads through.
    trace_stream(read_options options, read_source source, std::shared_ptr<void> keep = {});
    ~trace_stream();  // close()
    trace_stream(const trace_stream&) = delete;
    trace_stream& operator=(const trace_stream&) = delete;

    enum class step { traces, end, waiting };
    // Takes the queued traces into `batch` (which it empties first), waiting up to `patience` for one:
    // step::traces with at least one; step::end at the end of the input, when messages() holds every
    // message; step::waiting when the time ran out first. A failed read rethrows its exception at its end.
    step take(trace_batch& batch, std::chrono::milliseconds patience);

    // The messages of the read up to the last batch taken, in order; a trace's messages_before counts those
    // that came before it.
    const std::vector<std::string>& messages() const { return texts; }

    // Stops the read and returns at once: a reading thread that waits in its source is woken where it can
    // be (a file's read), and otherwise left to end by itself when its source's read returns.
    void close();
    // In a child forked while the read ran, whose process holds no reading thread: lets go of the stream
    // without touching what that thread shares, which may be locked for ever.
    void abandon();

    struct shared_state;  // shared with the reading thread, which may outlive the stream after close

  private:
    std::shared_ptr<shared_state> shared;
    std::thread reader;
    std::vector<std::string> texts;  // the consumer's copy of the shared messages
    bool ended = false;              // the reading thread had finished when the last batch was taken
};
