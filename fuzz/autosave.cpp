// The autosave reader, on files of either form whatever they hold. Reading never fails with
// anything but a reported state; a journal cut anywhere (a process killed in a write) reads as
// an earlier write of the same conversation or not at all, never as another one; and what was
// read is written back, whole and then by an append, and reads back the same.
//
// Input: the first byte says where the cut falls (a share of the rest); the rest is the file.
#include "agent/autosave.h"

#include <stdlib.h>

#include <string>

#include "agent/conversation.h"
#include "fuzz_check.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/json_text.h"

using namespace velkor;
using velkor::fuzz::check;

namespace {

const std::string& home() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/velkor_fuzz_autosave_XXXXXX";
    std::string d = mkdtemp(tmpl);
    setenv("HOME", d.c_str(), 1);
    make_dirs(d + "/work");
    make_dirs(AUTOSAVE_DIR());
    return d;
  }();
  return dir;
}

AutosaveRead read_text(const std::string& path, const std::string& text) {
  write_file_atomic(path, text);
  AutosaveRead r = read_autosave(path, false);
  check(r.state != AutosaveRead::State::absent, "a file that is there reads as absent");
  check(r.state == AutosaveRead::State::loaded || !r.error.empty(),
        "an unreadable file without a reason");
  return r;
}

bool is_prefix(const Json& part, const Json& whole) {
  if (part.size() > whole.size()) return false;
  for (std::size_t i = 0; i < part.size(); ++i)
    if (part[i] != whole[i]) return false;
  return true;
}

void writes_read_back(const AutosaveRead& read) {
  const std::string workdir = home() + "/work";
  const std::string path = AUTOSAVE_DIR() + "/written.json";
  remove_file(path);
  Conversation conversation(read.messages);
  AutosaveJournal journal;
  journal.write(path, workdir, read.id, conversation);
  AutosaveRead again = read_autosave(path, false);
  check(again.state == AutosaveRead::State::loaded, "a written autosave does not read",
        again.error);
  check(again.messages == read.messages, "a written autosave reads back different",
        dump_wire(read.messages));
  check(again.id == read.id, "a written autosave reads back with another id", read.id);

  conversation.push_back(Json{{"role", "user"}, {"content", "one more"}});
  journal.write(path, workdir, read.id, conversation);
  again = read_autosave(path, false);
  check(again.state == AutosaveRead::State::loaded && again.messages == conversation.json(),
        "a conversation added to reads back different", again.error);
  remove_file(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return -1;
  (void)home();  // HOME first: every path below is under it
  const std::string text(fuzz::as_text(data + 1, size - 1));
  const std::string path = AUTOSAVE_DIR() + "/f.json";
  AutosaveRead whole = read_text(path, text);
  if (whole.state == AutosaveRead::State::loaded) {
    writes_read_back(whole);
    if (text.starts_with("{\"journal\": ")) {
      AutosaveRead cut = read_text(path, text.substr(0, text.size() * data[0] / 255));
      check(cut.state != AutosaveRead::State::loaded || is_prefix(cut.messages, whole.messages),
            "a cut journal reads as another conversation", text);
    }
  }
  remove_file(path);
  return 0;
}
