#include "agent/autosave.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "agent/conversation.h"
#include "agent/session_file.h"
#include "platform/digest.h"
#include "platform/errors.h"
#include "platform/fs_ops.h"
#include "platform/fs_walk.h"
#include "platform/interrupt.h"
#include "platform/iso_time.h"
#include "platform/random_id.h"
#include "platform/text.h"

namespace velkor {
namespace {

constexpr int kJournalVersion = 1;
// How a journal begins; the former whole-file form begins with "{" and a line feed.
const std::string_view kJournalStart = "{\"journal\": ";
// A whole write costs a flush to the disk and a rename whatever its size: a journal is not written
// whole again for doubling before it reaches twice this.
constexpr long long kDoublingFloor = 1LL << 20;

std::string now_text() { return saved_time_text(std::chrono::system_clock::now()); }

void append_header(std::string& out, const std::string& workdir, const std::string& id,
                   const std::string& saved) {
  Json header = Json::object();
  header["journal"] = kJournalVersion;
  header["name"] = "autosave";
  header["id"] = id;
  header["saved"] = saved;
  header["workdir"] = workdir;
  append_wire(out, header);
  out += '\n';
}

void append_message(std::string& out, const Json& message) {
  append_wire(out, message);
  out += '\n';
}

// Ends a write: a reader keeps the messages up to the last of these.
void append_commit(std::string& out, std::size_t messages, const std::string& saved) {
  Json commit = Json::object();
  commit["committed"] = messages;
  commit["saved"] = saved;
  append_wire(out, commit);
  out += '\n';
}

FileStamp write_whole_file(const std::string& path, const std::string& workdir,
                           const std::string& id, const Json& messages) {
  // The conversation may quote files and keys: only the owner may look into the folders.
  make_private_dir(SESSIONS_DIR());
  make_private_dir(AUTOSAVE_DIR());
  // Written a megabyte at a time: a long conversation is not held a second time as text.
  constexpr std::size_t kPiece = 1 << 20;
  const auto content = [&](const std::function<void(std::string_view)>& write) {
    const std::string saved = now_text();
    std::string text;
    text.reserve(kPiece + (64 << 10));
    append_header(text, workdir, id, saved);
    for (const auto& message : messages) {
      append_message(text, message);
      if (text.size() >= kPiece) {
        write(text);
        text.clear();
      }
    }
    append_commit(text, messages.size(), saved);
    write(text);
  };
  FileStamp stamp;
  write_file_atomic_pieces(path, content, {.owner_only = true, .home_file = true, .stamp = &stamp});
  return stamp;
}

}  // namespace

std::string AUTOSAVE_DIR() { return SESSIONS_DIR() + "/.autosave"; }

std::string autosave_key(const std::string& workdir) {
  return hex_digest_bytes("sha256", workdir).substr(0, 16);
}

std::string autosave_path(const std::string& workdir, const std::string& id) {
  return AUTOSAVE_DIR() + "/" + autosave_key(workdir) + "-" + id + ".json";
}

void write_autosave(const std::string& path, const std::string& workdir, const std::string& id,
                    const Json& messages) {
  write_whole_file(path, workdir, id, messages);
}

AutosaveJournal::Write AutosaveJournal::write(const std::string& path, const std::string& workdir,
                                              const std::string& id,
                                              const Conversation& conversation) {
  const bool only_grown = conversation_ == &conversation && path_ == path && workdir_ == workdir &&
                          id_ == id && edits_ == conversation.edits() &&
                          messages_ <= conversation.size();
  if (!only_grown) return write_whole(path, workdir, id, conversation);
  std::string batch;
  if (messages_ < conversation.size()) {
    for (std::size_t i = messages_; i < conversation.size(); ++i)
      append_message(batch, conversation[i]);
    append_commit(batch, conversation.size(), now_text());
    if (stamp_.size + static_cast<long long>(batch.size()) >
        2 * std::max(whole_size_, kDoublingFloor))
      return write_whole(path, workdir, id, conversation);
  }
  // Nothing new is still checked against the file: when another process has written it since,
  // this conversation is written whole, the last write.
  const FileStamp expected = stamp_;
  conversation_ = nullptr;  // until the append is known to have happened
  if (!append_file(path, batch,
                   {.durable = false,
                    .home_file = true,
                    .only_onto = &expected,
                    .owner_only = true,
                    .stamp = &stamp_}))
    return write_whole(path, workdir, id, conversation);
  conversation_ = &conversation;
  const bool added = messages_ < conversation.size();
  messages_ = conversation.size();
  return added ? Write::appended : Write::unchanged;
}

AutosaveJournal::Write AutosaveJournal::write_whole(const std::string& path,
                                                    const std::string& workdir,
                                                    const std::string& id,
                                                    const Conversation& conversation) {
  conversation_ = nullptr;
  stamp_ = write_whole_file(path, workdir, id, conversation);
  conversation_ = &conversation;
  path_ = path;
  workdir_ = workdir;
  id_ = id;
  edits_ = conversation.edits();
  messages_ = conversation.size();
  whole_size_ = stamp_.size;
  return Write::whole;
}

namespace {

// Moves the file at `path` to a name of its own beside it, "<name>.unreadable-<time>.json", so that
// the next autosave cannot overwrite what could not be read; the new path, or "" when it could
// not be moved.
std::string keep_aside(const std::string& path) {
  auto st = lstat_path(path);
  if (!st || !st->is_regular()) return "";
  std::string stem = path.ends_with(".json") ? path.substr(0, path.size() - 5) : path;
  stem += ".unreadable-" + format_local_time(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
  for (int n = 0; n < 100; ++n) {
    std::string aside = stem + (n ? "-" + std::to_string(n) : "") + ".json";
    try {
      rename_no_replace(path, aside);
      return aside;
    } catch (const OsError& e) {
      if (e.err() != EEXIST) return "";
    }
  }
  return "";
}

// Whether the file at `path` begins as a journal does.
bool is_journal(const std::string& path) {
  std::string start;
  read_file_pieces(path, {.regular_only = true}, [&](std::string_view piece) {
    start.append(piece.substr(0, kJournalStart.size() - start.size()));
    return start.size() < kJournalStart.size();
  });
  return start == kJournalStart;
}

// The records of a journal, fed piece by piece as it is read.
class JournalReader {
 public:
  explicit JournalReader(const std::string& path) : path_(path) {}

  void take(std::string_view piece) {
    while (!piece.empty()) {
      const auto end = piece.find('\n');
      if (end == std::string_view::npos) {
        partial_.append(piece);
        return;
      }
      if (partial_.empty()) {
        record(piece.substr(0, end));
      } else {
        partial_.append(piece.substr(0, end));
        record(partial_);
        partial_.clear();
      }
      piece.remove_prefix(end + 1);
    }
  }

  // What the file holds once read: the messages of the last complete write. A last record
  // without its line feed (`partial_`) is one that a kill cut short.
  AutosaveRead finish() {
    if (lines_ == 0) damaged("it has no header");
    if (!committed_) damaged("no write in it was finished");
    messages_.erase(messages_.begin() + static_cast<std::ptrdiff_t>(*committed_), messages_.end());
    if (!is_message_list(messages_))
      throw SessionFileError("'" + path_ + "' does not hold a list of chat messages");
    AutosaveRead read;
    read.state = AutosaveRead::State::loaded;
    read.messages = std::move(messages_);
    read.saved = std::move(saved_);
    read.id = is_uuid_text(id_) ? id_ : path_session_id(path_);
    return read;
  }

 private:
  [[noreturn]] void damaged(const std::string& why) const {
    throw SessionFileError("'" + path_ + "' is damaged: " + why);
  }

  void record(std::string_view text) {
    ++lines_;
    Json r;
    try {
      // Undecodable bytes (the file was damaged) read as U+FFFD, as in every text file read.
      r = is_valid_utf8(text) ? parse_json(text) : parse_json(decode_utf8_lossy(text));
    } catch (const JsonParseError& e) {
      std::string why = e.what();
      if (why.starts_with("[json.exception.")) why = strip(why.substr(why.find(']') + 1));
      damaged("line " + std::to_string(lines_) + " is not valid JSON: " + why);
    }
    if (!r.is_object()) damaged("line " + std::to_string(lines_) + " is not a record");
    if (lines_ == 1) {
      if (r.value("journal", Json()) != kJournalVersion)
        damaged("it is not a journal this version reads");
      if (auto id = r.find("id"); id != r.end() && id->is_string()) id_ = id->get<std::string>();
      return;
    }
    if (r.contains("role")) {
      messages_.push_back(std::move(r));
      return;
    }
    if (auto count = r.find("committed"); count != r.end()) {
      if (!count->is_number_unsigned() || count->get<std::size_t>() != messages_.size())
        damaged("line " + std::to_string(lines_) + " counts messages the file does not hold");
      committed_ = messages_.size();
      if (auto saved = r.find("saved"); saved != r.end() && saved->is_string())
        saved_ = saved->get<std::string>();
    }
    // Other records are for later versions to use: passed over.
  }

  const std::string& path_;
  std::string partial_;
  std::size_t lines_ = 0;
  Json messages_ = Json::array();
  std::optional<std::size_t> committed_;
  std::string saved_;
  std::string id_;  // the header's, as written
};

AutosaveRead read_journal(const std::string& path) {
  JournalReader reader(path);
  read_file_pieces(path, {.regular_only = true}, [&](std::string_view piece) {
    reader.take(piece);
    return true;
  });
  return reader.finish();
}

// The former whole-file form: one saved-session object.
AutosaveRead read_session_object(const std::string& path) {
  AutosaveRead read;
  Json session = read_json_file(path, path);
  read.messages = session_messages(session, path);
  if (auto it = session.find("saved"); it != session.end() && it->is_string())
    read.saved = it->get<std::string>();
  read.id = session_id_of(session, path);
  read.state = AutosaveRead::State::loaded;
  return read;
}

}  // namespace

AutosaveRead read_autosave(const std::string& path, bool keep_aside_when_unreadable) {
  AutosaveRead read;
  try {
    read = is_journal(path) ? read_journal(path) : read_session_object(path);
  } catch (const OsError& e) {
    read.state = e.err() == ENOENT ? AutosaveRead::State::absent : AutosaveRead::State::unreadable;
    read.error = e.what();
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& e) {
    read.state = AutosaveRead::State::unreadable;
    read.error = e.what();
  }
  if (read.state == AutosaveRead::State::unreadable) {
    read.messages = Json::array();
    if (keep_aside_when_unreadable) read.kept_as = keep_aside(path);
  }
  return read;
}

}  // namespace velkor
