#include "hooks/tool_names.h"

#include "platform/paths.h"

namespace velkor {
namespace {

const Json* member(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// Copies args[from] to input[to] when it is there.
void carry(const Json& args, const char* from, Json& input, const char* to) {
  if (const Json* v = member(args, from)) input[to] = *v;
}

// args[from] as an absolute path in input[to]; the working directory when `fallback` and absent.
void carry_path(const Json& args, const char* from, Json& input, const char* to,
                const std::string& workdir, bool fallback = false) {
  const Json* v = member(args, from);
  if (v && v->is_string()) {
    input[to] = _resolve(workdir, v->get<std::string>());
  } else if (v) {
    input[to] = *v;
  } else if (fallback) {
    input[to] = workdir;
  }
}

Json read_input(const Json& args, const std::string& workdir) {
  Json in = Json::object();
  carry_path(args, "path", in, "file_path", workdir);
  const Json* start = member(args, "start_line");
  const Json* end = member(args, "end_line");
  if (start && start->is_number_integer()) in["offset"] = *start;
  if (end && end->is_number_integer()) {
    const long long first = start && start->is_number_integer() ? start->get<long long>() : 1;
    in["limit"] = end->get<long long>() - first + 1;
  }
  return in;
}

Json edit_input(const std::string& tool, const Json& args, const std::string& workdir) {
  Json in = Json::object();
  carry_path(args, "path", in, "file_path", workdir);
  if (tool == "patch_file") {
    carry(args, "old_str", in, "old_string");
    carry(args, "new_str", in, "new_string");
  } else if (tool == "multi_patch") {
    Json edits = Json::array();
    if (const Json* patches = member(args, "patches"); patches && patches->is_array()) {
      for (const Json& patch : *patches) {
        Json edit = Json::object();
        carry(patch, "old_str", edit, "old_string");
        carry(patch, "new_str", edit, "new_string");
        edits.push_back(std::move(edit));
      }
    }
    in["edits"] = std::move(edits);
  } else {  // insert_lines
    carry(args, "content", in, "new_string");
  }
  return in;
}

Json bash_input(const Json& args) {
  Json in = Json::object();
  carry(args, "command", in, "command");
  if (const Json* t = member(args, "timeout"); t && t->is_number()) {
    const double secs = t->get<double>();
    // Out-of-range values (and NaN) stay out of the cast.
    if (secs >= 0 && secs <= 1e9) in["timeout"] = static_cast<long long>(secs * 1000);
  }
  return in;
}

Json grep_input(const Json& args, const std::string& workdir) {
  Json in = Json::object();
  carry(args, "pattern", in, "pattern");
  carry_path(args, "path", in, "path", workdir, true);
  carry(args, "file_glob", in, "glob");
  return in;
}

Json glob_input(const std::string& tool, const Json& args, const std::string& workdir) {
  Json in = Json::object();
  if (tool == "find_files") {
    carry(args, "name_pattern", in, "pattern");
    carry_path(args, "root", in, "path", workdir, true);
  } else {
    carry(args, "pattern", in, "pattern");
    in["path"] = workdir;
  }
  return in;
}

Json fetch_input(const Json& args) {
  Json in = Json::object();
  carry(args, "url", in, "url");
  carry(args, "method", in, "method");
  return in;
}

}  // namespace

CommonCall common_call(const std::string& tool, const Json& args, const std::string& workdir) {
  if (tool == "read_file") return {"Read", read_input(args, workdir)};
  if (tool == "write_file") {
    Json in = Json::object();
    carry_path(args, "path", in, "file_path", workdir);
    carry(args, "content", in, "content");
    return {"Write", std::move(in)};
  }
  if (tool == "patch_file" || tool == "multi_patch" || tool == "insert_lines")
    return {"Edit", edit_input(tool, args, workdir)};
  if (tool == "run_command") return {"Bash", bash_input(args)};
  if (tool == "search_files") return {"Grep", grep_input(args, workdir)};
  if (tool == "find_files" || tool == "glob_read") return {"Glob", glob_input(tool, args, workdir)};
  if (tool == "read_url" || tool == "http_request") return {"WebFetch", fetch_input(args)};
  return {tool, args.is_object() ? args : Json::object()};
}

}  // namespace velkor
