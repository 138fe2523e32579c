// varnock._varnock, the compiled half of the Python package varnock: reads of SEG-D into NumPy arrays,
// the samples and trace headers handed over without a copy. The package's Python half turns what it
// returns into shots, traces, warnings and exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "python/reads.hpp"
#include "segd/segd.hpp"

namespace py = pybind11;
using namespace py::literals;

namespace {

ssize_t read_python_file(void* context, void* buffer, std::size_t count);

// A binary file object read for the converter, the GIL taken for each read: through readinto when it has
// one, else through read. What the object raises is kept, to be raised in place of the converter's message
// about a failed read.
struct python_file {
    py::object readinto;
    py::object read;
    std::exception_ptr error;
    input_reader reader{read_python_file, this};

    explicit python_file(const py::object& file) {
        if (py::hasattr(file, "readinto")) {
            readinto = file.attr("readinto");
        } else {
            read = file.attr("read");
        }
    }
    python_file(const python_file&) = delete;  // the reader points at it
    python_file& operator=(const python_file&) = delete;
};

ssize_t read_python_file(void* context, void* buffer, std::size_t count) {
    auto& file = *static_cast<python_file*>(context);
    const py::gil_scoped_acquire gil;
    try {
        if (file.readinto) {
            const py::object got =
                file.readinto(py::memoryview::from_memory(buffer, static_cast<ssize_t>(count)));
            if (got.is_none()) throw py::value_error("a non-blocking file without data cannot be read");
            const auto length = got.cast<ssize_t>();
            if (length < 0 || static_cast<std::size_t>(length) > count)
                throw py::value_error("readinto returned " + std::to_string(length) + " for a buffer of " +
                                      std::to_string(count) + " bytes");
            return length;
        }
        const py::bytes got = file.read(count);
        const std::string_view bytes = got;
        if (bytes.size() > count) throw py::value_error("read returned more bytes than were asked for");
        std::memcpy(buffer, bytes.data(), bytes.size());
        return static_cast<ssize_t>(bytes.size());
    } catch (...) {
        file.error = std::current_exception();
        errno = EIO;
        return -1;
    }
}

// The source as the read takes it: a path, or a file object read through python_file.
struct python_source {
    std::optional<python_file> file;
    read_source source;

    python_source(const py::object& path, const py::object& file_object, const std::string& name) {
        source.path = name;
        if (!file_object.is_none()) {
            file.emplace(file_object);
            source.reader = &file->reader;
        } else {
            source.path = path.cast<std::string>();
        }
    }

    // A failure of the file object itself is what the caller should see.
    void raise_file_error() const {
        if (file && file->error) std::rethrow_exception(file->error);
    }
};

read_options options_of(bool aux, bool gain, int ptmin, int ptmax, int ns, bool block_mode, bool whole,
                        std::vector<std::string> sps, double sps_tolerance) {
    return {
        aux,   gain,           ptmin,        ptmax, ns, block_mode ? input_mode::block : input_mode::stream,
        whole, std::move(sps), sps_tolerance};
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
py::dtype header_dtype(bool geometry) {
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
    for (std::size_t k = 0; k < (geometry ? attribute_count : recorder_attribute_count); ++k) {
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

// An array over memory that it then owns.
template <class Owner>
py::array owning_array(const py::dtype& dtype, std::size_t count, std::size_t stride, const void* data,
                       Owner&& owner) {
    auto* kept = new Owner(std::move(owner));
    const py::capsule release(kept, [](void* p) { delete static_cast<Owner*>(p); });
    return py::array(dtype, {static_cast<py::ssize_t>(count)}, {static_cast<py::ssize_t>(stride)}, data,
                     release);
}

py::array samples_array(sample_buffer& samples) {
    const float* data = samples.data.get();
    return owning_array(py::dtype::of<float>(), samples.size, sizeof(float), data, std::move(samples.data));
}

py::array headers_array(std::vector<trace_row>& headers, bool geometry) {
    const trace_row* data = headers.data();
    const std::size_t count = headers.size();
    return owning_array(header_dtype(geometry), count, sizeof(trace_row), data, std::move(headers));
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
    return failure ? py::object(py::str(*failure)) : py::object(py::none());
}

// The whole input: ([(values, samples, headers) per shot], messages, fatal message or None). The GIL is
// released while the converter reads.
py::tuple read_input(const py::object& path, const py::object& file, const std::string& name, bool aux,
                     bool gain, int ptmin, int ptmax, int ns, bool block_mode, bool whole,
                     std::vector<std::string> sps, double sps_tolerance) {
    const python_source input(path, file, name);
    const read_options options =
        options_of(aux, gain, ptmin, ptmax, ns, block_mode, whole, std::move(sps), sps_tolerance);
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
    input.raise_file_error();
    py::list shot_list;
    for (shot_traces& shot : shots) {
        shot_list.append(py::make_tuple(shot_values(shot.shot), samples_array(shot.samples),
                                        headers_array(shot.headers, !options.sps.empty())));
    }
    return py::make_tuple(shot_list, messages.texts, failure_or_none(failure));
}

// The traces of an input one at a time, read on a thread of the converter's own.
class python_trace_stream {
  public:
    python_trace_stream(const py::object& path, const py::object& file, const std::string& name, bool aux,
                        bool gain, int ptmin, int ptmax, int ns, bool block_mode, bool whole,
                        std::vector<std::string> sps, double sps_tolerance)
        : input(path, file, name),
          stream(std::make_unique<trace_stream>(
              options_of(aux, gain, ptmin, ptmax, ns, block_mode, whole, std::move(sps), sps_tolerance),
              input.source)) {}

    // The reading thread may be waiting for the GIL to read the file object.
    ~python_trace_stream() { close(); }

    void close() {
        const py::gil_scoped_release released;
        stream.reset();
    }

    // (values, header bytes, samples, messages, fatal message): values None at the end of the input.
    py::tuple next() {
        if (!stream) return py::make_tuple(py::none(), py::none(), py::none(), py::list(), py::none());
        handed_trace trace;
        std::vector<std::string> messages;
        bool got = false;
        std::optional<std::string> failure;
        {
            const py::gil_scoped_release released;
            try {
                got = stream->next(trace, messages);
            } catch (const read_failed& failed) {
                failure = failed.what();
            }
        }
        if (!got) {
            close();
            input.raise_file_error();
            return py::make_tuple(py::none(), py::none(), py::none(), messages, failure_or_none(failure));
        }
        if (trace.shot.number != shot_number) {
            shot_number = trace.shot.number;
            values = shot_values(trace.shot);
        }
        const float* data = trace.samples.get();
        py::array samples =
            owning_array(py::dtype::of<float>(), static_cast<std::size_t>(trace.header.samples),
                         sizeof(float), data, std::move(trace.samples));
        const py::bytes header(reinterpret_cast<const char*>(&trace.header), sizeof trace.header);
        return py::make_tuple(values, header, samples, messages, py::none());
    }

  private:
    python_source input;
    std::unique_ptr<trace_stream> stream;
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
    const auto points = [&](const std::vector<sps_point>& list) {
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
    return py::make_tuple(points(records.receivers), points(records.sources), columns, files, messages.texts,
                          failure_or_none(failure));
}

}  // namespace

PYBIND11_MODULE(_varnock, module) {
    module.doc() = "The compiled half of varnock: reads of SEG-D by the converter's own libraries.";
    module.def("read", &read_input, "path"_a, "file"_a, "name"_a, "aux"_a, "gain"_a, "ptmin"_a, "ptmax"_a,
               "ns"_a, "block_mode"_a, "whole"_a, "sps"_a, "sps_tolerance"_a);
    module.def("read_sps", &read_sps_tables, "paths"_a);
    module.def("header_dtype", &header_dtype, "geometry"_a = false);
    py::class_<python_trace_stream>(module, "TraceStream")
        .def(py::init<const py::object&, const py::object&, const std::string&, bool, bool, int, int, int,
                      bool, bool, std::vector<std::string>, double>(),
             "path"_a, "file"_a, "name"_a, "aux"_a, "gain"_a, "ptmin"_a, "ptmax"_a, "ns"_a, "block_mode"_a,
             "whole"_a, "sps"_a, "sps_tolerance"_a)
        .def("next", &python_trace_stream::next)
        .def("close", &python_trace_stream::close);
}
