// Syntax highlighters: each colours one line of source code (without its line break) for the
// terminal, with no memory of other lines. Parts no rule colours are copied unchanged. Pure and
// thread-safe.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace velkor {

using KeywordSet = std::set<std::string, std::less<>>;
extern const KeywordSet PY_KW, JS_KW, RS_KW, GO_KW;

// The generic tokeniser: comments from `comment` to the end of the line, quoted strings, words and
// numbers; keywords bold magenta, comments grey, strings yellow, numbers cyan.
std::string _syn_generic(std::string_view line, const KeywordSet& kws, std::string_view comment);
std::string _syntax_py(std::string_view line);
std::string _syntax_js(std::string_view line);
std::string _syntax_rs(std::string_view line);
std::string _syntax_go(std::string_view line);
// Shell: a "#" line grey; otherwise the command word bold green and the rest white.
std::string _syntax_sh(std::string_view line);
// JSON: keys cyan, string values yellow, literals magenta, numbers cyan.
std::string _syntax_json(std::string_view line);

using Highlighter = std::string (*)(std::string_view);
// Lower-case language tags to highlighters.
extern const std::map<std::string, Highlighter, std::less<>> SYNTAXERS;
// The highlighter for `tag` exactly as given (callers choose the case), or nullptr.
Highlighter find_syntaxer(std::string_view tag);

// Splits a command line into its first word (leading white space skipped) and the remainder
// (white space after the word removed, trailing white space kept); both empty when there is no
// word.
std::pair<std::string, std::string> split_command_word(std::string_view line);

}  // namespace velkor
