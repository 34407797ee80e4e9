#include "tools/tool_set.h"

#include <algorithm>

namespace velkor {

void ToolSet::add(ToolRow row) {
  if (row.name.empty()) throw ToolSetError("a tool needs a name");
  const std::string what = "tool '" + row.name + "'";
  if (contains(row.name)) throw ToolSetError(what + " is already defined");
  if (!row.schema) throw ToolSetError(what + " has no schema");
  if (!row.impl) throw ToolSetError(what + " has no implementation");
  if (row.display.label.empty()) throw ToolSetError(what + " has no display label");
  rows_.push_back(std::move(row));
  schemas_.reset();
}

bool ToolSet::remove(const std::string& name) {
  auto it =
      std::find_if(rows_.begin(), rows_.end(), [&](const ToolRow& r) { return r.name == name; });
  if (it == rows_.end()) return false;
  rows_.erase(it);
  schemas_.reset();
  return true;
}

std::size_t ToolSet::remove_origin(const std::string& origin) {
  const std::size_t before = rows_.size();
  std::erase_if(rows_, [&](const ToolRow& r) { return r.origin == origin; });
  if (rows_.size() != before) schemas_.reset();
  return before - rows_.size();
}

const ToolRow* ToolSet::find(const std::string& name) const {
  for (const ToolRow& row : rows_)
    if (row.name == name) return &row;
  return nullptr;
}

const Json& ToolSet::schemas() const {
  if (!schemas_) {
    Json list = Json::array();
    for (const ToolRow& row : rows_) list.push_back(row.schema());
    schemas_ = std::move(list);
  }
  return *schemas_;
}

}  // namespace velkor
