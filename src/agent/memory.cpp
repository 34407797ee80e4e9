#include "agent/memory.h"

#include <cerrno>
#include <optional>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {
namespace {

// A cloned repository chooses what its memory file is, and the notes go to the provider in every
// system prompt: a link to a secret outside the tree, a device without end or a FIFO that never
// opens must not be read.
constexpr long long kMaxMemoryBytes = 256 * 1024;

// The file's text; nullopt when there is no file. A file that is refused raises FileReadError
// saying why; other read failures raise OsError.
std::optional<std::string> read_memory_file(const std::string& path) {
  std::string dir = path_dirname(path);
  std::string resolved = _resolve(dir, path_basename(path));
  if (!path_within(resolved, _resolve(dir, ""))) {
    if (!path_exists(path)) return std::nullopt;
    throw FileReadError(path_basename(path) + " points outside the working directory");
  }
  try {
    return bytes_to_text(
        read_file_bytes(path, {.regular_only = true, .max_bytes = kMaxMemoryBytes}));
  } catch (const FileTooLarge&) {
    throw FileReadError(path_basename(path) + " is larger than 256 KB");
  } catch (const FileReadError&) {
    throw FileReadError(path_basename(path) + " is not a regular file");
  } catch (const OsError& e) {
    if (e.err() == ENOENT) return std::nullopt;
    throw;
  }
}

}  // namespace

ProjectMemory::ProjectMemory(const std::string& dir)
    : path(path_join(dir, ".velkor_memory")), notes(_load()) {}

std::string ProjectMemory::_load() const {
  try {
    return read_memory_file(path).value_or("");
  } catch (const FileReadError& e) {
    p(c(bYLW, "  ⚠  Project memory ignored: " + std::string(e.what())));
  } catch (const OsError& e) {
    std::string why = e.err() == EISDIR ? path_basename(path) + " is not a regular file"
                                        : visible_controls(e.what());
    p(c(bYLW, "  ⚠  Project memory ignored: " + why));
  }
  return "";
}

std::string ProjectMemory::_reread() const { return read_memory_file(path).value_or(""); }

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
  // The file comes with the project (a cloned one too) and the notes partly from model replies.
  for (const auto& line : lines) p(c(bBLK, "  ") + visible_controls(line));
  p();
}

}  // namespace velkor
