// The shell-command splitter: a command line as the model sends it to run_command, cut into the
// simple commands the shell would run, so that each can be judged on its own. It reads the shell's
// grammar as far as judging needs it — quotes ('…', "…", $'…'), backslash escapes, line
// continuations, comments, the separators &&, ||, ;, |, |&, & and line breaks, subshells and
// { } groups, the words of if/while/until/for, redirections with their descriptors, here-documents
// and here-strings, assignments before a command, and command substitutions ($(…), `…`, <(…),
// >(…)), whose commands are split too and listed with the others.
//
// What it does not model (case, function definitions, [[ ]], (( )), arrays) is flagged rather
// than guessed at, and so is anything the shell would not run as read: an unclosed quote,
// substitution or bracket, a here-document without its end line, a NUL byte, nesting deeper than
// kMaxShellNesting. A flagged line still lists the commands read up to the point of the problem.
//
// A pure function of its input: no I/O, no global state; any thread. Linear in the length of the
// line (100,000 "&&" are 100,000 commands, not a deeper recursion).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkor {

// Substitutions nested deeper than this make the line incomplete.
inline constexpr int kMaxShellNesting = 32;

struct ShellWord {
  // Quotes and escapes removed; expansions ($name, ${…}, $(…), `…`, $((…)), a leading ~) are kept
  // as written, since their values are known only when the shell runs.
  std::string text;
  bool expands = false;  // holds an expansion
  bool globs = false;    // holds an unquoted *, ? or [: the shell may put file names in its place
  bool quoted = false;   // some of it was quoted or escaped
};

struct ShellRedirect {
  // ">", ">>", ">|", "&>", "&>>", "<", "<>", "<<", "<<-", "<<<", ">&" or "<&".
  std::string op;
  int fd = -1;  // the descriptor written before the operator ("2>"); -1 when none
  // The file; for ">&" and "<&" the descriptor (or a file when it is not a number); for a
  // here-document its delimiter; for a here-string the string.
  ShellWord target;

  // Whether the redirection opens a file for writing (a descriptor copy does not).
  bool writes_file() const;
  // Whether it empties the file first (">", ">|", "&>", ">&" onto a file).
  bool truncates() const;
};

struct ShellCommand {
  std::vector<ShellWord> assignments;  // NAME=value words before the command name
  std::vector<ShellWord> words;        // the command name and its arguments; may be empty
  std::vector<ShellRedirect> redirects;
  int depth = 0;  // 0 at the top; n inside n levels of substitution
};

struct ShellSplit {
  // Every simple command in the order it is completed: the commands of a substitution come before
  // the command whose word holds it.
  std::vector<ShellCommand> commands;
  bool substitution = false;  // a command substitution or process substitution somewhere
  bool unsupported = false;   // a construct the splitter does not model
  bool incomplete = false;    // the shell would not run the line as read (see above)
  std::string problem;        // the first of the two above, for people ("an unclosed quote")
};

ShellSplit split_shell(std::string_view line);

}  // namespace velkor
