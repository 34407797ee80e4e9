// One tool call as the agent handles it. `arguments` is always a JSON object.
#pragma once

#include <string>

#include "platform/json_text.h"

namespace velkor {

struct ToolCall {
  std::string id;
  std::string name;
  Json arguments;

  bool operator==(const ToolCall&) const = default;
};

}  // namespace velkor
