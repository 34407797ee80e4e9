// One tool call as the agent handles it. `arguments` is always a JSON object.
//
// Argument text that is not a JSON object (cut off by the length limit or a stalled stream) must
// not run the tool with its defaults: `arguments_error` then says why and the call is answered
// with a failure instead of being run.
#pragma once

#include <string>
#include <utility>

#include "platform/json_text.h"

namespace velkor {

struct ToolCall {
  ToolCall() = default;
  ToolCall(std::string id_, std::string name_, Json arguments_, std::string arguments_error_ = "")
      : id(std::move(id_)),
        name(std::move(name_)),
        arguments(std::move(arguments_)),
        arguments_error(std::move(arguments_error_)) {}

  std::string id;
  std::string name;
  Json arguments;
  std::string arguments_error;  // "" when the arguments were a JSON object or absent

  bool operator==(const ToolCall&) const = default;
};

}  // namespace velkor
