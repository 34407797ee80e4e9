// A tool server's input schema made into one that every provider accepts as a function's
// "parameters": an object schema with "properties"; "$schema" and the other keywords that
// providers refuse are dropped; "additionalProperties": {} becomes true; local "$ref"s
// ("#/$defs/..." and "#/definitions/...") are put in place, a reference to a schema that is being
// put in place already (a cycle) or past a depth of 16 becoming {} (any value), and references
// elsewhere becoming {} too. The result is bounded in size however the references fan out. Pure;
// any thread.
#pragma once

#include "platform/json_text.h"

namespace velkor {

Json normalize_input_schema(const Json& schema);

}  // namespace velkor
