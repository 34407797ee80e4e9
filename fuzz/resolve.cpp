// Path resolution against realpath(3) on a small tree with every kind of link: relative,
// absolute, to a parent, dangling, and in a cycle. Where realpath resolves the joined path,
// _resolve must give the same; otherwise its result is absolute and clean, and its existing parent
// is already resolved. The first byte of the input chooses the working directory.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "fuzz_check.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/paths.h"

using namespace velkor;
using velkor::fuzz::check;

namespace {

const std::string& tree() {
  static const std::string root = [] {
    char tmpl[] = "/tmp/velkor_fuzz_resolve_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    // The temporary folder itself may lie below a link: compare against its real path.
    char real[PATH_MAX];
    if (!realpath(dir.c_str(), real)) std::abort();
    dir = real;
    for (const char* d : {"a", "a/b", "a/b/c", "d"}) make_dirs(dir + "/" + d);
    write_file_atomic(dir + "/a/f", "x");
    write_file_atomic(dir + "/a/b/g", "x");
    struct Link {
      const char* target;
      const char* at;
    } links[] = {
        {"b", "a/lb"},           {"../d", "a/ld"},     {"..", "a/up"},     {"", "a/abs"},
        {"nowhere", "a/dang"},   {"loop2", "loop1"},   {"loop1", "loop2"}, {"self", "self"},
        {"a/b/c/../..", "back"}, {"a/lb/../f", "via"}, {"/", "root"},      {"a/lb", "chain"},
    };
    for (const auto& l : links) {
      std::string target = *l.target ? l.target : dir + "/a/b";
      if (symlink(target.c_str(), (dir + "/" + l.at).c_str()) != 0) std::abort();
    }
    return dir;
  }();
  return root;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string real_path(const std::string& path, bool& ok) {
  char buf[PATH_MAX];
  ok = realpath(path.c_str(), buf) != nullptr;
  return ok ? buf : "";
}

bool clean_absolute(const std::string& p) {
  if (!p.starts_with("/")) return false;
  if (p == "/") return true;
  if (p.ends_with("/")) return false;
  return p.find("//") == std::string::npos && p.find("/./") == std::string::npos &&
         p.find("/../") == std::string::npos && !p.ends_with("/.") && !p.ends_with("/..");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 512) return -1;
  static const char* const kWorkdirs[] = {"", "/a", "/a/b", "/a/lb", "/chain", "/a/dang"};
  std::string workdir = tree() + kWorkdirs[data[0] % 6];
  std::string path(fuzz::nul_parts(fuzz::as_text(data + 1, size - 1), 2)[0]);
  // Absolute paths are taken inside the tree, so that nothing outside it is looked at.
  if (path.starts_with("/")) path = tree() + path;

  for (bool keep_link : {false, true}) {
    std::string got = keep_link ? _resolve_keep_link(workdir, path) : _resolve(workdir, path);
    check(clean_absolute(got), "a resolved path that is not absolute and clean", got);
    if (keep_link) continue;

    std::string joined = path.starts_with("/") ? path : workdir + "/" + path;
    bool ok = false;
    std::string want = real_path(joined, ok);
    if (ok) {
      if (!want.starts_with(tree())) continue;  // left the tree ("root", or ".." past it)
      check(got == want, "_resolve differs from realpath", path + " -> " + got + " / " + want);
    } else if (got.starts_with(tree()) && !exists(got)) {
      std::string parent = path_dirname(got);
      bool parent_ok = false;
      std::string real_parent = real_path(parent, parent_ok);
      if (parent_ok && exists(parent)) {
        check(real_parent == parent, "the existing parent of a resolved path is not resolved",
              path + " -> " + got);
      }
    }
  }
  return 0;
}
