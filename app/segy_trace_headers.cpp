// The SEG-Y trace headers: the trace record's fields and SEG-Y's numbers, and trace header extension 1.
#include "app/segy_trace_headers.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <optional>
#include <type_traits>
#include <utility>

namespace {

// A field of the trace record at its byte position, its bytes in big-endian order.
template <std::size_t width>
void put_record_field(const std::uint8_t* native, std::uint8_t* at) {
    using bits = std::conditional_t<width == 2, std::uint16_t, std::uint32_t>;
    // An unsigned integer of the field's width carries its bits whatever the field's type, so
    // nothing is converted on the way.
    bits value;
    // Copying bytes in and out needs no alignment of either address.
    std::memcpy(&value, native, width);
    // On a little-endian machine the 2-byte value 0x0102 lies as 02 01; the swap makes it go out
    // as 01 02.
    if constexpr (std::endian::native == std::endian::little) {
        value = static_cast<bits>(width == 2 ? __builtin_bswap16(static_cast<std::uint16_t>(value))
                                             : __builtin_bswap32(static_cast<std::uint32_t>(value)));
    }
    std::memcpy(at, &value, width);
}

// Every field of the table, each with its constants folded in.
template <std::size_t... field>
void put_record_fields(const trace_record& record, std::uint8_t* header, std::index_sequence<field...>) {
    // Table offsets count bytes from the start of the record, while header positions count from 1,
    // hence the minus one.
    const auto* native = reinterpret_cast<const std::uint8_t*>(&record);
    (put_record_field<trace_record_fields[field].width>(native + trace_record_fields[field].offset,
                                                        header + trace_record_fields[field].first_byte - 1),
     ...);
}
// Any other width would take the 32-bit type above: 8 would copy past the end of value, 1 would
// leave part of it unset.
static_assert(std::all_of(std::begin(trace_record_fields), std::end(trace_record_fields),
                          [](const trace_record_field& f) { return f.width == 2 || f.width == 4; }));

}  // namespace

void put_segy_trace_header(const trace_record& record, segy_trace_numbers numbers, std::uint8_t* header) {
    // The buffer may hold an earlier trace, so bytes that no field covers must be cleared before
    // anything is placed.
    std::memset(header, 0, trace_header_bytes);
    for (const segy_own_field& field : segy_own_fields) {
        const std::int32_t value =
            field.value == segy_value::sequence_number   ? static_cast<std::int32_t>(numbers.sequence_number)
            : field.value == segy_value::ensemble_number ? numbers.ensemble_number
                                                         : numbers.ensemble_trace_number;
        // Going through 32 unsigned bits keeps the two's complement pattern: -2 is stored as FF FF
        // FF FE.
        put_big_endian(header + field.first_byte - 1, segy_own_field_width,
                       static_cast<std::uint32_t>(value));
    }
    put_record_fields(record, header, std::make_index_sequence<std::size(trace_record_fields)>());
}

segy_trace_header make_segy_trace_header(const trace_record& record, segy_trace_numbers numbers) {
    // Left uninitialised because the call below clears all the bytes first.
    segy_trace_header header;
    put_segy_trace_header(record, numbers, header.data());
    return header;
}

segy_trace_header make_segy_trace_extension_1(const trace_record& record, const segy_trace_numbers& numbers,
                                              const trace_attributes& a) {
    // Zeroed here, since absent attributes are skipped below and their bytes must read as zero.
    segy_trace_header header{};
    const auto put = [&header](int first_byte, int width, std::uint64_t value) {
        put_big_endian(header.data() + first_byte - 1, width, value);
    };
    const auto put_double = [&put](int first_byte, const std::optional<double>& v) {
        if (v) put(first_byte, 8, std::bit_cast<std::uint64_t>(*v));
    };
    put(1, 8, numbers.sequence_number);  // in the line
    put(9, 8, numbers.sequence_number);  // in the file
    // Widened as a signed number first, so a negative one fills all eight bytes with its sign.
    put(17, 8, static_cast<std::uint64_t>(std::int64_t{record.field_record_number}));
    put(25, 8, static_cast<std::uint64_t>(std::int64_t{numbers.ensemble_number}));
    put_double(33, a.receiver_elevation);
    put_double(41, a.receiver_depth);
    // With any other kind of coordinates the source's elevation and position stay zero.
    if (a.coordinates == coordinate_kind::projected) {
        put_double(49, a.source_elevation);
        put_double(97, a.source_x);
        put_double(105, a.source_y);
    }
    put_double(89, a.receiver_depth);  // the water column height at the receiver
    put_double(113, a.receiver_x);
    put_double(121, a.receiver_y);
    put(137, 4, record.num_samples);
    if (a.time_from == time_source::clock) {
        // The part of the second, in nanoseconds. The remainder takes the sign of the time, so a
        // negative one is moved up by a second: -1 gives 999999 microseconds, stored as 999999000,
        // which still fits four bytes.
        const std::int64_t microseconds = a.start_time_us - a.start_time_us / 1000000 * 1000000;
        put(141, 4, static_cast<std::uint64_t>((microseconds + (microseconds < 0 ? 1000000 : 0)) * 1000));
    }
    put_double(145, static_cast<double>(record.sample_interval));
    if (a.unit_serial) put(153, 4, *a.unit_serial);
    put(157, 2, 1);  // additional trace headers, this one included
    // Eight characters without the terminating zero fill bytes 233 to 240, the end of the header.
    std::memcpy(header.data() + 232, "SEG00001", 8);
    return header;
}
