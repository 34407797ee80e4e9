// Regular expressions through PCRE2 (Perl syntax, UTF-8 with Unicode properties, JIT where
// available). A compiled Regex is immutable and may be shared between threads; each match call
// uses its own match data.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

struct RegexError : std::runtime_error {
  using std::runtime_error::runtime_error;  // message: PCRE2's description of the fault
};

// The engine gave up on a subject (match, depth or heap limit, JIT stack, memory): whether the
// pattern is there is unknown, which is not the same as "no match". Message: PCRE2's description.
struct RegexMatchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct RegexFlags {
  bool caseless = false;
  bool dotall = false;     // "." matches a line feed too
  bool multiline = false;  // "^" and "$" match at every line
  bool extended = false;
};

// One match: the whole match is group 0. An unset group has `matched` false.
struct Match {
  struct Group {
    std::size_t begin = 0, end = 0;
    bool matched = false;
  };
  std::vector<Group> groups;
  std::string_view subject;

  std::string str(std::size_t i = 0) const;
  bool has(std::size_t i) const { return i < groups.size() && groups[i].matched; }
  std::size_t begin(std::size_t i = 0) const { return groups[i].begin; }
  std::size_t end(std::size_t i = 0) const { return groups[i].end; }
};

class Regex {
 public:
  // Raises RegexError for an invalid pattern.
  explicit Regex(std::string_view pattern, RegexFlags flags = {});
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // First match at or after byte `start`.
  std::optional<Match> search(std::string_view subject, std::size_t start = 0) const;
  // Match anchored at byte `start`.
  std::optional<Match> match_at(std::string_view subject, std::size_t start = 0) const;
  // The whole subject must match.
  bool full_match(std::string_view subject) const;
  // Fast forms for scanning large texts: no groups, and the match data is kept per thread rather
  // than allocated per call. `test` tells whether the pattern is found anywhere in `subject`;
  // `find` gives the byte range of the first match at or after `start`. Both raise
  // RegexMatchError when the engine gives up; the other forms count that as no match.
  bool test(std::string_view subject) const;
  bool find(std::string_view subject, std::size_t start, std::size_t& begin,
            std::size_t& end) const;
  // Every non-overlapping match, left to right (an empty match advances by one character).
  std::vector<Match> find_all(std::string_view subject) const;
  // Replaces every match with what `fn` returns for it.
  std::string replace(std::string_view subject,
                      const std::function<std::string(const Match&)>& fn) const;
  // Replaces every match with `repl`, where \1..\9 and \g<n> stand for groups.
  std::string sub(std::string_view subject, std::string_view repl) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velkor
