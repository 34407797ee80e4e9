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
#include "platform/literal_search.h"
#include "platform/ordered_work.h"
#include "platform/paths.h"
#include "platform/regex.h"
#include "platform/regex_literal.h"
#include "platform/text.h"
#include "platform/walk_ahead.h"
#include "term/safe_text.h"
#include "term/style.h"
#include "tools/tool_args.h"
#include "tools/workspace.h"

namespace velkor {
namespace {

constexpr std::size_t kDataLines = 400;
constexpr std::size_t kPreviewLines = 80;
// Files go to the search threads in batches: most source files are searched in less time than a
// hand-over between threads takes, so a batch is one hand-over for many files. The first batches
// are small, so that a small tree is still spread over the threads; they grow to kMaxBatch.
// Batches handed out ahead of the one whose lines are taken next, per thread: a large file or a
// thread the machine holds back in front does not leave the other threads idle. A batch keeps at
// most the lines the result can show, so the window stays small.
constexpr std::size_t kFirstBatch = 8;
constexpr std::size_t kMaxBatch = 64;
constexpr std::size_t kBatchesPerThreadAhead = 16;
// From kCpusForReaders CPUs on, a fifth of them (kMinReaders to kMaxReaders) read directories for
// the walk: fewer readers than that are slower than none, since the walk then waits on each
// directory in turn, and past kMaxReaders the walking thread's own work on each entry is the limit.
constexpr std::size_t kCpusForReaders = 12;
constexpr std::size_t kMinReaders = 3;
constexpr std::size_t kMaxReaders = 6;
// Up to this many plain texts are each found on their own; more go to the expression engine as
// one alternation.
constexpr std::size_t kMaxFastTexts = 8;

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

// The terminator at or after byte `from`: its offset (the end of the line's text), with its length
// in `term`; text.size() and 0 when the text ends first.
inline std::size_t line_end_from(std::string_view s, std::size_t from, std::size_t& term) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = from; i < n; ++i) {
    // Skip quickly over bytes that cannot start a terminator.
    while (i < n && !kTerm.starts[p[i]]) ++i;
    if (i >= n) break;
    if ((term = terminator_len(s, i)) != 0) return i;
  }
  term = 0;
  return n;
}

// Length of the terminator that ends exactly at byte `at` (0 when none does). Terminators share
// no bytes, so reading backwards finds the same ones as reading forwards.
inline std::size_t terminator_ending_at(std::string_view s, std::size_t at) {
  if (at == 0) return 0;
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char last = b(at - 1);
  if (last == 0x85) return at >= 2 && b(at - 2) == 0xC2 ? 2 : 0;
  if (last == 0xA8 || last == 0xA9)
    return at >= 3 && b(at - 2) == 0x80 && b(at - 3) == 0xE2 ? 3 : 0;
  return last == 0x0A || last == 0x0B || last == 0x0C || (last >= 0x1C && last <= 0x1E) ? 1 : 0;
}

// The start of the line before the one that starts at `start` (> 0).
inline std::size_t previous_line_start(std::string_view s, std::size_t start) {
  std::size_t i = start - terminator_ending_at(s, start);
  while (i > 0 && terminator_ending_at(s, i) == 0) --i;
  return i;
}

// A line of the text searched, and its number counted from 0.
struct LineAt {
  std::size_t number = 0, start = 0, end = 0, term = 0;  // text [start, end), then the terminator
};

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

// The words of a pattern that is plain words separated by "|" ("malloc|calloc"), one word
// included: a line matches exactly when it holds one of them. Empty for any other pattern.
std::vector<std::string> literal_words(std::string_view pattern) {
  std::vector<std::string> words;
  for (std::size_t start = 0;;) {
    std::size_t bar = pattern.find('|', start);
    std::string_view word =
        pattern.substr(start, bar == std::string_view::npos ? bar : bar - start);
    if (!is_literal(word)) return {};
    words.emplace_back(word);
    if (bar == std::string_view::npos) return words;
    start = bar + 1;
  }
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
  // `fast`, when not empty, finds the same texts faster (one finder each), in the files they
  // cover.
  // `enough`, once set, tells that earlier files gave every line the result shows, so lines are
  // only looked for, not made. `checkpoint` is called at the waiting points (Ctrl+C).
  Search(const Regex& re, const Regex* prefilter, const std::vector<CaselessLiteral>& fast,
         bool prefilter_has_fffd, bool confirm, long long context, const std::string& workdir,
         const std::atomic<bool>& enough, std::function<void()> checkpoint)
      : re_(re),
        prefilter_(prefilter),
        fast_(fast),
        next_(fast.size()),
        prefilter_has_fffd_(prefilter_has_fffd),
        confirm_(confirm),
        context_(context),
        workdir_(workdir),
        enough_(enough),
        checkpoint_(std::move(checkpoint)) {}

  // The lines the next file may keep: those the result could still show after the files before
  // it in the same batch. This bounds what the batches in flight hold, out of order.
  void set_room(std::size_t room) { room_ = room; }

  FileLines file(const std::string& path) {
    checkpoint_();
    out_ = FileLines{};
    if (!read_candidate(path, bytes_)) return std::move(out_);
    std::string_view text = bytes_.view();
    // With a prefilter the raw bytes are searched: a text without U+FFFD is found in a bad
    // sequence neither before nor after decoding, and bad sequences never hide a line end. Only
    // the lines that are tested or shown are decoded then.
    raw_ = prefilter_ != nullptr && !prefilter_has_fffd_;
    if (!raw_ && !is_valid_utf8(text)) {
      decoded_ = decode_utf8_lossy(text);
      text = decoded_;
    }
    if (std::memchr(text.data(), '\r', text.size())) {
      normalized_ = normalize_newlines(text);
      text = normalized_;
    }
    rel_.clear();
    if (prefilter_) {
      // Each place the prefilter finds is tested on its line alone, found by looking back and
      // forth from it; the file is never indexed. Line numbers come from counting line ends, and
      // only up to the lines that are shown.
      std::size_t b, e, pos = 0, found = 0;
      std::size_t counted = 0, counted_to = 0;  // lines ending before byte counted_to
      LineAt line;
      bool fast = !fast_.empty();
      for (const auto& finder : fast_) fast = fast && finder.covers(text);
      for (auto& n : next_) n = NextPlace{};
      auto next_place = [&] {
        return fast ? next_fast_place(text, pos, b) : prefilter_->find(text, pos, b, e);
      };
      while (pos < text.size() && next_place()) {
        if ((++found & 4095) == 0) checkpoint_();
        line.start = b;  // pos starts a line, so the look back stops there
        while (line.start > pos && terminator_ending_at(text, line.start) == 0) --line.start;
        line.end = line_end_from(text, b, line.term);
        if (!confirm_ || re_.test(line_text(text, line.start, line.end))) {
          if (!full()) {
            while (counted_to < line.start) {
              std::size_t term;
              counted_to = line_end_from(text, counted_to, term) + term;
              ++counted;
            }
            line.number = counted;
          }
          emit(path, text, line);
        }
        if (line.term == 0) break;
        pos = line.end + line.term;
      }
      return std::move(out_);
    }
    // Without a prefilter every line is tested, in order.
    LineAt line;
    while (line.start < text.size()) {
      line.end = line_end_from(text, line.start, line.term);
      if (re_.test(text.substr(line.start, line.end - line.start))) emit(path, text, line);
      if (line.term == 0) break;
      line.start = line.end + line.term;
      if ((++line.number & 4095) == 0) checkpoint_();
    }
    return std::move(out_);
  }

 private:
  bool full() const { return out_.lines.size() >= room_ || enough_.load(); }

  // Bytes [start, end) as text: decoded when the raw bytes were searched.
  std::string_view line_text(std::string_view text, std::size_t start, std::size_t end) {
    std::string_view l = text.substr(start, end - start);
    if (!raw_ || is_valid_utf8(l)) return l;
    line_ = decode_utf8_lossy(l);
    return line_;
  }

  // The model reads the line as it is; the preview shows it made safe, then coloured.
  void add_context_line(std::string_view text, std::size_t number, std::size_t start,
                        std::size_t end) {
    std::string line = "  " + right4(number + 1) + ": " + rstrip(line_text(text, start, end));
    if (out_.shown.size() < kPreviewLines) out_.shown.push_back(c(bBLK, visible_name(line)));
    out_.lines.push_back(std::move(line));
  }

  void emit(const std::string& path, std::string_view text, const LineAt& at) {
    out_.found = true;
    // Past the lines the result shows, the search only needs to know that it found something.
    if (full()) return;
    if (rel_.empty()) rel_ = rel_to_workdir(path, workdir_);
    const std::string number = std::to_string(at.number + 1);
    const std::string line = rstrip(line_text(text, at.start, at.end));
    if (out_.shown.size() < kPreviewLines) {
      out_.shown.push_back(c(bCYN, visible_name(rel_)) + c(bBLK, ":") + c(bYLW, number) + ": " +
                           visible_name(line));
    }
    out_.lines.push_back(rel_ + ":" + number + ": " + line);
    if (context_ <= 0) return;
    std::size_t ctx = static_cast<std::size_t>(std::min<long long>(context_, 1LL << 40));
    // The lines before, found walking back from this one, are shown first to last.
    before_.clear();
    for (std::size_t start = at.start; before_.size() < std::min(ctx, at.number);) {
      std::size_t end = start - terminator_ending_at(text, start);
      start = previous_line_start(text, start);
      before_.emplace_back(start, end);
      if ((before_.size() & 4095) == 0) checkpoint_();
    }
    for (std::size_t i = before_.size(); i-- > 0 && out_.lines.size() < room_;) {
      add_context_line(text, at.number - 1 - i, before_[i].first, before_[i].second);
    }
    std::size_t start = at.end + at.term;
    for (std::size_t j = 1;
         j <= ctx && at.term != 0 && start < text.size() && out_.lines.size() < room_; ++j) {
      std::size_t term;
      std::size_t end = line_end_from(text, start, term);
      add_context_line(text, at.number + j, start, end);
      if (term == 0) break;
      start = end + term;
      if ((j & 4095) == 0) checkpoint_();
    }
  }

  const Regex& re_;
  const Regex* prefilter_;
  // The earliest place at or after `pos` where one of the fast finders' texts starts. Each
  // finder's last place is kept until the search passes it, so every finder reads the text once.
  bool next_fast_place(std::string_view text, std::size_t pos, std::size_t& begin) {
    std::size_t best = std::string_view::npos;
    for (std::size_t i = 0; i < fast_.size(); ++i) {
      NextPlace& n = next_[i];
      if (n.none) continue;
      if (!n.known || n.begin < pos) {
        std::size_t end;
        n.known = fast_[i].find(text, pos, n.begin, end);
        n.none = !n.known;
        if (n.none) continue;
      }
      best = std::min(best, n.begin);
    }
    if (best == std::string_view::npos) return false;
    begin = best;
    return true;
  }

  struct NextPlace {
    std::size_t begin = 0;
    bool known = false, none = false;
  };

  const std::vector<CaselessLiteral>& fast_;
  std::vector<NextPlace> next_;
  bool prefilter_has_fffd_;
  bool confirm_;
  bool raw_ = false;
  long long context_;
  const std::string& workdir_;
  const std::atomic<bool>& enough_;
  std::function<void()> checkpoint_;
  ReadBuffer bytes_;
  std::string decoded_, normalized_, rel_, line_;
  std::vector<std::pair<std::size_t, std::size_t>> before_;  // context lines before a match
  FileLines out_;
  std::size_t room_ = kDataLines;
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

// The paths of a batch of files in one buffer, each followed by a NUL: one allocation for the
// walking thread to make and a search thread to free, where a string per path would have the two
// threads' allocators contend for every file.
struct PathBatch {
  std::string bytes;
  std::size_t count = 0;
  void add(const std::string& path) {
    bytes += path;
    bytes += '\0';
    ++count;
  }
  // Calls `each` with every path in turn, in `scratch` (kept across calls, so no allocation).
  template <class Each>
  void for_each(std::string& scratch, Each each) const {
    for (std::size_t pos = 0; pos < bytes.size();) {
      std::size_t end = bytes.find('\0', pos);
      scratch.assign(bytes, pos, end - pos);
      each(scratch);
      pos = end + 1;
    }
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

SearchThreads search_threads_for(std::size_t cpus) {
  // On one CPU the walking thread searches as well: threads would only take turns with it.
  if (cpus <= 1) return {};
  if (cpus < kCpusForReaders) return {.search = cpus};
  std::size_t fifth = cpus / 5;
  // Another fifth is left to the walking thread, which every file waits for, and to whatever else
  // the machine runs: with a search thread on every CPU a busy machine takes the walk's CPU away
  // more often than the extra threads make up for.
  std::size_t readers = std::clamp(fifth, kMinReaders, kMaxReaders);
  return {.search = cpus - readers - fifth, .readers = readers};
}

TR impl_search_files(const Json& args, const std::string& workdir) {
  return search_files_on(args, workdir, search_threads_for(worker_thread_count()));
}

TR search_files_on(const Json& args, const std::string& workdir, SearchThreads threads) {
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
  // Plain words need no expression at all: where one of them is found, the line matches.
  std::vector<std::string> words = literal_words(pattern);
  bool literal = !words.empty();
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
  // Plain ASCII texts are found by their first and rarest bytes rather than by the expression
  // engine, each on its own.
  std::vector<CaselessLiteral> fast;
  if (prefilter) {
    std::vector<std::string> texts = literal ? words : required_literals(pattern);
    bool usable = texts.size() <= kMaxFastTexts;
    for (const auto& t : texts) usable = usable && CaselessLiteral::usable(t);
    for (std::size_t i = 0; usable && i < texts.size(); ++i) fast.emplace_back(texts[i]);
  }
  bool has_fffd = required_text.find("\xEF\xBF\xBD") != std::string::npos;
  Collected collected;
  if (!file_glob.empty() && !ends_with(file_glob, "/")) {
    // Files are searched a window ahead of the one whose lines are taken next, so the result
    // keeps path order while every thread has work.
    using Batch = PathBatch;
    using Work = OrderedWork<Batch, std::vector<FileLines>>;
    try {
      Work work(
          threads.search, threads.search * kBatchesPerThreadAhead,
          [&](Work::Checkpoint checkpoint) -> Work::Worker {
            auto search =
                std::make_shared<Search>(*re, prefilter, fast, has_fffd, !literal, context, workdir,
                                         collected.enough, std::move(checkpoint));
            // The path of the file being searched, in one string reused for every file.
            return [search, path_of = std::string()](Batch& paths) mutable {
              std::vector<FileLines> found;
              found.reserve(paths.count);
              std::size_t kept = 0;
              paths.for_each(path_of, [&](const std::string& path) {
                search->set_room(kDataLines - std::min(kept, kDataLines));
                try {
                  found.push_back(search->file(path));
                  kept += found.back().lines.size();
                } catch (const RegexMatchError& e) {
                  throw MatchFailure{path, e.what()};
                }
              });
              return found;
            };
          },
          [&](std::vector<FileLines>& found) {
            for (auto& f : found) collected.take(f);
          });
      Batch batch;
      std::size_t batch_size = kFirstBatch;
      auto visit = [&](const WalkEntry& e) {
        bool regular = e.type == EntryType::regular;
        if (e.type == EntryType::symlink) {
          auto st = stat_entry(e, true);
          regular = st && st->is_regular();
        }
        if (regular && cands.match(e)) {
          batch.add(e.path);
          if (batch.count >= batch_size) {
            work.push(std::exchange(batch, {}));
            batch_size = std::min(batch_size * 2, kMaxBatch);
          }
        }
      };
      if (threads.readers > 0) {
        walk_tree_ahead(base, visit, {.readers = threads.readers});
      } else {
        walk_tree(base, [&](const WalkEntry& e) {
          visit(e);
          return true;
        });
      }
      if (batch.count > 0) work.push(std::move(batch));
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
