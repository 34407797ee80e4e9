// Project instruction files whatever they hold: the root's, the working directory's, a file they
// may import and a nested one, cut at NUL bytes out of the input, whose first byte picks the
// budget. Discovery never fails; what it keeps fits the budget and is UTF-8; a nested addition
// can always be taken back out of a tool result.
#include "agent/instructions.h"

#include <stdlib.h>

#include <string>

#include "fuzz_check.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/text.h"

using namespace velkor;
using velkor::fuzz::check;

namespace {

const std::string& repo() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/velkor_fuzz_repo_XXXXXX";
    std::string d = mkdtemp(tmpl);
    setenv("HOME", (d + "/home").c_str(), 1);
    make_dirs(d + "/.git");
    make_dirs(d + "/src/ui");
    make_dirs(d + "/docs");
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return -1;
  const std::size_t budget = static_cast<std::size_t>(data[0]) * 64;
  std::vector<std::string_view> parts = fuzz::nul_parts(fuzz::as_text(data + 1, size - 1), 4);
  const std::string files[] = {repo() + "/AGENTS.md", repo() + "/src/AGENTS.md",
                               repo() + "/docs/a.md", repo() + "/src/ui/AGENTS.md"};
  for (std::size_t i = 0; i < 4; ++i) write_file_atomic(files[i], std::string(parts[i]));

  ProjectInstructions found;
  found.discover(repo() + "/src",
                 instruction_options({"CLAUDE.md"}, static_cast<long long>(budget)));
  check(found.chain().size() <= 2, "more files than directories");
  check(is_valid_utf8(found.prompt_block()), "a prompt block that is not UTF-8");
  for (const auto& f : found.chain()) check(f.cut <= f.bytes, "more cut than there was");
  check(found.bytes_used() <= budget, "the chain takes more than the budget");

  ProjectInstructions::Addition added = found.nested_for({repo() + "/src/ui/x.c"});
  check(is_valid_utf8(added.text), "a nested addition that is not UTF-8");
  check(found.bytes_used() <= budget, "a nested file takes more than the budget");
  const std::string result = "tool output" + added.text;
  check(found.without_added(result) == "tool output", "an addition that cannot be taken out");
  check(found.nested_for({repo() + "/src/ui/y.c"}).text.empty(), "a nested file added twice");
  return 0;
}
