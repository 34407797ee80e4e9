// Tool rows and the set an agent offers: one row per tool holds everything the program knows about
// it (the schema the model sees, the implementation, how the call line shows it, what kind of
// change it makes, whether its changes are snapshotted). The set keeps its rows in order; rows can
// be added and removed while the program runs (a tool server starting or stopping), and the next
// request carries the set as it is then.
//
// A set is a plain value owned by one agent; it is not shared between threads. Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/json_text.h"
#include "tools/tool_result.h"

namespace velkor {

// What a call of the tool can do, for the checks that run before it.
enum class ToolClass {
  read_only,    // reads the project, changes nothing
  edit,         // changes files in ways a snapshot takes back
  destructive,  // deletes or moves: asks before it runs while confirmation is on
  shell,        // runs a command or a program
  network,      // talks to a host
  outside,      // provided by something outside the program; nothing is known of it
};

// Runs one call; failures come back as a TR or escape as exceptions, which run_tool turns into
// a result (tools/registry.h).
using ToolImpl = std::function<TR(const Json& args, const std::string& workdir)>;
// The call's most telling argument as styled text for the call line. Never fails: arguments that
// are missing or of another type show a default or their text form.
using ToolPrimary = std::function<std::string(const Json& args)>;
// The row's entry in a request ({"type": "function", "function": {...}}). A function, so that a
// set can be made at start-up without building schemas that no request may need.
using ToolSchema = std::function<Json()>;

struct ToolDisplay {
  std::string icon;     // two columns wide: a narrow glyph carries a trailing blank
  std::string colour;   // SGR colour code of the icon and label
  std::string label;    // the call line's label and the tool spinner's
  ToolPrimary primary;  // empty: the first argument's value
};

struct ToolRow {
  std::string name;
  ToolSchema schema;
  ToolImpl impl;
  ToolDisplay display;
  ToolClass tool_class = ToolClass::outside;
  bool snapshots = false;  // its changes go into the snapshot journal
  std::string origin;      // who added it: empty for the built-in tools
};

struct ToolSetError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ToolSet {
 public:
  // Appends `row`. Raises ToolSetError, changing nothing, when the name is taken (the row already
  // there wins) or the row lacks a name, schema, implementation or display label.
  void add(ToolRow row);
  // Removes the row of that name; false when there is none.
  bool remove(const std::string& name);
  // Removes every row added by `origin`; how many went.
  std::size_t remove_origin(const std::string& origin);

  const ToolRow* find(const std::string& name) const;  // nullptr when unknown
  bool contains(const std::string& name) const { return find(name) != nullptr; }
  const std::vector<ToolRow>& rows() const { return rows_; }
  std::size_t size() const { return rows_.size(); }

  // The rows' schemas in order, as a request's "tools" member; made at the first call after a
  // change.
  const Json& schemas() const;

 private:
  std::vector<ToolRow> rows_;
  mutable std::optional<Json> schemas_;
};

}  // namespace velkor
