// The name Json without the JSON library, for headers that pass Json only by reference or
// pointer, or name it in a function declaration. The library is large and most units that see
// Json in a header never touch a value; a source file that builds, reads, copies or destroys one
// includes platform/json_text.h, which also has the text forms.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace velkor {

// nlohmann::ordered_json, so that members keep the order in which they were inserted or read.
using Json = nlohmann::ordered_json;

}  // namespace velkor
