#include "agent/memory.h"

#include <cerrno>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "term/style.h"

namespace velkor {

ProjectMemory::ProjectMemory(const std::string& dir)
    : path(path_join(dir, ".velkor_memory")), notes(_load()) {}

std::string ProjectMemory::_load() const {
  try {
    // The notes are taken exactly: invalid bytes replaced, line ends left as they are.
    return decode_utf8_lossy(read_file_bytes(path));
  } catch (const OsError&) {
    return "";
  }
}

std::string ProjectMemory::_reread() const {
  try {
    return decode_utf8_lossy(read_file_bytes(path));
  } catch (const OsError& e) {
    if (e.err() == ENOENT) return "";
    throw;
  }
}

void ProjectMemory::save() const { write_file_atomic(path, notes); }

void ProjectMemory::display() const {
  if (notes.empty()) {
    p(c(bBLK, "  (no project memory)"));
    return;
  }
  p();
  p(c(bCYN, BOLD, "  Project Memory"));
  p(c(bBLK, "  " + repeat("─", 50)));
  std::vector<std::string> lines = split_lines(notes);
  for (const auto& line : lines) p(c(bBLK, "  ") + line);
  p();
}

}  // namespace velkor
