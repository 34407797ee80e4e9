#include "commands/browsing.h"

namespace velkor {

std::vector<CommandRow> browsing_rows() {
  return {
      {{"/ls", "/dir"}, cmd_ls, ArgKind::path},    {{"/tree"}, cmd_tree, ArgKind::path},
      {{"/cat"}, cmd_cat, ArgKind::path},          {{"/grep"}, cmd_grep, ArgKind::free_text},
      {{"/find"}, cmd_find, ArgKind::free_text},   {{"/diff"}, cmd_diff, ArgKind::path},
      {{"/git"}, cmd_git, ArgKind::none},          {{"/env"}, cmd_env, ArgKind::none},
      {{"/which"}, cmd_which, ArgKind::free_text}, {{"/sysinfo"}, cmd_sysinfo, ArgKind::none},
      {{"/last"}, cmd_last, ArgKind::none},
  };
}

}  // namespace velkor
