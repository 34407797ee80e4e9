// Wildcards and path patterns. A wildcard is checked against a plain matcher written here from
// the documented rules; a path pattern's expansion on a small tree is checked against the pattern
// matched over a walk of the same tree. Input: "pattern\0name".
#include "platform/glob.h"

#include <stdlib.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/fs_walk.h"
#include "platform/paths.h"
#include "platform/text.h"

using namespace velkor;
using velkor::fuzz::check;

namespace {

// The documented wildcard rules, written out plainly: one item per pattern character or set.
struct Item {
  enum Kind { literal, one, run, set };
  Item(Kind k, char32_t c = 0) : kind(k), cp(c) {}
  Kind kind;
  char32_t cp;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool takes(char32_t ch) const {
    if (kind == one) return true;
    if (kind == literal) return ch == cp;
    bool in = false;
    for (const auto& [lo, hi] : ranges) in = in || (lo <= ch && ch <= hi);
    return in != negated;
  }
};

std::vector<Item> reference_items(std::string_view pattern) {
  std::vector<char32_t> p = to_code_points(pattern);
  std::vector<Item> items;
  std::size_t i = 0;
  while (i < p.size()) {
    char32_t ch = p[i++];
    if (ch == '*') {
      items.emplace_back(Item::run);
    } else if (ch == '?') {
      items.emplace_back(Item::one);
    } else if (ch == '[') {
      // The set runs to the first "]" after an optional "!" and an optional leading "]".
      std::size_t start = i;
      if (start < p.size() && p[start] == '!') ++start;
      std::size_t end = start;
      if (end < p.size() && p[end] == ']') ++end;
      while (end < p.size() && p[end] != ']') ++end;
      if (end >= p.size()) {
        items.emplace_back(Item::literal, U'[');
        continue;
      }
      Item set(Item::set);
      set.negated = start > i;
      for (std::size_t k = start; k < end;) {
        if (k + 2 < end && p[k + 1] == '-') {
          if (p[k] <= p[k + 2]) set.ranges.push_back({p[k], p[k + 2]});  // backwards: empty
          k += 3;
        } else {
          set.ranges.push_back({p[k], p[k]});
          ++k;
        }
      }
      items.push_back(std::move(set));
      i = end + 1;
    } else {
      items.emplace_back(Item::literal, ch);
    }
  }
  return items;
}

// Whole-name match by dynamic programming: ok[j] tells whether the items so far match the first
// j characters.
bool reference_match(std::string_view pattern, std::string_view name) {
  std::vector<Item> items = reference_items(pattern);
  std::vector<char32_t> s = to_code_points(name);
  std::vector<char> ok(s.size() + 1, 0), next(s.size() + 1, 0);
  ok[0] = 1;
  for (const Item& item : items) {
    std::fill(next.begin(), next.end(), 0);
    for (std::size_t j = 0; j <= s.size(); ++j) {
      if (item.kind == Item::run) {
        next[j] = ok[j] || (j > 0 && next[j - 1]);
      } else if (j > 0) {
        next[j] = ok[j - 1] && item.takes(s[j - 1]);
      }
    }
    ok.swap(next);
  }
  return ok[s.size()];
}

// A small tree, made once: files, a hidden name, nested folders, odd names.
const std::string& tree() {
  static const std::string root = [] {
    char tmpl[] = "/tmp/velkor_fuzz_glob_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    for (const char* d : {"dir1", "dir1/sub", "dir1/sub/deep", ".hid", "ünï"}) {
      make_dirs(dir + "/" + d);
    }
    for (const char* f : {"a.txt", "b.md", ".hidden", "dir1/x.txt", "dir1/sub/y.txt",
                          "dir1/sub/deep/z.cpp", ".hid/q", "ünï/ß.txt", "sp ace", "[br]", "a-b"}) {
      write_file_atomic(dir + "/" + f, "x");
    }
    return dir;
  }();
  return root;
}

struct TreeEntry {
  std::string path;
  bool is_dir;
};

const std::vector<TreeEntry>& tree_entries() {
  static const std::vector<TreeEntry> entries = [] {
    std::vector<TreeEntry> out = {{tree(), true}};
    walk_tree(tree(), [&](const WalkEntry& e) {
      out.push_back({e.path, e.type == EntryType::directory});
      return true;
    });
    return out;
  }();
  return entries;
}

void check_wildcard(std::string_view pattern, std::string_view name) {
  Wildcard w(pattern);
  bool got = w.match(name);
  if (w.matches_everything()) check(got, "a match-all wildcard refused a name");
  if (!is_valid_utf8(pattern) || !is_valid_utf8(name)) return;  // the reference reads code points
  bool want = reference_match(pattern, name);
  if (got != want) {
    fuzz::fail(want ? "the wildcard missed a name the rules match"
                    : "the wildcard matched a name the rules refuse",
               std::string(pattern) + " / " + std::string(name));
  }
}

void check_expansion(std::string_view pattern) {
  if (pattern.empty() || pattern.size() > 64 || pattern.starts_with("/")) return;
  // ".." leaves the tree (and "**" above it would walk the whole disk).
  for (std::string_view comp : path_components(pattern)) {
    if (comp == "..") return;
  }
  std::vector<std::string> got = glob_expand(tree(), pattern);
  check(std::is_sorted(got.begin(), got.end(),
                       [](const std::string& a, const std::string& b) { return path_less(a, b); }),
        "expansion not sorted");
  std::set<std::string> got_set(got.begin(), got.end());
  check(got_set.size() == got.size(), "expansion lists a path twice");

  PathPattern pp(pattern);
  std::set<std::string> want;
  for (const auto& e : tree_entries()) {
    std::string rel = e.path.size() > tree().size() ? e.path.substr(tree().size() + 1) : "";
    if (pp.match(path_components(rel), e.is_dir)) want.insert(e.path);
  }
  if (got_set != want) {
    std::string detail = std::string(pattern) + " expanded:";
    for (const auto& g : got) detail += " " + g.substr(tree().size());
    detail += " matched:";
    for (const auto& w : want) detail += " " + w.substr(tree().size());
    fuzz::fail("expansion and matching disagree", detail);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return -1;
  auto parts = fuzz::nul_parts(fuzz::as_text(data, size), 2);
  check_wildcard(parts[0], parts[1]);
  check_expansion(parts[0]);
  return 0;
}
