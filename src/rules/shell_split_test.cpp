#include "rules/shell_split.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/json_text.h"
#include "platform/process.h"
#include "rules_table.h"
#include "test_support.h"

namespace velkor {
namespace {

// A simple command written out for comparison: "depth|assignments|words|redirections".
std::string show(int depth, const std::vector<std::string>& assigns,
                 const std::vector<std::string>& words, const std::vector<std::string>& redirs) {
  auto list = [](const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += "[" + s + "]";
    return out;
  };
  return std::to_string(depth) + "|" + list(assigns) + "|" + list(words) + "|" + list(redirs);
}

std::vector<std::string> ours(const ShellSplit& split) {
  std::vector<std::string> out;
  for (const ShellCommand& c : split.commands) {
    std::vector<std::string> a, w, r;
    for (const auto& x : c.assignments) a.push_back(x.text);
    for (const auto& x : c.words) w.push_back(x.text);
    for (const auto& x : c.redirects)
      r.push_back((x.fd >= 0 ? std::to_string(x.fd) : "") + x.op + x.target.text);
    out.push_back(show(c.depth, a, w, r));
  }
  return out;
}

// shfmt's syntax tree (its --tojson form) flattened the same way, written independently of the
// splitter from the tree's own node types.
class ShfmtFlattener {
 public:
  explicit ShfmtFlattener(std::string source) : src_(std::move(source)) {}

  std::vector<std::string> run(const Json& file) {
    stmts(file.value("Stmts", Json::array()), 0);
    return out_;
  }

 private:
  std::string slice(const Json& node) const {
    auto from = node["Pos"]["Offset"].get<std::size_t>();
    auto to = node["End"]["Offset"].get<std::size_t>();
    return src_.substr(from, to - from);
  }

  // An unquoted literal: a backslash keeps the next character and drops itself.
  static std::string unescape(const std::string& raw, bool in_double_quotes) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        char n = raw[i + 1];
        if (!in_double_quotes || n == '$' || n == '`' || n == '"' || n == '\\') {
          out += n;
          ++i;
          continue;
        }
      }
      out += raw[i];
    }
    return out;
  }

  static std::string ansi_c(const std::string& raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\' || i + 1 >= raw.size()) {
        out += raw[i];
        continue;
      }
      char n = raw[++i];
      if (n == 't') {
        out += '\t';
      } else if (n == 'n') {
        out += '\n';
      } else if (n == 'x') {
        out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += n;
      }
    }
    return out;
  }

  std::string part_text(const Json& part, bool in_dq, int depth) {
    const std::string type = part.value("Type", "");
    if (type == "Lit") return unescape(part["Value"].get<std::string>(), in_dq);
    if (type == "SglQuoted") {
      std::string v = part["Value"].get<std::string>();
      return part.value("Dollar", false) ? ansi_c(v) : v;
    }
    if (type == "DblQuoted") {
      std::string out;
      for (const Json& p : part.value("Parts", Json::array())) out += part_text(p, true, depth);
      return out;
    }
    if (type == "CmdSubst" || type == "ProcSubst")
      stmts(part.value("Stmts", Json::array()), depth + 1);
    return slice(part);  // an expansion is kept as written
  }

  std::string word(const Json& w, int depth) {
    std::string out;
    for (const Json& p : w.value("Parts", Json::array())) out += part_text(p, false, depth);
    return out;
  }

  std::vector<std::string> redirects(const Json& st, int depth) {
    static const std::map<int, std::string> ops = {
        {54, ">"},  {55, ">>"}, {56, "<"},   {57, "<>"},  {58, "<&"}, {59, ">&"},
        {60, ">|"}, {61, "<<"}, {62, "<<-"}, {63, "<<<"}, {64, "&>"}, {65, "&>>"}};
    std::vector<std::string> out;
    for (const Json& r : st.value("Redirs", Json::array())) {
      std::string fd = r.contains("N") ? r["N"]["Value"].get<std::string>() : "";
      out.push_back(fd + ops.at(r["Op"].get<int>()) + word(r["Word"], depth));
    }
    return out;
  }

  void stmts(const Json& list, int depth) {
    for (const Json& st : list) stmt(st, depth);
  }

  void stmt(const Json& st, int depth) {
    const Json cmd = st.value("Cmd", Json());
    const std::string type = cmd.is_object() ? cmd.value("Type", "") : "";
    if (type == "CallExpr") {
      std::vector<std::string> assigns, words;
      for (const Json& a : cmd.value("Assigns", Json::array()))
        assigns.push_back(a["Name"]["Value"].get<std::string>() +
                          (a.value("Append", false) ? "+=" : "=") +
                          (a.contains("Value") ? word(a["Value"], depth) : ""));
      for (const Json& w : cmd.value("Args", Json::array())) words.push_back(word(w, depth));
      std::vector<std::string> r = redirects(st, depth);
      out_.push_back(show(depth, assigns, words, r));
      return;
    }
    if (type == "BinaryCmd") {
      stmt(cmd["X"], depth);
      stmt(cmd["Y"], depth);
    } else if (type == "Subshell" || type == "Block") {
      stmts(cmd.value("Stmts", Json::array()), depth);
    } else if (type == "IfClause") {
      for (const Json* c = &cmd; c && c->is_object();
           c = c->contains("Else") ? &(*c)["Else"] : nullptr) {
        stmts(c->value("Cond", Json::array()), depth);
        stmts(c->value("Then", Json::array()), depth);
      }
    } else if (type == "WhileClause") {
      stmts(cmd.value("Cond", Json::array()), depth);
      stmts(cmd.value("Do", Json::array()), depth);
    } else if (type == "ForClause") {
      for (const Json& w : cmd["Loop"].value("Items", Json::array())) word(w, depth);
      stmts(cmd.value("Do", Json::array()), depth);
    } else if (type == "TimeClause") {
      stmt(cmd["Stmt"], depth);
    } else if (!type.empty()) {
      ADD_FAILURE() << "the table uses a construct the flattener does not know: " << type;
    }
    std::vector<std::string> r = redirects(st, depth);
    if (!r.empty()) out_.push_back(show(depth, {}, {}, r));
  }

  std::string src_;
  std::vector<std::string> out_;
};

TEST(ShellSplit, AgreesWithShfmtOnTheTableOfCommands) {
  ASSERT_FALSE(find_program("shfmt").empty())
      << "shfmt is missing: ./setup.sh installs it (Debian package shfmt)";
  test::TempDir dir;
  for (const auto& k : test::kCommandTable) {
    SCOPED_TRACE(k.command);
    const std::string file = dir / "line.sh";
    test::write_text(file, k.command);
    ProcessOptions opts;
    opts.timeout_secs = 20;
    ProcessResult r = run_shell_captured("shfmt --tojson < '" + file + "'", opts);
    ShellSplit split = split_shell(k.command);
    if (k.shell_refuses) {
      EXPECT_NE(r.status, 0) << r.out;
      EXPECT_TRUE(split.incomplete) << split.problem;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(split.incomplete) << split.problem;
    EXPECT_FALSE(split.unsupported) << split.problem;
    EXPECT_EQ(ours(split), ShfmtFlattener(k.command).run(parse_json(r.out)));
  }
}

TEST(ShellSplit, WordsKeepWhatTheShellSees) {
  ShellSplit s = split_shell("A=1 cmd \"$x\" 'y' ~/f *.c \\* 2>&1 >out");
  ASSERT_EQ(s.commands.size(), 1u);
  const ShellCommand& c = s.commands[0];
  ASSERT_EQ(c.assignments.size(), 1u);
  ASSERT_EQ(c.words.size(), 6u);
  EXPECT_TRUE(c.words[1].expands);
  EXPECT_TRUE(c.words[1].quoted);
  EXPECT_FALSE(c.words[2].expands);
  EXPECT_TRUE(c.words[3].expands);  // the home directory
  EXPECT_TRUE(c.words[4].globs);
  EXPECT_FALSE(c.words[5].globs);
  ASSERT_EQ(c.redirects.size(), 2u);
  EXPECT_EQ(c.redirects[0].fd, 2);
  EXPECT_FALSE(c.redirects[0].writes_file());
  EXPECT_TRUE(c.redirects[1].truncates());

  struct Case {
    const char* op;
    const char* target;
    bool writes, truncates;
  } ops[] = {{">", "f", true, true},    {">>", "f", true, false},  {">|", "f", true, true},
             {"&>", "f", true, true},   {"&>>", "f", true, false}, {"<>", "f", true, false},
             {">&", "2", false, false}, {">&", "-", false, false}, {">&", "log", true, true},
             {"<", "f", false, false},  {"<<<", "w", false, false}};
  for (const auto& k : ops) {
    ShellRedirect r;
    r.op = k.op;
    r.target.text = k.target;
    EXPECT_EQ(r.writes_file(), k.writes) << k.op << k.target;
    EXPECT_EQ(r.truncates(), k.truncates) << k.op << k.target;
  }
}

TEST(ShellSplit, FlagsWhatItCannotReadWhole) {
  struct Case {
    std::string line;
    bool incomplete, unsupported, substitution;
  } cases[] = {
      {std::string("echo a\0; rm -rf x", 17), true, false, false},
      {"cat <<EOF\nno end line", true, false, false},
      {"case x in a) rm y;; esac", false, true, false},
      {"f() { rm -rf x; }", false, true, false},
      {"cat <<EOF\n$(rm x)\nEOF", false, true, true},
      {"cat <<'EOF'\n$(rm x)\nEOF", false, false, false},
      {"echo $((1 + $(rm x)))", false, true, true},
      {"a=(1 2)", false, true, false},
      {"echo `ls", true, false, true},
      {"ls >", true, false, false},
  };
  for (const auto& k : cases) {
    ShellSplit s = split_shell(k.line);
    EXPECT_EQ(s.incomplete, k.incomplete) << k.line << ": " << s.problem;
    EXPECT_EQ(s.unsupported, k.unsupported) << k.line << ": " << s.problem;
    EXPECT_EQ(s.substitution, k.substitution) << k.line;
    if (k.incomplete || k.unsupported) {
      EXPECT_FALSE(s.problem.empty()) << k.line;
    }
  }
  // What came before the fault is still listed.
  ShellSplit nul = split_shell(std::string("rm a; echo\0", 11));
  ASSERT_FALSE(nul.commands.empty());
  EXPECT_EQ(nul.commands[0].words[0].text, "rm");
}

TEST(ShellSplit, DeepNestingStopsAndLongListsStayFlat) {
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "$(";
  ShellSplit d = split_shell("echo " + deep);
  EXPECT_TRUE(d.incomplete);
  for (const auto& c : d.commands) EXPECT_LE(c.depth, kMaxShellNesting);

  std::string nested = "echo ";
  for (int i = 0; i < kMaxShellNesting; ++i) nested += "$(echo ";
  nested += std::string(kMaxShellNesting, ')');
  ShellSplit n = split_shell(nested);
  EXPECT_FALSE(n.incomplete) << n.problem;
  EXPECT_EQ(n.commands.size(), static_cast<std::size_t>(kMaxShellNesting) + 1);

  std::string many = "true";
  for (int i = 0; i < 100000; ++i) many += " && true";
  ShellSplit m = split_shell(many);
  EXPECT_EQ(m.commands.size(), 100001u);
  EXPECT_FALSE(m.incomplete);
}

}  // namespace
}  // namespace velkor
