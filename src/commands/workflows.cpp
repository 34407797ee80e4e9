#include "commands/workflows.h"

namespace velkor {

std::vector<CommandRow> workflow_rows() { return {}; }

}  // namespace velkor
