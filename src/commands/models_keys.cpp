#include "commands/models_keys.h"

namespace velkor {

std::vector<CommandRow> model_key_rows() { return {}; }

std::vector<std::string> model_id_candidates() { return {}; }

}  // namespace velkor
