#include "tools/tool_args.h"

#include <cmath>
#include <exception>
#include <limits>

#include "platform/json_text.h"

namespace velkor {
namespace {

struct FrameState {
  std::vector<std::string> live;     // outermost first
  std::vector<std::string> unwound;  // innermost first, as the destructors run
  // An unwinding record is only valid while nothing else happened since: a new frame or a frame
  // left normally means an earlier exception was handled inside the tool.
  bool unwound_fresh = false;
};

FrameState& state() {
  static thread_local FrameState s;
  return s;
}

std::string quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

}  // namespace

ToolCrash::ToolCrash(std::string kind, const std::string& message, const std::string& extra_frame)
    : std::runtime_error(message), kind_(std::move(kind)), frames_(state().live) {
  if (!extra_frame.empty()) frames_.push_back(extra_frame);
}

TraceFrame::TraceFrame(std::string label) : uncaught_(std::uncaught_exceptions()) {
  FrameState& s = state();
  s.unwound.clear();
  s.unwound_fresh = false;
  s.live.push_back(std::move(label));
}

TraceFrame::~TraceFrame() {
  FrameState& s = state();
  if (s.live.empty()) return;
  if (std::uncaught_exceptions() > uncaught_) {
    if (!s.unwound_fresh) s.unwound.clear();
    s.unwound_fresh = true;
    s.unwound.push_back(std::move(s.live.back()));
  } else {
    s.unwound.clear();
    s.unwound_fresh = false;
  }
  s.live.pop_back();
}

std::vector<std::string> take_unwound_frames() {
  FrameState& s = state();
  std::vector<std::string> out(s.unwound.rbegin(), s.unwound.rend());
  s.unwound.clear();
  s.unwound_fresh = false;
  return out;
}

void reset_unwound_frames() {
  state().unwound.clear();
  state().unwound_fresh = false;
}

std::vector<std::string> path_arguments(const Json& args) {
  std::vector<std::string> out;
  if (!args.is_object()) return out;
  auto add = [&](const Json& v) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  };
  for (const char* key : {"path", "src", "dest", "root"})
    if (auto it = args.find(key); it != args.end()) add(*it);
  if (auto files = args.find("files"); files != args.end() && files->is_array())
    for (const auto& f : *files)
      if (f.is_object())
        if (auto it = f.find("path"); it != f.end()) add(*it);
  return out;
}

bool json_truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<long long>() != 0;
    case Json::value_t::number_unsigned:
      return v.get<unsigned long long>() != 0;
    case Json::value_t::number_float:
      return v.get<double>() != 0.0;
    case Json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !v.empty();
    default:
      return true;
  }
}

std::string json_kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer";
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "value";
  }
}

Args::Args(const Json& args, std::string what) : args_(args) {
  if (!args.is_object()) {
    throw ToolCrash("TypeError", what + " must be a JSON object, not " + json_kind(args));
  }
}

const Json* Args::get(std::string_view name) const {
  auto it = args_.find(std::string(name));
  if (it == args_.end() || it->is_null()) return nullptr;
  return &*it;
}

void Args::type_error(std::string_view name, std::string_view expected, const Json& got) const {
  std::string shown = json_kind(got);
  if (got.is_number()) shown += " " + got.dump();
  throw ToolCrash(
      "TypeError",
      "argument " + quoted(name) + " must be " + std::string(expected) + ", not " + shown,
      "argument " + quoted(name));
}

std::string Args::str(std::string_view name) const {
  const Json* v = get(name);
  if (!v) throw ToolCrash("KeyError", quoted(name), "argument " + quoted(name));
  if (!v->is_string()) type_error(name, "a string", *v);
  return v->get<std::string>();
}

std::string Args::str_or(std::string_view name, std::string_view def) const {
  return has(name) ? str(name) : std::string(def);
}

std::optional<std::string> Args::opt_str(std::string_view name) const {
  if (!has(name)) return std::nullopt;
  return str(name);
}

std::string Args::os_str(std::string_view name) const {
  std::string v = str(name);
  if (v.find('\0') != std::string::npos) {
    throw ToolCrash("ValueError", "embedded null byte", "argument " + quoted(name));
  }
  return v;
}

std::string Args::os_str_or(std::string_view name, std::string_view def) const {
  return has(name) ? os_str(name) : std::string(def);
}

bool Args::flag(std::string_view name) const {
  const Json* v = get(name);
  return v && json_truthy(*v);
}

std::optional<long long> Args::opt_int(std::string_view name) const {
  const Json* v = get(name);
  if (!v) return std::nullopt;
  constexpr long long kMax = std::numeric_limits<long long>::max();
  constexpr long long kMin = std::numeric_limits<long long>::min();
  if (v->is_number_unsigned()) {
    auto u = v->get<unsigned long long>();
    return u > static_cast<unsigned long long>(kMax) ? kMax : static_cast<long long>(u);
  }
  if (v->is_number_integer()) return v->get<long long>();
  if (v->is_number_float()) {
    double d = v->get<double>();
    if (std::isfinite(d) && d == std::floor(d)) {
      if (d >= 9.2e18) return kMax;
      if (d <= -9.2e18) return kMin;
      return static_cast<long long>(d);
    }
  }
  type_error(name, "an integer", *v);
}

long long Args::int_or(std::string_view name, long long def) const {
  return opt_int(name).value_or(def);
}

long long Args::int_required(std::string_view name) const {
  auto v = opt_int(name);
  if (!v) throw ToolCrash("KeyError", quoted(name), "argument " + quoted(name));
  return *v;
}

std::optional<double> Args::opt_number(std::string_view name) const {
  const Json* v = get(name);
  if (!v) return std::nullopt;
  if (!v->is_number()) type_error(name, "a number", *v);
  return v->get<double>();
}

const Json* Args::opt_array(std::string_view name) const {
  const Json* v = get(name);
  if (v && !v->is_array()) type_error(name, "an array", *v);
  return v;
}

const Json* Args::opt_object(std::string_view name) const {
  const Json* v = get(name);
  if (v && !v->is_object()) type_error(name, "an object", *v);
  return v;
}

}  // namespace velkor
