// The one table of the trace record's fields, and the Python tools' copy of it (tools/varnock_records.py):
// the tools must read every field where varnock writes it, as wide and as signed.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "app/trace_record.hpp"

namespace {

// "name first_byte width signed" for every field, one a line.
std::string cpp_fields() {
    std::ostringstream lines;
    for (const trace_record_field& field : trace_record_fields) {
        lines << field.name << ' ' << field.first_byte << ' ' << field.width << ' ' << field.is_signed
              << '\n';
    }
    return lines.str();
}

std::string python_fields() {
    const std::string command =
        std::string(PYTHON3_BINARY) +
        " -c '"
        "import struct, sys; sys.path.insert(0, sys.argv[1]); import varnock_records\n"
        "for f in varnock_records.FIELDS:\n"
        "    print(f.name, f.first_byte, struct.calcsize(\"=\" + f.code), int(f.code.islower()))"
        "' " VARNOCK_SOURCE_DIR "/tools";
    std::string lines;
    FILE* python = popen(command.c_str(), "r");
    if (!python) return lines;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, python)) lines += buffer;
    EXPECT_EQ(pclose(python), 0);
    return lines;
}

TEST(trace_record_fields, the_python_tools_read_every_field_where_varnock_writes_it) {
    EXPECT_EQ(python_fields(), cpp_fields());
}

}  // namespace
