#include "agent/session_file.h"

#include <algorithm>
#include <cstdio>

#include "platform/digest.h"
#include "platform/files.h"
#include "platform/iso_time.h"
#include "platform/json_reader.h"
#include "platform/json_text.h"
#include "platform/random_id.h"
#include "platform/text.h"

namespace velkor {

std::string SESSIONS_DIR() { return home_path(".velkor_sessions"); }

std::string saved_time_text(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  std::string text = format_local_time(t, "%Y-%m-%dT%H:%M:%S");
  auto micros = duration_cast<microseconds>(t.time_since_epoch()).count() % 1000000;
  if (micros < 0) micros += 1000000;
  if (micros != 0) {
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(micros));
    text += frac;
  }
  return text;
}

bool is_message_list(const Json& v) {
  static const char* const kRoles[] = {"system", "user", "assistant", "tool"};
  if (!v.is_array()) return false;
  for (const auto& m : v) {
    if (!m.is_object()) return false;
    auto role = m.find("role");
    if (role == m.end() || !role->is_string()) return false;
    if (std::none_of(std::begin(kRoles), std::end(kRoles),
                     [&](const char* r) { return *role == r; })) {
      return false;
    }
    auto content = m.find("content");
    if (content != m.end() && !content->is_null() && !content->is_string()) return false;
    auto calls = m.find("tool_calls");
    if (calls != m.end() && !calls->is_array()) return false;
  }
  return true;
}

std::string session_text(const std::string& name, const std::string& id,
                         std::chrono::system_clock::time_point saved, const std::string& workdir,
                         const Json& messages) {
  Json head = Json::object();
  head["name"] = name;
  head["id"] = id;
  head["saved"] = saved_time_text(saved);
  head["workdir"] = workdir;
  head["messages"] = Json::array();
  std::string text = dump_indented(head);
  // The messages are written where the empty list stands, without copying the conversation into
  // the session object first: it is saved at the end of every turn and can be megabytes.
  const std::string_view empty_tail = "[]\n}";
  text.resize(text.size() - empty_tail.size());
  append_indented(text, messages, 1);
  text += "\n}";
  return text;
}

std::string path_session_id(const std::string& path) {
  return uuid_from_hex(fast_digest("velkor conversation file " + path));
}

std::string session_id_of(const Json& session, const std::string& path) {
  if (session.is_object()) {
    auto it = session.find("id");
    if (it != session.end() && it->is_string() && is_uuid_text(it->get_ref<const std::string&>()))
      return it->get<std::string>();
  }
  return path_session_id(path);
}

SessionHead read_session_head(const std::string& path) {
  constexpr std::size_t kHeadBytes = 65536;
  std::string text;
  read_file_pieces(path, {.regular_only = true}, [&](std::string_view piece) {
    text.append(piece.substr(0, kHeadBytes - text.size()));
    return text.size() < kHeadBytes;
  });
  SessionHead head;
  JsonReader reader(text);
  if (reader.peek() != JsonReader::Type::object || !reader.begin_object()) return head;
  head.object = true;
  std::string raw_id;
  std::string_view key;
  while (reader.next_key(key) && key != "messages") {
    std::string* member = key == "name"      ? &head.name
                          : key == "id"      ? &raw_id
                          : key == "saved"   ? &head.saved
                          : key == "workdir" ? &head.workdir
                                             : nullptr;
    std::string_view value;
    if (member && reader.peek() == JsonReader::Type::string) {
      if (!reader.read_string(value)) break;
      member->assign(value);
    } else if (!reader.skip()) {
      break;
    }
  }
  head.id = is_uuid_text(raw_id) ? raw_id : path_session_id(path);
  return head;
}

Json read_json_file(const std::string& path, const std::string& shown_as) {
  try {
    return parse_json_file(path);
  } catch (const JsonParseError& e) {
    std::string why = e.what();
    // The reader's own prefix ("[json.exception.parse_error.101] ") means nothing to the user.
    if (why.starts_with("[json.exception.")) why = strip(why.substr(why.find(']') + 1));
    throw SessionFileError("'" + shown_as + "' is not valid JSON: " + why);
  }
}

Json session_messages(const Json& session, const std::string& shown_as) {
  if (!session.is_object()) throw SessionFileError("'" + shown_as + "' is not a saved session");
  Json messages = Json::array();
  if (auto it = session.find("messages"); it != session.end()) messages = *it;
  if (!is_message_list(messages)) {
    throw SessionFileError("'" + shown_as + "' does not hold a list of chat messages");
  }
  return messages;
}

}  // namespace velkor
