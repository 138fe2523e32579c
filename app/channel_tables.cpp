// The channel set tables of the run and the descale multipliers they hold.
#include "app/channel_tables.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "par/par.hpp"

namespace {

// Clearing the pointers and counts makes fit_tables see empty tables and allocate anew.
void release(channel_set_tables& tables) {
    free2float(tables.mmp);
    free2_of(tables.csd);
    tables.mmp = nullptr;
    tables.csd = nullptr;
    tables.scan_types = tables.sets_per_scan_type = 0;
}

}  // namespace

channel_set_tables::~channel_set_tables() {
    release(*this);
}

void fit_tables(channel_set_tables& tables, int scan_types, int sets, bool with_gain) {
    const bool fits = tables.csd && scan_types <= tables.scan_types && sets <= tables.sets_per_scan_type;
    // A multiplier table left from a shot with gain does no harm to one without, but a shot with
    // gain needs one even when the descriptors fit.
    if (fits && (tables.mmp || !with_gain)) return;

    // Neither dimension shrinks: 2 x 10 tables asked for 1 x 20 become 2 x 20.
    scan_types = std::max(scan_types, tables.scan_types);
    sets = std::max(sets, tables.sets_per_scan_type);
    release(tables);
    // The inner dimension comes first, for access as [scan type][channel set].
    tables.csd = alloc2_of<segd_channel_set_header>(std::size_t(sets), std::size_t(scan_types));
    if (!tables.csd) err("error at csd allocation");
    tables.scan_types = scan_types;
    tables.sets_per_scan_type = sets;
    if (with_gain) {
        tables.mmp = alloc2float(sets, scan_types);
        if (!tables.mmp) err("error at mmp allocation");
    }
}

float descale_multiplier(const segd_channel_set_header& csh, descale_byte_order order) {
    const std::uint8_t high = csh.descale_multiplier[order.high];
    const std::uint8_t low = csh.descale_multiplier[order.low];
    // Bytes 0x84 and 0x00 give 4 * 256 / 1024 = 1, made -1 by the sign bit, so the multiplier is
    // 0.5.
    float exponent = static_cast<float>((high & 0x7F) * 256 + low) * 0.0009765625f;
    if (high & 0x80) exponent = -exponent;
    return static_cast<float>(std::pow(2.0, static_cast<double>(exponent)));
}
