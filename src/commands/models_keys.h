// Model and key commands: the model catalogue with custom model ids, switching models, and the key
// store.
#pragma once

#include <string>
#include <vector>

#include "commands/table.h"

namespace velkor {

class Agent;

// Model ids offered by Tab completion: the catalogue and the custom models.
std::vector<std::string> model_id_candidates();

}  // namespace velkor
