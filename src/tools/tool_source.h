// Something outside the program that offers tools while it runs (a tool server): its rows change
// in the background as servers start, fail or change their lists, and are brought into the
// agent's set on the main thread only, at the points where that is safe (before each model request
// and when the prompt is drawn).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/tool_set.h"

namespace velkor {

class ToolSource {
 public:
  virtual ~ToolSource() = default;
  // Brings the source's rows in `set` up to date: adds the rows of tools that became ready,
  // removes those that went away. Returns the lines to show the user (a server that failed),
  // each once. Main thread only.
  virtual std::vector<std::string> sync(ToolSet& set) = 0;
  // The provider refused a request with `error`: when the message names one of the source's
  // tools, that tool is removed from `set` for the rest of the session and the warning to show
  // is returned; nullopt when no tool of the source is named. Main thread only.
  virtual std::optional<std::string> set_aside_rejected(ToolSet& set, const std::string& error) = 0;
};

}  // namespace velkor
