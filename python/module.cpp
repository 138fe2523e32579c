// varnock._varnock, the compiled half of the Python package varnock: reads of SEG-D into NumPy arrays,
// the samples and trace headers handed over without a copy. The package's Python half turns what it
// returns into shots, traces, warnings and exceptions.
#include <cxxabi.h>
#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "python/reads.hpp"
#include "segd/segd.hpp"

namespace py = pybind11;
using namespace py::literals;

namespace {

ssize_t read_python_file(void* context, void* buffer, std::size_t count);

std::string type_name(const py::handle& object) {
    return py::str(py::type::handle_of(object).attr("__name__"));
}

// A text of the converter as Python's: bytes that are not UTF-8 (of a file's name, of the input) escaped.
py::str text(std::string_view bytes) {
    PyObject* decoded =
        PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "backslashreplace");
    if (!decoded) throw py::error_already_set();  // out of memory
    return py::reinterpret_steal<py::str>(decoded);
}

py::list texts(const std::vector<std::string>& messages) {
    py::list list;
    for (const std::string& message : messages) list.append(text(message));
    return list;
}

// The descriptor of a raw file object (a file, a socket's), which holds no bytes of its own that the
// descriptor does not: a read may wait for it outside Python; -1 for any other object.
int raw_descriptor(const py::object& file) {
    if (!py::isinstance(file, py::module_::import("io").attr("RawIOBase"))) return -1;
    try {
        return file.attr("fileno")().cast<int>();
    } catch (const py::error_already_set&) {
        return -1;
    }
}

// A binary file object read for the converter, the GIL taken for each read: through readinto when it has
// one, else through read. What the object raises first is kept, to be raised in place of the converter's
// message about a failed read, and ends its reads: the object is not called again.
struct python_file {
    py::object readinto;
    const char* readinto_name = "readinto";
    py::object read;
    std::exception_ptr error;
    input_reader reader{read_python_file, this, -1, chunk_bytes};

    // Each call costs a turn of the GIL, which a busy Python thread holds for up to its switch interval
    // (5 ms): a stream is read in large chunks, and through readinto1 where there is one, which returns
    // after one read of the raw file, so that a pipe's bytes come as they arrive.
    static constexpr std::size_t chunk_bytes = std::size_t{64} << 20;

    explicit python_file(const py::object& file) {
        if (py::hasattr(file, "readinto1")) {
            readinto = file.attr("readinto1");
            readinto_name = "readinto1";
        } else if (py::hasattr(file, "readinto")) {
            readinto = file.attr("readinto");
        } else {
            read = file.attr("read");
        }
        reader.fd = raw_descriptor(file);
    }
    python_file(const python_file&) = delete;  // the reader points at it
    python_file& operator=(const python_file&) = delete;
    // May be the last owner on a reading thread left to end by itself.
    ~python_file() {
        if (!Py_IsInitialized()) {
            readinto.release();
            read.release();
            return;
        }
        const py::gil_scoped_acquire gil;
        readinto = py::object();
        read = py::object();
        error = nullptr;
    }
};

ssize_t read_python_file(void* context, void* buffer, std::size_t count) {
    auto& file = *static_cast<python_file*>(context);
    errno = EIO;
    if (file.error) return -1;
    const py::gil_scoped_acquire gil;
    try {
        if (file.readinto) {
            const py::object got =
                file.readinto(py::memoryview::from_memory(buffer, static_cast<ssize_t>(count)));
            if (got.is_none()) throw py::value_error("a non-blocking file without data cannot be read");
            if (!py::isinstance<py::int_>(got))
                throw py::type_error(std::string(file.readinto_name) + " returned " + type_name(got) +
                                     ", not an int");
            const py::int_ length = got;
            if (length < py::int_(0) || length > py::int_(count))
                throw py::value_error(std::string(file.readinto_name) + " returned " +
                                      py::str(static_cast<const py::handle&>(length)).cast<std::string>() +
                                      " for a buffer of " + std::to_string(count) + " bytes");
            return length.cast<ssize_t>();
        }
        const py::object got = file.read(count);
        if (!py::isinstance<py::bytes>(got) && !py::isinstance<py::bytearray>(got))
            throw py::type_error("read returned " + type_name(got) + ", not bytes");
        const py::buffer_info bytes = py::buffer(got).request();
        const auto size = static_cast<std::size_t>(bytes.size);
        if (size > count)
            throw py::value_error("read returned " + std::to_string(size) + " bytes where " +
                                  std::to_string(count) + " were asked for");
        std::memcpy(buffer, bytes.ptr, size);
        return static_cast<ssize_t>(size);
    } catch (const abi::__forced_unwind&) {
        throw;  // the thread's own end, at the interpreter's exit
    } catch (...) {
        file.error = std::current_exception();
        errno = EIO;
        return -1;
    }
}

// Python's signal handlers run while a read of a file waits, so that Ctrl-C ends it: the handler's
// exception (KeyboardInterrupt) is kept, and gives the read up.
struct signal_check {
    std::exception_ptr error;

    static bool given_up(void* context) {
        auto& check = *static_cast<signal_check*>(context);
        if (check.error) return true;
        const py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) check.error = std::make_exception_ptr(py::error_already_set());
        return check.error != nullptr;
    }
};

// A descriptor of the input at path, opened as the converter opens it: the GIL is released while the open
// waits (for a FIFO's writer), and Python's signal handlers run when a signal ends the wait. A failure
// raises the OSError of its errno.
int open_input(const py::bytes& path) {
    const std::string name = path;
    for (;;) {
        int fd = -1;
        int error = 0;
        {
            const py::gil_scoped_release released;
            fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
            error = errno;
            // A directory opens, and fails at its first read: it is refused as open() refuses it.
            struct stat status {};
            if (fd >= 0 && fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
                close(fd);
                fd = -1;
                error = EISDIR;
            }
        }
        if (fd >= 0) return fd;
        if (error != EINTR) {
            errno = error;
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
            throw py::error_already_set();
        }
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
}

// A copy of the descriptor of a file object whose readinto would read the same bytes from it, and leave it at
// the same offset: an io.FileIO of a regular file open for reading, or an io.BufferedReader over one that
// holds no bytes read ahead (its position the descriptor's); the copy shares the descriptor's offset. -1 for
// any other object, a subclass among them, whose reads may be its own.
int plain_file_descriptor(const py::object& file) {
    const py::module_ io = py::module_::import("io");
    const bool buffered = file.get_type().is(io.attr("BufferedReader"));
    try {
        const py::object raw = buffered ? file.attr("raw") : file;
        if (!raw.get_type().is(io.attr("FileIO")) || raw.attr("closed").cast<bool>() ||
            !raw.attr("readable")().cast<bool>())
            return -1;
        if (buffered && !file.attr("tell")().equal(raw.attr("tell")())) return -1;  // bytes read ahead
        const int fd = raw.attr("fileno")().cast<int>();
        struct stat status {};
        if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
        return fcntl(fd, F_DUPFD_CLOEXEC, 0);
    } catch (const py::error_already_set&) {
        return -1;  // not what it seems: read through its methods, whose errors are then raised
    }
}

// The source as the read takes it: a path and its descriptor (which the read takes over), or a file
// object read through python_file or, a plain file, from a copy of its descriptor; `name` names the input in
// messages.
struct python_source {
    std::optional<python_file> file;
    read_source source;

    python_source(int fd, const py::object& file_object, const py::bytes& name) {
        source.path = name;
        source.fd = fd;
        if (!file_object.is_none()) {
            file.emplace(file_object);
            source.reader = &file->reader;
        }
    }

    // Reads the file object as a plain file when it is one, as a path's file is and without the GIL, so
    // that a busy Python thread cannot hold the read up; whether it does.
    bool read_as_plain_file(const py::object& file_object) {
        const int fd = plain_file_descriptor(file_object);
        if (fd < 0) return false;
        file.reset();
        source.reader = nullptr;
        source.fd = fd;
        source.from_offset = true;
        return true;
    }

    // Whether the reading thread takes the GIL to read.
    bool reads_through_python() const { return file.has_value(); }

    // A failure of the file object itself is what the caller should see.
    void raise_file_error() const {
        if (file && file->error) std::rethrow_exception(file->error);
    }
};

// A file object of a stream read as a plain file when it is one; the io.BufferedReader among them, whose
// position relearn_position puts right once the read is over.
py::object read_as_plain_file(python_source& input, const py::object& file, bool block_mode) {
    if (file.is_none() || block_mode || !input.read_as_plain_file(file)) return {};
    return py::hasattr(file, "raw") ? file : py::object();
}

// The read moved the descriptor's offset behind the buffered reader's back, which keeps its own: tell() has
// it learn it again.
void relearn_position(py::object& buffered_reader) {
    if (!buffered_reader) return;
    try {
        buffered_reader.attr("tell")();
    } catch (const py::error_already_set&) {  // closed meanwhile: it has no position to keep
    }
    buffered_reader = py::object();
}

read_options options_of(bool aux, bool gain, int ptmin, int ptmax, int ns, bool block_mode, bool whole,
                        bool headers, bool qc, std::vector<std::string> sps, double sps_tolerance) {
    return {aux,          gain,
            ptmin,        ptmax,
            ns,           block_mode ? input_mode::block : input_mode::stream,
            whole,        headers,
            qc,           std::move(sps),
            sps_tolerance};
}

const char* numpy_format(const trace_record_field& field) {
    switch (field.width) {
        case 1:
            return field.is_signed ? "i1" : "u1";
        case 2:
            return field.is_signed ? "i2" : "u2";
        default:
            return field.is_signed ? "i4" : "u4";
    }
}

// One row per trace (a trace_row): every field of the trace record at its place in the record's 240 bytes,
// then the start time and every attribute by its name (those of a geometry merge only with `geometry`).
py::dtype make_header_dtype(bool geometry) {
    py::list names, formats, offsets;
    for (const trace_record_field& field : trace_record_fields) {
        names.append(field.name);
        formats.append(numpy_format(field));
        offsets.append(offsetof(trace_row, record) + field.offset);
    }
    names.append("start_time_us");
    formats.append("i8");
    offsets.append(offsetof(trace_row, start_time_us));
    names.append("samples");
    formats.append("i8");
    offsets.append(offsetof(trace_row, samples));
    for (std::size_t k = 0; k < attribute_count; ++k) {
        if (is_geometry(attribute_infos[k].id) && !geometry) continue;
        names.append(attribute_infos[k].name);
        formats.append("f8");
        offsets.append(offsetof(trace_row, attributes) + k * sizeof(double));
    }
    if (geometry) {
        names.append("geometry");
        formats.append("S" + std::to_string(sizeof(trace_row::geometry)));
        offsets.append(offsetof(trace_row, geometry));
    }
    return py::dtype::from_args(py::dict("names"_a = names, "formats"_a = formats, "offsets"_a = offsets,
                                         "itemsize"_a = sizeof(trace_row)));
}

// Made once each: a dtype of some hundred fields takes long to build. Never destroyed, since the
// interpreter may be gone by then.
const py::dtype& header_dtype(bool geometry) {
    static const auto* plain = new py::dtype(make_header_dtype(false));
    static const auto* merged = new py::dtype(make_header_dtype(true));
    return geometry ? *merged : *plain;
}

// An array over memory that it then owns.
template <class Owner>
py::array owning_array(const py::dtype& dtype, std::size_t count, std::size_t stride, const void* data,
                       Owner&& owner) {
    auto* kept = new Owner(std::move(owner));
    const py::capsule release(kept, [](void* p) { delete static_cast<Owner*>(p); });
    return py::array(dtype, {static_cast<py::ssize_t>(count)}, {static_cast<py::ssize_t>(stride)}, data,
                     release);
}

template <class T>
py::array arena_array_of(const py::dtype& dtype, arena_array<T>& array) {
    return owning_array(dtype, array.size, sizeof(T), array.data, std::move(array.segment));
}

py::array headers_array(std::vector<trace_row>& headers, bool geometry) {
    const trace_row* data = headers.data();
    const std::size_t count = headers.size();
    return owning_array(header_dtype(geometry), count, sizeof(trace_row), data, std::move(headers));
}

// The base of a trace's samples array: gives the buffer back to its pool when the array goes. A plain object
// of its own type, not a capsule over a copy on the heap: one is made for every trace.
struct samples_owner {
    PyObject ob_base;
    pooled_samples samples;
};

void release_samples_owner(PyObject* self) {
    PyTypeObject* const type = Py_TYPE(self);
    reinterpret_cast<samples_owner*>(self)->samples.~pooled_samples();
    type->tp_free(self);
    Py_DECREF(type);
}

PyTypeObject* samples_owner_type() {
    static PyTypeObject* const type = [] {
        static PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(release_samples_owner)},
                                      {0, nullptr}};
        // The type's name, size, flags and slots, as Python's type maker takes them.
        static PyType_Spec layout = {"varnock._varnock.TraceSamples", sizeof(samples_owner), 0,
                                     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
        PyObject* made = PyType_FromSpec(&layout);
        if (!made) throw py::error_already_set();
        return reinterpret_cast<PyTypeObject*>(made);  // kept for good, as the dtypes are
    }();
    return type;
}

// A 1-D float32 array over a trace's samples, which it takes over; made with NumPy's own constructor, since
// pybind11's builds vectors of the shape and strides and looks the dtype up for every array.
py::object samples_array(handed_trace& trace) {
    static const auto* float32 = new py::dtype(py::dtype::of<float>());
    PyTypeObject* const type = samples_owner_type();
    PyObject* const owner = type->tp_alloc(type, 0);
    if (!owner) throw py::error_already_set();
    float* const data = trace.samples.data.get();
    new (&reinterpret_cast<samples_owner*>(owner)->samples) pooled_samples(std::move(trace.samples));
    const auto& api = py::detail::npy_api::get();
    Py_intptr_t length = static_cast<Py_intptr_t>(trace.count);
    PyObject* const array =
        api.PyArray_NewFromDescr_(api.PyArray_Type_, float32->inc_ref().ptr(), 1, &length, nullptr, data,
                                  py::detail::npy_api::NPY_ARRAY_WRITEABLE_, nullptr);
    if (!array) {
        Py_DECREF(owner);
        throw py::error_already_set();
    }
    if (api.PyArray_SetBaseObject_(array, owner) != 0) {  // takes the owner, also when it fails
        Py_DECREF(array);
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(array);
}

// The values of a shot's general header (and of the counts its header record gives).
py::dict shot_values(const shot_record& shot) {
    const segd_record_values& v = shot.values;
    const shot_counts& c = shot.counts;
    py::object revision = py::none();
    if (shot.segd_revision[0] != 0 || shot.segd_revision[1] != 0)
        revision = py::make_tuple(shot.segd_revision[0], shot.segd_revision[1]);
    return py::dict(
        "shot"_a = shot.number, "field_record"_a = v.file_number, "year"_a = v.year,
        "day_of_year"_a = v.day_of_year, "hour"_a = v.hour, "minute"_a = v.minute, "second"_a = v.second,
        "manufacturer"_a = bcd2(shot.manufacturer_code), "revision"_a = revision,
        "format"_a = bcd4(static_cast<std::uint8_t>(shot.format_code >> 8),
                          static_cast<std::uint8_t>(shot.format_code & 0xFF)),
        "sample_interval"_a = v.base_scan_interval_us, "samples"_a = shot.samples,
        "general_header_blocks"_a = 1 + c.n_gh, "scan_types"_a = c.n_str,
        "channel_sets"_a = shot.sets_per_scan_type, "sample_skew_blocks"_a = c.n_sk,
        "extended_header_blocks"_a = c.n_ec, "external_header_blocks"_a = c.n_ex, "traces"_a = shot.traces);
}

py::object failure_or_none(const std::optional<std::string>& failure) {
    return failure ? py::object(text(*failure)) : py::object(py::none());
}

// The whole input: ([(values, samples, counts, headers) per shot], messages, fatal message or None), the
// samples None without `samples` (a read of the headers only). The GIL is released while the converter
// reads.
py::tuple read_input(int fd, const py::object& file, const py::bytes& name, bool aux, bool gain, int ptmin,
                     int ptmax, int ns, bool block_mode, bool whole, bool headers, bool qc,
                     std::vector<std::string> sps, double sps_tolerance, bool samples) {
    python_source input(fd, file, name);
    py::object buffered_reader = read_as_plain_file(input, file, block_mode);
    signal_check interrupt;
    input.source.cancel = {signal_check::given_up, &interrupt};
    read_options options = options_of(aux, gain, ptmin, ptmax, ns, block_mode, whole, headers, qc,
                                      std::move(sps), sps_tolerance);
    options.samples = samples;
    read_messages messages;
    std::vector<shot_traces> shots;
    std::optional<std::string> failure;
    {
        const py::gil_scoped_release released;
        try {
            read_shots(options, input.source, messages, shots);
        } catch (const read_failed& failed) {
            failure = failed.what();
        }
    }
    relearn_position(buffered_reader);
    if (interrupt.error) std::rethrow_exception(interrupt.error);
    input.raise_file_error();
    py::list shot_list;
    for (shot_traces& shot : shots) {
        py::object headers = py::none();
        if (options.headers) headers = arena_array_of(header_dtype(!options.sps.empty()), shot.headers);
        py::object data = py::none();
        if (options.samples) data = arena_array_of(py::dtype::of<float>(), shot.samples);
        shot_list.append(py::make_tuple(
            shot_values(shot.shot), data,
            py::array_t<std::int64_t>(static_cast<py::ssize_t>(shot.counts.size()), shot.counts.data()),
            headers));
    }
    return py::make_tuple(shot_list, texts(messages.texts), failure_or_none(failure));
}

// The traces of an input one at a time, read on a thread of the converter's own. While it waits for a
// trace, Python's signal handlers run every tenth of a second, so that Ctrl-C ends the wait.
class python_trace_stream {
  public:
    python_trace_stream(int fd, const py::object& file, const py::bytes& name, bool aux, bool gain, int ptmin,
                        int ptmax, int ns, bool block_mode, bool whole, bool headers, bool qc,
                        std::vector<std::string> sps, double sps_tolerance)
        : stream_headers(headers),
          geometry(!sps.empty()),
          input(std::make_shared<python_source>(fd, file, name)),
          buffered_reader(read_as_plain_file(*input, file, block_mode)),
          stream(std::make_unique<trace_stream>(options_of(aux, gain, ptmin, ptmax, ns, block_mode, whole,
                                                           headers, qc, std::move(sps), sps_tolerance),
                                                input->source, input)) {}

    ~python_trace_stream() { close(); }

    void close() {
        if (getpid() != owner) return abandon();
        {
            const py::gil_scoped_release released;  // the reading thread may be waiting for the GIL
            stream.reset();
        }
        relearn_position(buffered_reader);
    }

    // The traces at hand, at least one unless the input ended: ([(values, samples, messages before or None)],
    // their header rows, the messages after them, ended, fatal message). The GIL is let go only to wait, so
    // that a busy Python thread costs a wait a batch, not a trace.
    py::tuple next() {
        if (stream && getpid() != owner) {
            abandon();
            throw std::runtime_error(
                "this iter_traces began before os.fork(), and its reading thread is not in this process");
        }
        std::optional<std::string> failure;
        const trace_stream::step step = stream ? take(failure) : trace_stream::step::end;
        const std::vector<std::string>& messages = stream ? stream->messages() : no_messages;
        py::list batch(static_cast<py::ssize_t>(taken.traces.size()));
        py::ssize_t index = 0;
        for (handed_trace& trace : taken.traces) {
            PyList_SET_ITEM(batch.ptr(), index++,
                            py::make_tuple(values_of(*trace.shot), samples_array(trace),
                                           messages_until(messages, trace.messages_before))
                                .release()
                                .ptr());
        }
        taken.traces.clear();  // handed over: never again, also not by a call after close()
        const bool ended = step == trace_stream::step::end;
        py::object after = py::list();
        if (ended && messages_handed < messages.size()) after = messages_until(messages, messages.size());
        if (ended && stream) {
            close();
            input->raise_file_error();
        }
        const py::object headers =
            stream_headers ? py::object(headers_array(taken.rows, geometry)) : py::object(py::none());
        return py::make_tuple(batch, headers, after, ended, failure_or_none(failure));
    }

  private:
    void abandon() {
        if (stream) stream.release()->abandon();
    }

    // The next batch of the stream into `taken`: what comes within a moment, waited for with the GIL held,
    // since getting it back costs up to a busy thread's switch interval (5 ms), unless the reading thread
    // needs it to read; else waited for with the GIL let go, Python's signal handlers run every tenth of a
    // second.
    trace_stream::step take(std::optional<std::string>& failure) {
        trace_stream::step step = trace_stream::step::waiting;
        try {
            if (!input->reads_through_python()) step = stream->take(taken, held_wait);
            while (step == trace_stream::step::waiting) {
                {
                    const py::gil_scoped_release released;
                    step = stream->take(taken, std::chrono::milliseconds(100));
                }
                if (step == trace_stream::step::waiting && PyErr_CheckSignals() != 0)
                    throw py::error_already_set();
            }
        } catch (const read_failed& failed) {
            failure = failed.what();
            step = trace_stream::step::end;
        }
        return step;
    }

    // The messages after those handed over and before the `until`th; None when there are none.
    py::object messages_until(const std::vector<std::string>& messages, std::size_t until) {
        if (until == messages_handed) return py::none();
        const std::vector<std::string> given(messages.begin() + static_cast<std::ptrdiff_t>(messages_handed),
                                             messages.begin() + static_cast<std::ptrdiff_t>(until));
        messages_handed = until;
        return texts(given);
    }

    const py::dict& values_of(const shot_record& shot) {
        if (shot.number != shot_number) {
            shot_number = shot.number;
            values = shot_values(shot);
        }
        return values;
    }

    static constexpr std::chrono::milliseconds held_wait{1};
    static inline const std::vector<std::string> no_messages;

    pid_t owner = getpid();
    bool stream_headers;
    bool geometry;  // the rows carry the attributes of a geometry merge
    std::shared_ptr<python_source> input;
    py::object buffered_reader;  // a plain file's reader, told its position again when the read ends
    std::unique_ptr<trace_stream> stream;
    trace_batch taken;  // the batch being handed over, its vectors' room kept for the next
    std::size_t messages_handed = 0;
    int shot_number = 0;
    py::dict values;
};

// The records of SPS files as columns: ({R columns}, {S columns}, {X columns}, [(path, revision)], messages,
// fatal message or None); an unset value is NaN.
py::tuple read_sps_tables(const std::vector<std::string>& paths) {
    read_messages messages;
    sps_records records;
    std::optional<std::string> failure;
    {
        const py::gil_scoped_release released;
        try {
            records = read_sps(paths, messages);
        } catch (const read_failed& failed) {
            failure = failed.what();
        }
    }
    const auto number = [](const auto& v) { return v ? static_cast<double>(*v) : std::nan(""); };
    const auto points = [&](const sps_point_list& list) {
        py::list line, point, index, code, static_ms, depth, datum, uphole, water, easting, northing,
            elevation, file, card;
        for (const sps_point& p : list) {
            line.append(p.line);
            point.append(p.point);
            index.append(p.index);
            code.append(std::string(p.code.data()));
            static_ms.append(number(p.static_ms));
            depth.append(number(p.depth));
            datum.append(number(p.datum));
            uphole.append(number(p.uphole_ms));
            water.append(number(p.water_depth));
            easting.append(number(p.easting));
            northing.append(number(p.northing));
            elevation.append(number(p.elevation));
            file.append(p.origin.file);
            card.append(p.origin.line);
        }
        return py::dict("line"_a = line, "point"_a = point, "index"_a = index, "code"_a = code,
                        "static"_a = static_ms, "depth"_a = depth, "datum"_a = datum,
                        "uphole_time"_a = uphole, "water_depth"_a = water, "easting"_a = easting,
                        "northing"_a = northing, "elevation"_a = elevation, "file"_a = file, "card"_a = card);
    };
    py::dict columns;
    const char* names[] = {"field_record",  "source_line", "source_point",      "source_index",
                           "from_channel",  "to_channel",  "channel_increment", "receiver_line",
                           "from_receiver", "to_receiver", "receiver_index",    "file",
                           "card"};
    std::vector<py::list> x(std::size(names));
    for (const sps_relation& r : records.relations) {
        const py::object values[] = {
            py::int_(r.field_record),      py::float_(r.source_line),   py::float_(r.source_point),
            py::int_(r.source_index),      py::int_(r.from_channel),    py::int_(r.to_channel),
            py::int_(r.channel_increment), py::float_(r.receiver_line), py::float_(r.from_receiver),
            py::float_(r.to_receiver),     py::int_(r.receiver_index),  py::int_(r.origin.file),
            py::int_(r.origin.line)};
        for (std::size_t k = 0; k < x.size(); ++k) x[k].append(values[k]);
    }
    for (std::size_t k = 0; k < x.size(); ++k) columns[names[k]] = x[k];
    py::list files;
    for (const sps_file_info& f : records.files)
        files.append(py::make_tuple(f.path, sps_revision_name(f.revision)));
    return py::make_tuple(points(records.receivers), points(records.sources), columns, files,
                          texts(messages.texts), failure_or_none(failure));
}

}  // namespace

PYBIND11_MODULE(_varnock, module) {
    module.doc() = "The compiled half of varnock: reads of SEG-D by the converter's own libraries.";
    module.attr("__version__") = VARNOCK_VERSION;
    module.def("open_input", &open_input, "path"_a);
    module.def("read", &read_input, "fd"_a, "file"_a, "name"_a, "aux"_a, "gain"_a, "ptmin"_a, "ptmax"_a,
               "ns"_a, "block_mode"_a, "whole"_a, "headers"_a, "qc"_a, "sps"_a, "sps_tolerance"_a,
               "samples"_a = true);
    module.def("read_sps", &read_sps_tables, "paths"_a);
    module.def(
        "header_dtype", [](bool geometry) { return header_dtype(geometry); }, "geometry"_a = false);
    py::class_<python_trace_stream>(module, "TraceStream")
        .def(py::init<int, const py::object&, const py::bytes&, bool, bool, int, int, int, bool, bool, bool,
                      bool, std::vector<std::string>, double>(),
             "fd"_a, "file"_a, "name"_a, "aux"_a, "gain"_a, "ptmin"_a, "ptmax"_a, "ns"_a, "block_mode"_a,
             "whole"_a, "headers"_a, "qc"_a, "sps"_a, "sps_tolerance"_a)
        .def("next", &python_trace_stream::next)
        .def("close", &python_trace_stream::close);
}
