// Damage that a corrupted or non-standard recorder leaves in a shot: counts and lengths escaped to values
// far beyond what the shot holds. The hostile-input tests of the program and of the Python module run the
// same table, on hostile_base_shot, the latter through segdgen's damage= word.
#pragma once

#include <span>
#include <string_view>

#include "segdgen/segd_writer.hpp"

namespace segd_writer {

struct shot_damage {
    const char* name;  // a word: letters, digits and underscores
    void (*damage)(shot& s);
};

extern const std::span<const shot_damage> shot_damages;

// The damage named so, or null.
const shot_damage* find_damage(std::string_view name);

// A small sound shot with every part a tape can be cut in: general header blocks 1 and 2, a channel set
// descriptor, trace headers, extensions, samples and a trailer. segdgen writes it with the words
// format=8036 traces=3 samples=10 extensions=1 trailers=1.
shot_options hostile_base_shot();

}  // namespace segd_writer
