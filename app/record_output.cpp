// The output of a run: trace records or SEG-Y.
#include "app/record_output.hpp"

#include <cstring>

#include "io/stream.hpp"

static_assert(max_trace_record_bytes <= stdout_reserve_limit);

namespace {

void fill_header(trace_record& header, const shot_record& shot, const trace_identity& trace, int count) {
    const segd_record_values& values = shot.values;
    header.field_record_number = values.file_number;
    header.field_trace_number = trace.field_trace_number;
    header.trace_id_code = trace.trace_id_code;
    header.delay_time = trace.delay_time;
    header.num_samples = static_cast<std::uint16_t>(count);
    header.sample_interval = static_cast<std::int16_t>(values.base_scan_interval_us);
    header.year_recorded = static_cast<std::int16_t>(values.year);
    header.day_of_year = static_cast<std::int16_t>(values.day_of_year);
    header.hour_of_day = static_cast<std::int16_t>(values.hour);
    header.minute_of_hour = static_cast<std::int16_t>(values.minute);
    header.second_of_minute = static_cast<std::int16_t>(values.second);
}

}  // namespace

record_output open_record_output(const run_parameters& par, const tape_input& tape) {
    record_output out;
    out.segy = par.segy != 0;
    out.scaled_after_decoding = out.segy && par.gain != 0;
    if (out.segy) {
        out.file.run = {par.tape, reads_tape_blocks(tape), par.gain, par.aux, par.ns, par.ptmin, par.ptmax};
    }
    return out;
}

float* reserve_trace(record_output& out) {
    out.room = sfreserve_stdout(out.segy ? segy_trace_room(out.file) : max_trace_record_bytes);
    return reinterpret_cast<float*>(out.room + trace_header_bytes);
}

std::endian decode_order(const record_output& out) {
    // SEG-Y samples are big-endian: the decoders store them so, unless gain is still to scale them.
    return out.segy && !out.scaled_after_decoding ? std::endian::big : std::endian::native;
}

void commit_trace(record_output& out, const shot_record& shot, const trace_identity& trace, int count) {
    fill_header(out.header, shot, trace, count);
    unsigned char* room = out.room;
    if (!out.segy) {
        std::memcpy(room, &out.header, trace_header_bytes);
        sfcommit_stdout(trace_header_bytes + sizeof(float) * count);
        return;
    }
    if (out.scaled_after_decoding) {
        samples_to_big_endian(reinterpret_cast<float*>(room + trace_header_bytes), count);
    }
    const segy_shot_description description{
        {shot.segd_revision[0], shot.segd_revision[1]}, shot.manufacturer_code, shot.format_code};
    sfcommit_stdout(lay_out_segy_trace(out.file, description, shot.number, out.header, room));
}

void finish_record_output(record_output& out) {
    if (out.segy) finish_segy_file(out.file);
}
