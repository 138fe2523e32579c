// repeats: the warnings held back by quiet=1. A text that has gone out once is only counted when it comes
// again; at the end of the run each such text gets one line with its count. The table is touched only
// between messages, never by the signal handlers of the held messages.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "par/par.hpp"

namespace {

// Distinct texts remembered. A run whose messages all differ (a number in each) keeps a bounded table: its
// later new texts go out every time, as without quiet.
constexpr std::size_t most_texts = 4096;

struct text_hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using repeat_counts = std::unordered_map<std::string, std::uint64_t, text_hash, std::equal_to<>>;

struct repeat_table {
    bool holding = false;
    repeat_counts counts;                           // repeats held back, by text
    std::vector<repeat_counts::value_type*> order;  // the texts in the order they first went out
};
repeat_table table;

// 2512 as "2,512".
std::string with_thousands(std::uint64_t count) {
    const std::string digits = std::to_string(count);
    std::string text;
    for (std::size_t at = 0; at < digits.size(); ++at) {
        if (at > 0 && (digits.size() - at) % 3 == 0) text += ',';
        text += digits[at];
    }
    return text;
}

}  // namespace

void hold_back_repeated_warnings(bool hold) {
    table = repeat_table{};
    table.holding = hold;
}

bool is_repeated_warning(std::string_view message) {
    if (!table.holding) return false;
    if (const auto found = table.counts.find(message); found != table.counts.end()) {
        ++found->second;
        return true;
    }
    if (table.order.size() < most_texts) table.order.push_back(&*table.counts.emplace(message, 0).first);
    return false;
}

void report_repeated_warnings() {
    if (!table.holding) return;
    // Taken out first: the lines below are warnings themselves, and a failure on the way reports again.
    const repeat_table held = std::exchange(table, repeat_table{});
    for (const repeat_counts::value_type* repeated : held.order) {
        if (repeated->second == 0) continue;
        // A text ending in line breaks of its own gets its count on its last line of text.
        const std::string_view text = repeated->first;
        const std::size_t ending = text.find_last_not_of('\n') + 1;
        warn("%.*s repeated %s time%s%s", static_cast<int>(ending), text.data(),
             with_thousands(repeated->second).c_str(), repeated->second == 1 ? "" : "s",
             text.data() + ending);
    }
}
