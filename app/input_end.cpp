// The messages of an input that ends inside a record.
#include "app/input_end.hpp"

#include "par/par.hpp"

// Words the messages for input that stops too early: a cut header ends the run through err, while
// the other cases warn and return to the caller.
void header_cut(int record, std::int64_t read, std::int64_t required) {
    err("record %d: the input ends inside its header (%lld of %lld bytes)", record,
        static_cast<long long>(read), static_cast<long long>(required));
}

void traces_cut(int record, std::int64_t read, std::int64_t announced) {
    // std::int64_t may be plain long, so the casts make the arguments match %lld.
    warn("record %d: the input ends after %lld of its %lld traces", record, static_cast<long long>(read),
         static_cast<long long>(announced));
}

void trailer_cut(int record) {
    warn("record %d: the input ends inside its general trailer", record);
}

void trace_cut(std::int32_t trace_number) {
    warn("trace %d: the input ends inside this trace; its missing bytes read as 0xFF", trace_number);
}
