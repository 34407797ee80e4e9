#include "platform/glob.h"

#include <algorithm>
#include <unordered_set>

#include "platform/errors.h"
#include "platform/fs_walk.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace velkor {
namespace {

// Code points of a name; a byte that does not start a well-formed sequence becomes a lone
// surrogate-range value of its own, so it counts as one character and never matches a real one.
// Decoded into `out`, which callers keep across names so that matching allocates nothing.
void decode_name(std::string_view s, std::vector<char32_t>& out) {
  out.clear();
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    if (std::size_t n = utf8_sequence_at(s, i)) {
      char32_t cp = c & (0x7F >> n);
      for (std::size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      out.push_back(cp);
      i += n;
    } else {
      out.push_back(0xDC00 + c);
      ++i;
    }
  }
}

bool is_dir_following(const std::string& path) {
  auto st = stat_path(path);
  return st && st->is_dir();
}

bool exists_following(const std::string& path) { return stat_path(path).has_value(); }

}  // namespace

Wildcard::Wildcard(std::string_view pattern) {
  std::vector<char32_t> p;
  decode_name(pattern, p);
  std::size_t i = 0, n = p.size();
  while (i < n) {
    char32_t ch = p[i++];
    if (ch == '*') {
      if (tokens_.empty() || tokens_.back().kind != Token::run)
        tokens_.push_back(Token::of(Token::run));
    } else if (ch == '?') {
      tokens_.push_back(Token::of(Token::one));
    } else if (ch == '[') {
      std::size_t j = i;
      if (j < n && p[j] == '!') ++j;
      if (j < n && p[j] == ']') ++j;
      while (j < n && p[j] != ']') ++j;
      if (j >= n) {
        tokens_.push_back(Token::of(Token::literal, '['));
        continue;
      }
      Token t = Token::of(Token::set);
      std::size_t k = i;
      if (p[k] == '!') {
        t.negated = true;
        ++k;
      }
      while (k < j) {
        char32_t lo = p[k];
        // A "-" between two characters makes a range; at either end it stands for itself. A
        // range running backwards is empty.
        if (k + 2 < j && p[k + 1] == '-') {
          char32_t hi = p[k + 2];
          if (lo <= hi) t.ranges.push_back({lo, hi});
          k += 3;
        } else {
          t.ranges.push_back({lo, lo});
          ++k;
        }
      }
      i = j + 1;
      tokens_.push_back(std::move(t));
    } else {
      tokens_.push_back(Token::of(Token::literal, ch));
    }
  }
  any_ = tokens_.size() == 1 && tokens_[0].kind == Token::run;
}

bool Wildcard::match(std::string_view name) const {
  if (any_) return true;
  // Names are matched by the thousand in a walk; one buffer per thread serves them all.
  static thread_local std::vector<char32_t> s;
  decode_name(name, s);
  auto one = [&](const Token& t, char32_t ch) {
    switch (t.kind) {
      case Token::literal:
        return t.cp == ch;
      case Token::one:
        return true;
      case Token::set: {
        bool in = false;
        for (const auto& [lo, hi] : t.ranges) {
          if (ch >= lo && ch <= hi) {
            in = true;
            break;
          }
        }
        // A set left empty by backward ranges matches nothing, or anything when negated.
        return t.negated ? !in : in;
      }
      default:
        return false;
    }
  };
  // Greedy matching with backtracking to the last "*": linear in practice, quadratic at worst.
  std::size_t ti = 0, si = 0;
  std::size_t star_t = std::string::npos, star_s = 0;
  while (si < s.size()) {
    if (ti < tokens_.size() && tokens_[ti].kind == Token::run) {
      star_t = ti++;
      star_s = si;
    } else if (ti < tokens_.size() && one(tokens_[ti], s[si])) {
      ++ti;
      ++si;
    } else if (star_t != std::string::npos) {
      ti = star_t + 1;
      si = ++star_s;
    } else {
      return false;
    }
  }
  while (ti < tokens_.size() && tokens_[ti].kind == Token::run) ++ti;
  return ti == tokens_.size();
}

bool has_wildcards(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

PathPattern::PathPattern(std::string_view pattern) {
  dirs_only_ = !pattern.empty() && pattern.back() == '/';
  for (std::string_view c : path_components(pattern)) {
    // "**/**" means what "**" means; collapsing keeps the matching from trying every split.
    if (c == "**" && !parts_.empty() && parts_.back().globstar) continue;
    parts_.push_back({c == "**", Wildcard(c == "**" ? std::string_view("*") : c)});
  }
  if (!parts_.empty() && parts_.back().globstar) dirs_only_ = true;
}

bool PathPattern::match(const std::vector<std::string_view>& components, bool is_dir) const {
  if (dirs_only_ && !is_dir) return false;
  if (parts_.empty()) return false;
  // The parts are taken one at a time, keeping the set of component positions they can have
  // reached; trying every split of every "**" instead grows exponentially with the number of
  // "**" in the pattern. Paths are matched by the thousand in a walk, so the two sets are kept
  // per thread.
  static thread_local std::vector<char> reach, next;
  const std::size_t n = components.size();
  reach.assign(n + 1, 0);
  next.resize(n + 1);
  reach[0] = 1;
  for (std::size_t pi = 0; pi < parts_.size(); ++pi) {
    const Part& part = parts_[pi];
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    if (part.globstar) {
      // "**" takes zero or more directory levels; the last component is the entry itself and
      // only a trailing "**" may stand for it.
      if (pi + 1 == parts_.size()) return std::find(reach.begin(), reach.end(), 1) != reach.end();
      for (std::size_t ci = 0; ci < n; ++ci) {
        any = any || reach[ci];
        next[ci] = any;
      }
    } else {
      for (std::size_t ci = 0; ci < n; ++ci) {
        if (reach[ci] && part.wild.match(components[ci])) {
          next[ci + 1] = 1;
          any = true;
        }
      }
    }
    if (!any) return false;
    reach.swap(next);
  }
  return reach[n];
}

std::vector<std::string> glob_expand(const std::string& base, std::string_view pattern) {
  std::vector<std::string_view> comps;
  for (std::string_view c : path_components(pattern)) {
    if (c == "**" && !comps.empty() && comps.back() == "**") continue;
    comps.push_back(c);
  }
  std::vector<std::string> current = {base};
  for (std::size_t i = 0; i < comps.size(); ++i) {
    std::string_view comp = comps[i];
    bool last = i + 1 == comps.size();
    std::vector<std::string> next;
    std::unordered_set<std::string> seen;
    auto add = [&](std::string p) {
      if (seen.insert(p).second) next.push_back(std::move(p));
    };
    if (comp == "**" && i + 2 == comps.size() && has_wildcards(comps[i + 1]) &&
        comps[i + 1] != "**" && comps[i + 1] != "..") {
      // "**/<wildcard>" at the end: the names are matched during the one walk that finds the
      // directories, instead of listing every directory again afterwards. The wildcard is taken
      // as written: a run of stars already acts as one, and stars inside a set are its members.
      Wildcard w(comps[i + 1]);
      for (const auto& d : current) {
        if (!is_dir_following(d)) continue;
        walk_tree(d, [&](const WalkEntry& e) {
          if (w.match(e.name)) add(e.path);
          return true;
        });
      }
      current = std::move(next);
      break;
    } else if (comp == "**") {
      for (const auto& d : current) {
        if (!is_dir_following(d)) continue;
        add(d);
        walk_tree(d, [&](const WalkEntry& e) {
          if (e.type == EntryType::directory) add(e.path);
          return true;
        });
      }
    } else if (comp == "..") {
      for (const auto& d : current) {
        if (is_dir_following(d)) add(d == "/" ? d : path_dirname(d));
      }
    } else if (has_wildcards(comp)) {
      Wildcard w(comp);
      for (const auto& d : current) {
        std::vector<DirEntry> entries;
        try {
          entries = list_directory(d);
        } catch (const OsError&) {
          continue;
        }
        for (const auto& e : entries) {
          if (!w.match(e.name)) continue;
          std::string p = path_join(d, e.name);
          if (!last && !(e.type == EntryType::directory ||
                         (e.type == EntryType::symlink && is_dir_following(p)))) {
            continue;
          }
          add(std::move(p));
        }
      }
    } else {
      for (const auto& d : current) {
        std::string p = path_join(d, std::string(comp));
        if (last ? exists_following(p) : is_dir_following(p)) add(std::move(p));
      }
    }
    current = std::move(next);
    if (current.empty()) break;
  }
  if (comps.empty()) current.clear();
  // As for a path pattern, a final "/" asks for directories only.
  if (pattern.ends_with('/'))
    std::erase_if(current, [](const std::string& p) { return !is_dir_following(p); });
  std::sort(current.begin(), current.end(),
            [](const std::string& a, const std::string& b) { return path_less(a, b); });
  return current;
}

}  // namespace velkor
