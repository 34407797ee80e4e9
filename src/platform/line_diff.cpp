/*
 * Turns two lists of lines into a unified diff in stages. Each distinct line gets an integer id,
 * so the matching compares ints instead of text. diff_range strips the common start and end and
 * hands the middle to myers or, when that gives up, to patience, which calls diff_range again on
 * the gaps between its anchors. They all append index pairs to one Matches list that must rise on
 * both sides, because opcodes walks it once from front to back. grouped then cuts the edit ranges
 * into hunks, which unified_diff prints.
 */
#include "platform/line_diff.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace velkor {
namespace {

// Past this many differences Myers' trace gets large (its memory grows with the square).
constexpr int kMaxEditDistance = 2000;

using Matches = std::vector<std::pair<int, int>>;

// Length of the line terminator starting at byte i, or 0.
std::size_t terminator_at(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  switch (c) {
    case '\r':
      return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
    case '\n':
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
      return 1;
    // In UTF-8 NEL is C2 85, and LS and PS are E2 80 A8 and E2 80 A9. A lead byte followed by
    // other bytes, or cut off by the end of the text, is ordinary text and gives 0.
    case 0xC2:
      return i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85 ? 2 : 0;
    case 0xE2:
      return i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                     (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                      static_cast<unsigned char>(s[i + 2]) == 0xA9)
                 ? 3
                 : 0;
    default:
      return 0;
  }
}

// Myers' greedy forward search with a kept trace; false when the distance exceeds the limit.
bool myers(const int* a, int n, const int* b, int m, int aoff, int boff, Matches& out) {
  // Deleting all of a and inserting all of b takes n + m edits, so the search fails only when the
  // distance is above kMaxEditDistance.
  int limit = std::min(n + m, kMaxEditDistance);
  // Diagonal k = x - y spans -limit to limit and each step also reads both neighbours, so off
  // places k = -limit - 1 at index 0. The initial zeros make step 0 start at x = v[1] = 0.
  int off = limit + 1;
  std::vector<int> v(2 * static_cast<std::size_t>(limit) + 3, 0);
  std::vector<std::vector<int>> trace;  // trace[d]: v[-d-1 .. d+1] before step d
  for (int d = 0; d <= limit; ++d) {
    trace.emplace_back(v.begin() + (off - d - 1), v.begin() + (off + d + 2));
    for (int k = -d; k <= d; k += 2) {
      // Takes the neighbour that reached further: from k + 1 a line of b is inserted and x stays,
      // from k - 1 a line of a is deleted and x grows by one. Step d writes only diagonals of its
      // own parity and reads the others, so updating v in place is sound.
      int x = (k == -d || (k != d && v[off + k - 1] < v[off + k + 1])) ? v[off + k + 1]
                                                                       : v[off + k - 1] + 1;
      int y = x - k;
      while (x < n && y < m && a[x] == b[y]) ++x, ++y;
      v[off + k] = x;
      if (x >= n && y >= m) {
        Matches rev;
        int cx = n, cy = m;
        // Repeats the forward choice on each snapshot to find where every step came from.
        // trace[dd] starts at diagonal -dd - 1, hence the shift in at().
        for (int dd = d; dd > 0; --dd) {
          const std::vector<int>& tv = trace[dd];
          auto at = [&](int kk) { return tv[kk + dd + 1]; };
          int ck = cx - cy;
          int pk = (ck == -dd || (ck != dd && at(ck - 1) < at(ck + 1))) ? ck + 1 : ck - 1;
          int px = at(pk), py = px - pk;
          int sx = pk == ck + 1 ? px : px + 1;  // where the snake of step dd started
          int sy = sx - ck;
          while (cx > sx && cy > sy) rev.emplace_back(--cx + aoff, --cy + boff);
          cx = px;
          cy = py;
        }
        while (cx > 0 && cy > 0) rev.emplace_back(--cx + aoff, --cy + boff);
        // Pairs were collected from the end backwards, so they are reversed here. Nothing reaches
        // out before success, which lets the caller run patience on the same list after a failure.
        out.insert(out.end(), rev.rbegin(), rev.rend());
        return true;
      }
    }
  }
  return false;
}

// Declared early because patience and diff_range call each other.
void diff_range(const int* a, int n, const int* b, int m, int aoff, int boff, Matches& out);

// Anchors on lines that occur exactly once on each side, in an order both sides share (longest
// increasing run), and diffs the gaps between anchors. False when there is no anchor.
bool patience(const int* a, int n, const int* b, int m, int aoff, int boff, Matches& out) {
  // The position is that of the last occurrence, so it is used only where the count is 1.
  std::unordered_map<int, std::pair<int, int>> count_a, count_b;  // id -> (count, position)
  for (int i = 0; i < n; ++i) {
    auto& e = count_a[a[i]];
    ++e.first;
    e.second = i;
  }
  for (int j = 0; j < m; ++j) {
    auto& e = count_b[b[j]];
    ++e.first;
    e.second = j;
  }
  std::vector<std::pair<int, int>> pairs;  // (i, j), in order of i
  for (int i = 0; i < n; ++i) {
    auto ia = count_a.find(a[i]);
    auto ib = count_b.find(a[i]);
    if (ia->second.first == 1 && ib != count_b.end() && ib->second.first == 1) {
      pairs.emplace_back(i, ib->second.second);
    }
  }
  if (pairs.empty()) return false;
  // Longest increasing subsequence on j (patience sorting).
  std::vector<int> tails, tail_idx, prev(pairs.size(), -1);
  // tails[p] is the smallest j that ends a rising run of p + 1 pairs, and tail_idx[p] is that
  // pair's index. For j = 3, 1, 2 tails goes [3], [1], [1, 2], and following prev from the last
  // pair gives the anchors 1, 2.
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    int j = pairs[k].second;
    auto it = std::lower_bound(tails.begin(), tails.end(), j);
    std::size_t pos = static_cast<std::size_t>(it - tails.begin());
    if (it == tails.end()) {
      tails.push_back(j);
      tail_idx.push_back(static_cast<int>(k));
    } else {
      *it = j;
      tail_idx[pos] = static_cast<int>(k);
    }
    prev[k] = pos > 0 ? tail_idx[pos - 1] : -1;
  }
  std::vector<std::pair<int, int>> anchors;
  for (int k = tail_idx.back(); k >= 0; k = prev[static_cast<std::size_t>(k)]) {
    anchors.push_back(pairs[static_cast<std::size_t>(k)]);
  }
  std::reverse(anchors.begin(), anchors.end());
  int pi = 0, pj = 0;
  // Each gap is diffed before its anchor is added, which keeps out in rising order. At least one
  // anchor is taken out, so every recursive range is smaller than this one.
  for (const auto& [i, j] : anchors) {
    diff_range(a + pi, i - pi, b + pj, j - pj, aoff + pi, boff + pj, out);
    out.emplace_back(aoff + i, boff + j);
    pi = i + 1;
    pj = j + 1;
  }
  diff_range(a + pi, n - pi, b + pj, m - pj, aoff + pi, boff + pj, out);
  return true;
}

void diff_range(const int* a, int n, const int* b, int m, int aoff, int boff, Matches& out) {
  int pre = 0;
  while (pre < n && pre < m && a[pre] == b[pre]) {
    out.emplace_back(aoff + pre, boff + pre);
    ++pre;
  }
  a += pre, b += pre, n -= pre, m -= pre, aoff += pre, boff += pre;
  // Counted after the prefix is removed, so no line is matched twice: for "x" against "x", "x" the
  // prefix takes the only line of a and the suffix is 0.
  int suf = 0;
  while (suf < n && suf < m && a[n - 1 - suf] == b[m - 1 - suf]) ++suf;
  n -= suf, m -= suf;
  if (n > 0 && m > 0 && !myers(a, n, b, m, aoff, boff, out)) {
    patience(a, n, b, m, aoff, boff, out);  // without anchors every line differs
  }
  for (int k = 0; k < suf; ++k) out.emplace_back(aoff + n + k, boff + m + k);
}

// Ranges are 0-based and half-open: lines i1 to i2 of a against lines j1 to j2 of b.
struct Opcode {
  char tag;  // 'e' equal, 'r' replace, 'd' delete, 'i' insert
  int i1, i2, j1, j2;
};

// For 3 lines against 2 with matches (0,0) and (2,1) this gives equal 0-1/0-1, delete 1-2/1-1,
// equal 2-3/1-2. After the last match the ends n and m act as the next one, so trailing changes
// are covered.
std::vector<Opcode> opcodes(const Matches& matches, int n, int m) {
  std::vector<Opcode> ops;
  int i = 0, j = 0;
  std::size_t k = 0;
  while (i < n || j < m) {
    int ni = k < matches.size() ? matches[k].first : n;
    int nj = k < matches.size() ? matches[k].second : m;
    if (ni > i || nj > j) {
      char tag = ni > i && nj > j ? 'r' : ni > i ? 'd' : 'i';
      ops.push_back({tag, i, ni, j, nj});
      i = ni;
      j = nj;
    }
    if (k >= matches.size()) break;
    int ei = i, ej = j;
    while (k < matches.size() && matches[k].first == ei && matches[k].second == ej) ++k, ++ei, ++ej;
    ops.push_back({'e', i, ei, j, ej});
    i = ei;
    j = ej;
  }
  return ops;
}

// Here n is the number of context lines, not a list length.
std::vector<std::vector<Opcode>> grouped(std::vector<Opcode> codes, int n) {
  std::vector<std::vector<Opcode>> groups;
  // Two empty lists give no codes; this placeholder keeps front() and back() valid and is dropped
  // at the end as a lone equal group.
  if (codes.empty()) codes.push_back({'e', 0, 1, 0, 1});
  if (codes.front().tag == 'e') {
    Opcode& c = codes.front();
    c.i1 = std::max(c.i1, c.i2 - n);
    c.j1 = std::max(c.j1, c.j2 - n);
  }
  if (codes.back().tag == 'e') {
    Opcode& c = codes.back();
    c.i2 = std::min(c.i2, c.i1 + n);
    c.j2 = std::min(c.j2, c.j1 + n);
  }
  std::vector<Opcode> group;
  for (Opcode c : codes) {
    // With n = 3, an equal run 2-9 has 7 lines, more than 6: 2-5 closes this hunk and 6-9 opens
    // the next, leaving out line index 5.
    if (c.tag == 'e' && c.i2 - c.i1 > 2 * n) {
      group.push_back({'e', c.i1, std::min(c.i2, c.i1 + n), c.j1, std::min(c.j2, c.j1 + n)});
      groups.push_back(std::move(group));
      group.clear();
      c.i1 = std::max(c.i1, c.i2 - n);
      c.j1 = std::max(c.j1, c.j2 - n);
    }
    group.push_back(c);
  }
  if (!group.empty() && !(group.size() == 1 && group[0].tag == 'e')) groups.push_back(group);
  return groups;
}

// The range 2-5 gives "3,3", 4-5 gives "5" and the empty range 0-0 gives "0,0".
std::string range_text(int start, int stop) {
  int beginning = start + 1, length = stop - start;
  if (length == 1) return std::to_string(beginning);
  if (length == 0) --beginning;
  return std::to_string(beginning) + "," + std::to_string(length);
}

}  // namespace

// The results are views into `text`, which must outlive them.
std::vector<std::string_view> split_lines_keep(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    std::size_t t = terminator_at(text, i);
    if (t) {
      out.push_back(text.substr(start, i + t - start));
      i += t;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

std::vector<std::string> unified_diff(const std::vector<std::string_view>& a,
                                      const std::vector<std::string_view>& b,
                                      const std::string& from_label, const std::string& to_label,
                                      int context) {
  // One map serves both lists, so equal lines share an id: x, y, x becomes 0, 1, 0. The terminator
  // is part of the key, so "two" and "two\n" differ.
  std::unordered_map<std::string_view, int> ids;
  auto id_list = [&](const std::vector<std::string_view>& lines) {
    std::vector<int> out;
    out.reserve(lines.size());
    for (auto l : lines) out.push_back(ids.emplace(l, static_cast<int>(ids.size())).first->second);
    return out;
  };
  std::vector<int> ia = id_list(a), ib = id_list(b);
  int n = static_cast<int>(ia.size()), m = static_cast<int>(ib.size());
  Matches matches;
  diff_range(ia.data(), n, ib.data(), m, 0, 0, matches);

  std::vector<std::string> out;
  // More context than lines changes nothing, and keeps the range arithmetic within int.
  int ctx = std::clamp(context, 0, n + m + 1);
  for (const auto& group : grouped(opcodes(matches, n, m), ctx)) {
    if (out.empty()) {
      out.push_back("--- " + from_label + "\n");
      out.push_back("+++ " + to_label + "\n");
    }
    // The codes of a group are contiguous, so the first start and the last end span the hunk on
    // each side.
    out.push_back("@@ -" + range_text(group.front().i1, group.back().i2) + " +" +
                  range_text(group.front().j1, group.back().j2) + " @@\n");
    for (const Opcode& c : group) {
      if (c.tag == 'e') {
        for (int k = c.i1; k < c.i2; ++k)
          out.push_back(" " + std::string(a[static_cast<std::size_t>(k)]));
        continue;
      }
      // A replace passes through both branches, printing all its old lines before its new ones.
      if (c.tag == 'r' || c.tag == 'd') {
        for (int k = c.i1; k < c.i2; ++k)
          out.push_back("-" + std::string(a[static_cast<std::size_t>(k)]));
      }
      if (c.tag == 'r' || c.tag == 'i') {
        for (int k = c.j1; k < c.j2; ++k)
          out.push_back("+" + std::string(b[static_cast<std::size_t>(k)]));
      }
    }
  }
  return out;
}

}  // namespace velkor
