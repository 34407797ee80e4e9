#include "commands/conversation.h"

namespace velkor {

std::vector<CommandRow> conversation_rows() { return {}; }

}  // namespace velkor
