#include "tools/search_tool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/fs_walk.h"
#include "platform/glob.h"
#include "platform/interrupt.h"
#include "platform/ordered_work.h"
#include "platform/paths.h"
#include "platform/regex.h"
#include "platform/regex_literal.h"
#include "platform/text.h"
#include "term/safe_text.h"
#include "term/style.h"
#include "tools/tool_args.h"
#include "tools/workspace.h"

namespace velkor {
namespace {

constexpr std::size_t kDataLines = 400;
constexpr std::size_t kPreviewLines = 80;
// Files go to the search threads a few at a time: most source files are searched in less time
// than a hand-over between threads takes. Batches handed out ahead of the one whose lines are
// taken next, per thread: a large file in front does not leave the other threads idle, and the
// window stays small.
constexpr std::size_t kFilesPerBatch = 8;
constexpr std::size_t kBatchesPerThreadAhead = 4;

// Bytes that may begin a line terminator: LF, VT, FF, FS, GS, RS, and the lead bytes of NEL
// (C2 85), LS (E2 80 A8) and PS (E2 80 A9). Text reaching here has no CR left.
struct TerminatorTable {
  bool starts[256] = {};
  TerminatorTable() {
    for (unsigned char b : {0x0A, 0x0B, 0x0C, 0x1C, 0x1D, 0x1E, 0xC2, 0xE2}) starts[b] = true;
  }
};
const TerminatorTable kTerm;

// Length of the terminator at byte i (0 when there is none).
inline std::size_t terminator_len(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b == 0xC2) return i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85 ? 2 : 0;
  if (b == 0xE2) {
    return i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8
               ? 3
               : 0;
  }
  return 1;
}

// Start offsets of the lines of `text`, plus one entry past the end holding text.size() (adjusted
// below so that line i spans [starts[i], end_of(i))).
struct LineIndex {
  std::vector<std::size_t> starts;  // start of each line
  std::vector<std::size_t> ends;    // end of each line's text, terminator excluded
  void build(std::string_view text) {
    starts.clear();
    ends.clear();
    std::size_t start = 0, i = 0, n = text.size();
    const char* p = text.data();
    while (i < n) {
      // Skip quickly over bytes that cannot start a terminator.
      while (i < n && !kTerm.starts[static_cast<unsigned char>(p[i])]) ++i;
      if (i >= n) break;
      std::size_t t = terminator_len(text, i);
      if (t == 0) {
        ++i;
        continue;
      }
      starts.push_back(start);
      ends.push_back(i);
      i += t;
      start = i;
    }
    if (start < n) {
      starts.push_back(start);
      ends.push_back(n);
    }
  }
  std::size_t size() const { return starts.size(); }
  std::string_view line(std::string_view text, std::size_t k) const {
    return text.substr(starts[k], ends[k] - starts[k]);
  }
  // The line holding byte `pos`.
  std::size_t line_of(std::size_t pos) const {
    auto it = std::upper_bound(starts.begin(), starts.end(), pos);
    return static_cast<std::size_t>(it - starts.begin()) - 1;
  }
};

// UTF-8 validation at memory speed over ASCII runs: sixteen bytes at a time until a byte with the
// high bit, then that one sequence checked in place.
bool utf8_valid(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0, n = s.size();
  while (i < n) {
    if (i + 16 <= n) {
      std::uint64_t a, b;
      std::memcpy(&a, p + i, 8);
      std::memcpy(&b, p + i + 8, 8);
      if (((a | b) & 0x8080808080808080ULL) == 0) {
        i += 16;
        continue;
      }
    }
    unsigned c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    auto cont = [&](std::size_t k, unsigned lo, unsigned hi) {
      return i + k < n && p[i + k] >= lo && p[i + k] <= hi;
    };
    if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(1, 0x80, 0xBF)) return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      if (!cont(1, lo, hi) || !cont(2, 0x80, 0xBF)) return false;
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      if (!cont(1, lo, hi) || !cont(2, 0x80, 0xBF) || !cont(3, 0x80, 0xBF)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

// A pattern without regular-expression syntax or line terminators is a plain word: found in the
// whole text, each match lies within one line, so the text need not be cut into lines first.
bool is_literal(std::string_view pattern) {
  if (pattern.empty()) return false;
  for (unsigned char ch : pattern) {
    if (ch < 0x20 || std::strchr("\\^$.|?*+()[]{}", ch)) return false;
  }
  for (std::string_view t : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    if (pattern.find(t) != std::string_view::npos) return false;
  }
  return true;
}

// Reads a regular file into `buf`; false when it cannot be read, and such files are skipped.
bool read_candidate(const std::string& path, ReadBuffer& buf) {
  try {
    read_file_into(path, {.regular_only = true, .max_bytes = kMaxTextFileBytes}, buf);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

std::string right4(std::size_t n) {
  char b[32];
  std::snprintf(b, sizeof b, "%4zu", n);
  return b;
}

// What one candidate file gave: its first collected lines (never more than the result can show)
// and whether it had any at all.
// A search the engine gave up on (a match, depth or heap limit), carried to the caller in path
// order like any other result.
struct MatchFailure {
  std::string path;
  std::string reason;
};

struct FileLines {
  std::vector<std::string> lines;  // as the file has them, for the model
  std::vector<std::string> shown;  // the first kPreviewLines of them, made safe, then coloured
  bool found = false;
};

// Searches one file at a time with buffers kept across files; one per thread.
class Search {
 public:
  // `prefilter`, when given, finds a text every match contains: only lines where it occurs are
  // tested with `re` (and not even that when the pattern is that text alone, `confirm` false).
  // `enough`, once set, tells that earlier files gave every line the result shows, so lines are
  // only looked for, not made. `checkpoint` is called at the waiting points (Ctrl+C).
  Search(const Regex& re, const Regex* prefilter, bool prefilter_has_fffd, bool confirm,
         long long context, const std::string& workdir, const std::atomic<bool>& enough,
         std::function<void()> checkpoint)
      : re_(re),
        prefilter_(prefilter),
        prefilter_has_fffd_(prefilter_has_fffd),
        confirm_(confirm),
        context_(context),
        workdir_(workdir),
        enough_(enough),
        checkpoint_(std::move(checkpoint)) {}

  FileLines file(const std::string& path) {
    checkpoint_();
    out_ = FileLines{};
    if (!read_candidate(path, bytes_)) return std::move(out_);
    std::string_view text = bytes_.view();
    // With a prefilter the raw bytes are searched: a text without U+FFFD is found in a bad
    // sequence neither before nor after decoding, and bad sequences never hide a line end. Only
    // the lines that are tested or shown are decoded then.
    raw_ = prefilter_ != nullptr && !prefilter_has_fffd_;
    if (!raw_ && !utf8_valid(text)) {
      decoded_ = decode_utf8_lossy(text);
      text = decoded_;
    }
    if (std::memchr(text.data(), '\r', text.size())) {
      normalized_ = normalize_newlines(text);
      text = normalized_;
    }
    rel_.clear();
    if (prefilter_) {
      // The text needs its lines only once the prefilter finds something in it.
      std::size_t b, e, pos = 0, found = 0;
      bool indexed = false;
      while (pos <= text.size() && prefilter_->find(text, pos, b, e)) {
        if ((++found & 4095) == 0) checkpoint_();
        if (!indexed) {
          index_.build(text);
          indexed = true;
        }
        std::size_t k = index_.line_of(b);
        if (!confirm_ || re_.test(line_text(text, k))) emit(path, text, k);
        if (k + 1 >= index_.size()) break;
        pos = index_.starts[k + 1];
      }
      return std::move(out_);
    }
    // Lines are tested as they are found; the index is built at the first match, for context.
    std::size_t start = 0, k = 0;
    while (start < text.size()) {
      std::size_t end = start, term = 0;
      const char* p = text.data();
      while (end < text.size()) {
        if (kTerm.starts[static_cast<unsigned char>(p[end])] &&
            (term = terminator_len(text, end))) {
          break;
        }
        ++end;
      }
      if (re_.test(text.substr(start, end - start))) {
        index_.build(text);
        for (std::size_t j = k; j < index_.size(); ++j) {
          if (j == k || re_.test(index_.line(text, j))) emit(path, text, j);
          if ((j & 4095) == 0) checkpoint_();
        }
        return std::move(out_);
      }
      start = end + term;
      if ((++k & 4095) == 0) checkpoint_();
    }
    return std::move(out_);
  }

 private:
  bool full() const { return out_.lines.size() >= kDataLines || enough_.load(); }

  // Line k as text: decoded when the raw bytes were searched.
  std::string_view line_text(std::string_view text, std::size_t k) {
    std::string_view l = index_.line(text, k);
    if (!raw_ || utf8_valid(l)) return l;
    line_ = decode_utf8_lossy(l);
    return line_;
  }

  void emit(const std::string& path, std::string_view text, std::size_t k) {
    out_.found = true;
    // Past the lines the result shows, the search only needs to know that it found something.
    if (full()) return;
    if (rel_.empty()) rel_ = rel_to_workdir(path, workdir_);
    std::string number = std::to_string(k + 1), line = rstrip(line_text(text, k));
    if (out_.shown.size() < kPreviewLines) {
      out_.shown.push_back(c(bCYN, visible_name(rel_)) + c(bBLK, ":") + c(bYLW, number) + ": " +
                           visible_name(line));
    }
    out_.lines.push_back(rel_ + ":" + number + ": " + line);
    if (context_ <= 0) return;
    std::size_t ctx = static_cast<std::size_t>(std::min<long long>(context_, 1LL << 40));
    std::size_t from = k > ctx ? k - ctx : 0;
    std::size_t to = std::min(index_.size() - 1, k + std::min(ctx, index_.size()));
    for (std::size_t j = from; j <= to && out_.lines.size() < kDataLines; ++j) {
      if (j == k) continue;
      std::string context_line = "  " + right4(j + 1) + ": " + rstrip(line_text(text, j));
      if (out_.shown.size() < kPreviewLines)
        out_.shown.push_back(c(bBLK, visible_name(context_line)));
      out_.lines.push_back(std::move(context_line));
    }
  }

  const Regex& re_;
  const Regex* prefilter_;
  bool prefilter_has_fffd_;
  bool confirm_;
  bool raw_ = false;
  long long context_;
  const std::string& workdir_;
  const std::atomic<bool>& enough_;
  std::function<void()> checkpoint_;
  ReadBuffer bytes_;
  std::string decoded_, normalized_, rel_, line_;
  LineIndex index_;
  FileLines out_;
};

// The lines of the files in path order: the first kDataLines of them are kept.
struct Collected {
  std::vector<std::string> lines, shown;
  bool found = false;
  std::atomic<bool> enough{false};
  void take(FileLines& f) {
    found = found || f.found;
    for (auto& l : f.shown) {
      if (shown.size() >= kPreviewLines) break;
      shown.push_back(std::move(l));
    }
    for (auto& l : f.lines) {
      if (lines.size() >= kDataLines) break;
      lines.push_back(std::move(l));
    }
    if (lines.size() >= kDataLines) enough = true;
  }
};

// Which walked entries are candidates: those whose path below the base matches "**/" and the
// file pattern.
class Candidates {
 public:
  Candidates(const std::string& base, const std::string& file_glob)
      : base_len_(base.size()),
        pattern_("**/" + file_glob),
        name_only_(file_glob.find('/') == std::string::npos && file_glob != "**"),
        name_(file_glob),
        empty_(file_glob.empty()) {}

  bool match(const WalkEntry& e) const {
    if (empty_) return false;
    if (name_only_) return name_.match(e.name);
    std::vector<std::string_view> comps;
    std::string_view rel = std::string_view(e.path).substr(std::min(base_len_ + 1, e.path.size()));
    std::size_t i = 0;
    while (i <= rel.size()) {
      std::size_t j = rel.find('/', i);
      if (j == std::string_view::npos) j = rel.size();
      if (j > i) comps.push_back(rel.substr(i, j - i));
      i = j + 1;
    }
    return pattern_.match(comps, false);
  }

 private:
  std::size_t base_len_;
  PathPattern pattern_;
  bool name_only_;
  Wildcard name_;
  bool empty_;
};

}  // namespace

TR impl_search_files(const Json& args, const std::string& workdir) {
  return search_files_on(args, workdir, worker_thread_count());
}

TR search_files_on(const Json& args, const std::string& workdir, std::size_t threads) {
  Args a(args);
  std::string pattern = a.str_or("pattern", "");
  std::string given_path = a.os_str_or("path", ".");
  std::string file_glob = a.os_str_or("file_glob", "*");
  long long context = a.int_or("context", 2);
  std::optional<Regex> re;
  try {
    re.emplace(pattern, RegexFlags{.caseless = true});
  } catch (const RegexError& e) {
    return TR(false, std::string("Bad regex: ") + e.what());
  }
  std::string base = _resolve(workdir, given_path);
  if (starts_with(file_glob, "/")) {
    throw ToolCrash("ValueError", "Non-relative patterns are unsupported: '" + file_glob + "'");
  }
  Candidates cands(base, file_glob);
  bool literal = is_literal(pattern);
  std::optional<Regex> required;
  std::string required_text = literal ? pattern : required_literal_pattern(pattern);
  if (!literal && !required_text.empty()) {
    try {
      required.emplace(required_text, RegexFlags{.caseless = true});
    } catch (const RegexError&) {
      // Without the shortcut every line is tested.
    }
  }
  const Regex* prefilter = literal ? &*re : required ? &*required : nullptr;
  bool has_fffd = required_text.find("\xEF\xBF\xBD") != std::string::npos;
  Collected collected;
  if (!file_glob.empty() && !ends_with(file_glob, "/")) {
    // Files are searched a window ahead of the one whose lines are taken next, so the result
    // keeps path order while every thread has work.
    using Batch = std::vector<std::string>;
    using Work = OrderedWork<Batch, std::vector<FileLines>>;
    try {
      Work work(
          threads, threads * kBatchesPerThreadAhead,
          [&](Work::Checkpoint checkpoint) -> Work::Worker {
            auto search =
                std::make_shared<Search>(*re, prefilter, has_fffd, !literal, context, workdir,
                                         collected.enough, std::move(checkpoint));
            return [search](Batch& paths) {
              std::vector<FileLines> found;
              found.reserve(paths.size());
              for (const auto& path : paths) {
                try {
                  found.push_back(search->file(path));
                } catch (const RegexMatchError& e) {
                  throw MatchFailure{path, e.what()};
                }
              }
              return found;
            };
          },
          [&](std::vector<FileLines>& found) {
            for (auto& f : found) collected.take(f);
          });
      Batch batch;
      walk_tree(base, [&](const WalkEntry& e) {
        bool regular = e.type == EntryType::regular;
        if (e.type == EntryType::symlink) {
          auto st = stat_entry(e, true);
          regular = st && st->is_regular();
        }
        if (regular && cands.match(e)) {
          batch.push_back(e.path);
          if (batch.size() == kFilesPerBatch) work.push(std::exchange(batch, {}));
        }
        return true;
      });
      if (!batch.empty()) work.push(std::move(batch));
      work.finish();
    } catch (const MatchFailure& f) {
      // The engine gave up on a line of this file: a match there may have been missed.
      return TR(false,
                "Regex match failed in '" + rel_to_workdir(f.path, workdir) + "': " + f.reason);
    }
  }
  if (!collected.found) return TR(true, "No matches.");
  // Escape sequences of the files are left out of what the model reads as well.
  std::string data = strip_ansi(join(collected.lines, "\n"));
  TR result(true, std::move(data), join(collected.shown, "\n"));
  result.preview_styled = true;
  return result;
}

}  // namespace velkor
