#include "tools/workspace.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "term/style.h"

namespace velkor {
namespace {

bool under(const std::string& path, const std::string& dir, std::string& rel) {
  if (dir.empty()) return false;
  if (path == dir) {
    rel = ".";
    return true;
  }
  std::string prefix = dir.back() == '/' ? dir : dir + "/";
  if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
    rel = path.substr(prefix.size());
    return true;
  }
  return false;
}

}  // namespace

std::string rel_to_workdir(const std::string& path, const std::string& workdir) {
  std::string rel;
  if (under(path, workdir, rel)) return rel;
  if (under(path, _resolve("", workdir), rel)) return rel;
  return path;
}

std::string read_regular_bytes(const std::string& path) {
  try {
    return read_file_bytes(path, {.regular_only = true, .max_bytes = kMaxTextFileBytes});
  } catch (const FileTooLarge& e) {
    throw FileReadError("File too large to read whole: '" + path + "' (" +
                        _hsize(static_cast<double>(e.size)) + ", the limit is " +
                        _hsize(static_cast<double>(kMaxTextFileBytes)) + ")");
  }
}

std::string read_text_file(const std::string& path) {
  // The file can be large: at most the bytes and their decoded form are held at once, and line
  // ends are mended within the text.
  std::string text = read_regular_bytes(path);
  if (!is_valid_utf8(text)) text = decode_utf8_lossy(text);
  normalize_newlines_in_place(text);
  return text;
}

}  // namespace velkor
