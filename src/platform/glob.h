// Shell-style wildcards and path patterns.
//
// A wildcard matches one whole name: "*" any run of characters, "?" one character, "[seq]" one
// character of the set (ranges such as "a-z"; "]" first in the set stands for itself), "[!seq]"
// one character outside it; an unclosed "[" is an ordinary character and there is no escape
// character. Wildcards match names beginning with "." like any other. Case matters. Characters
// are code points; a byte that is not UTF-8 counts as one character.
//
// A path pattern is made of wildcards separated by "/"; the component "**" matches any number of
// directory levels, none included ("**" inside a longer component acts as "*"). Empty and "."
// components are ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkor {

class Wildcard {
 public:
  explicit Wildcard(std::string_view pattern);
  bool match(std::string_view name) const;
  bool matches_everything() const { return any_; }

 private:
  struct Token {
    enum Kind { literal, one, run, set } kind = literal;
    char32_t cp = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
    static Token of(Kind k, char32_t c = 0) {
      Token t;
      t.kind = k;
      t.cp = c;
      return t;
    }
  };
  std::vector<Token> tokens_;
  bool any_ = false;
};

// True when `s` holds "*", "?" or "[".
bool has_wildcards(std::string_view s);

class PathPattern {
 public:
  explicit PathPattern(std::string_view pattern);
  // Whether the path made of `components` (relative to the pattern's base) matches. Every
  // component but the last is taken to be a directory. A pattern ending in "**" or "/" matches
  // directories only: `is_dir` tells what the last component is.
  bool match(const std::vector<std::string_view>& components, bool is_dir) const;
  bool dirs_only() const { return dirs_only_; }

 private:
  struct Part {
    bool globstar;
    Wildcard wild;
  };
  std::vector<Part> parts_;
  bool dirs_only_ = false;
};

// Expands `pattern` (relative; a leading "/" is the caller's error to report) below the
// directory `base`: the full paths of the matching files and directories, each once, sorted with
// path_less. A "**" component stands for `base` itself and every directory below it, reached
// without passing through symbolic links; other components follow links. ".." goes up a level.
// A pattern ending in "/" gives directories only (links to directories included).
std::vector<std::string> glob_expand(const std::string& base, std::string_view pattern);

}  // namespace velkor
