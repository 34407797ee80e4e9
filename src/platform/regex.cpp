/*
 * Compiles patterns with PCRE2 and runs them over byte strings, with every offset counted in
 * bytes. The group-returning calls go through one helper that allocates match data per call and
 * copies the offsets into a Match; find_all repeats such searches, replace stitches text around
 * its results, and sub is replace with a template expander. The yes/no and range scans skip the
 * groups and reuse a block kept per thread. A Match only views its subject, so the subject's bytes
 * must outlive it.
 */
#include "platform/regex.h"

// Must come before the PCRE2 header, which uses it to map the generic names to the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace velkor {

struct Regex::Impl {
  pcre2_code* code = nullptr;
  ~Impl() {
    if (code) pcre2_code_free(code);
  }
};

std::string Match::str(std::size_t i) const {
  if (!has(i)) return "";
  return std::string(subject.substr(groups[i].begin, groups[i].end - groups[i].begin));
}

Regex::Regex(std::string_view pattern, RegexFlags flags) : impl_(std::make_unique<Impl>()) {
  // The last option lets a subject hold malformed UTF-8: PCRE2 matches around the bad bytes
  // instead of refusing the whole subject.
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags.caseless) options |= PCRE2_CASELESS;
  if (flags.dotall) options |= PCRE2_DOTALL;
  if (flags.multiline) options |= PCRE2_MULTILINE;
  if (flags.extended) options |= PCRE2_EXTENDED;
  int err = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                              &err, &offset, nullptr);
  if (!impl_->code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    throw RegexError(std::string(reinterpret_cast<char*>(buf)) + " at position " +
                     std::to_string(offset));
  }
  // JIT is an optimisation only; the interpreter is used when it is not available.
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);
}

// Defaulted here rather than in the header because unique_ptr can delete Impl only where that type
// is complete.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

namespace {

std::optional<Match> run(pcre2_code* code, std::string_view subject, std::size_t start,
                         uint32_t options) {
  if (start > subject.size()) return std::nullopt;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                       options, md, nullptr);
  std::optional<Match> result;
  if (rc > 0) {
    uint32_t count = pcre2_get_ovector_count(md);
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    Match m;
    m.subject = subject;
    m.groups.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      // rc is the highest group that took part, plus one. For "(a)|(b)|(c)" on "b" it is 3: group
      // 1 is unset, group 2 is bytes 0 to 1, and group 3 lies beyond rc, so it keeps matched
      // false.
      if (ov[2 * i] != PCRE2_UNSET && i < static_cast<uint32_t>(rc)) {
        m.groups[i] = {ov[2 * i], ov[2 * i + 1], true};
      }
    }
    result = std::move(m);
  }
  pcre2_match_data_free(md);
  return result;
}

// Skips UTF-8 continuation bytes, so "é" at 0 gives 2. At the end of the text the result is size +
// 1, which is what stops the loop in find_all.
std::size_t next_char(std::string_view s, std::size_t i) {
  ++i;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// One small match block per thread, enough for the whole-match offsets.
pcre2_match_data* scratch_match_data() {
  struct Holder {
    pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
    ~Holder() { pcre2_match_data_free(md); }
  };
  static thread_local Holder holder;
  return holder.md;
}

}  // namespace

bool Regex::test(std::string_view subject) const {
  std::size_t b, e;
  return find(subject, 0, b, e);
}

bool Regex::find(std::string_view subject, std::size_t start, std::size_t& begin,
                 std::size_t& end) const {
  if (start > subject.size()) return false;
  pcre2_match_data* md = scratch_match_data();
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                       start, 0, md, nullptr);
  // rc 0 means the offsets did not fit; group 0 always fits in a block for one pair.
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  // Any other negative code is an engine failure, thrown so that it cannot pass for "not found";
  // begin and end stay untouched.
  if (rc < 0) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(rc, buf, sizeof buf);
    throw RegexMatchError(reinterpret_cast<char*>(buf));
  }
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  begin = ov[0];
  end = ov[1];
  return true;
}

std::optional<Match> Regex::search(std::string_view subject, std::size_t start) const {
  return run(impl_->code, subject, start, 0);
}

std::optional<Match> Regex::match_at(std::string_view subject, std::size_t start) const {
  return run(impl_->code, subject, start, PCRE2_ANCHORED);
}

bool Regex::full_match(std::string_view subject) const {
  // Anchoring the end inside the engine makes it try other alternatives: "a|ab" matches all of
  // "ab", though a plain search would stop after "a".
  auto m = run(impl_->code, subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
  return m.has_value();
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  std::size_t pos = 0;
  // The bound is inclusive so that an empty match at the very end counts: "x*" on "ax" gives 0-0,
  // 1-2 and 2-2.
  while (pos <= subject.size()) {
    auto m = search(subject, pos);
    if (!m) break;
    // Read before the move below empties the match.
    std::size_t b = m->begin(), e = m->end();
    out.push_back(std::move(*m));
    pos = e > b ? e : next_char(subject, e);
  }
  return out;
}

std::string Regex::replace(std::string_view subject,
                           const std::function<std::string(const Match&)>& fn) const {
  std::string out;
  std::size_t last = 0;
  for (const Match& m : find_all(subject)) {
    out.append(subject.substr(last, m.begin() - last));
    out += fn(m);
    last = m.end();
  }
  out.append(subject.substr(last));
  return out;
}

std::string Regex::sub(std::string_view subject, std::string_view repl) const {
  return replace(subject, [&](const Match& m) {
    std::string r;
    for (std::size_t i = 0; i < repl.size(); ++i) {
      if (repl[i] == '\\' && i + 1 < repl.size()) {
        char n = repl[i + 1];
        // Takes one digit only: "\12" is group 1 followed by "2", and "\0" is the whole match. An
        // unset group adds nothing.
        if (n >= '0' && n <= '9') {
          r += m.str(static_cast<std::size_t>(n - '0'));
          ++i;
          continue;
        }
        if (n == 'g' && i + 2 < repl.size() && repl[i + 2] == '<') {
          auto close = repl.find('>', i + 3);
          if (close != std::string_view::npos) {
            r += m.str(std::stoul(std::string(repl.substr(i + 3, close - i - 3))));
            i = close;
            continue;
          }
        }
        if (n == 'n') {
          r += '\n';
          ++i;
          continue;
        }
        if (n == '\\') {
          r += '\\';
          ++i;
          continue;
        }
      }
      // Unknown escapes, an unclosed "\g<" and a final backslash land here and are copied as they
      // stand.
      r += repl[i];
    }
    return r;
  });
}

}  // namespace velkor
