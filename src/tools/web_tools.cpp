#include "tools/web_tools.h"

#include "platform/http_fetch.h"
#include "platform/json_text.h"
#include "platform/text.h"
#include "platform/version.h"
#include "tools/tool_args.h"

namespace velkor {
namespace {

constexpr std::size_t kRequestDataChars = 6000;
constexpr std::size_t kRequestPreviewChars = 2000;
constexpr std::size_t kPageChars = 10000;

std::string upper_ascii(std::string s) {
  for (char& ch : s) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return s;
}

// The time-out argument in seconds; false (with the reason) when it is not a positive number.
bool read_timeout(const Args& a, double& secs, std::string& error) {
  const Json* v = a.get("timeout");
  secs = 15;
  if (!v) return true;
  secs = *a.opt_number("timeout");
  if (secs > 0) return true;
  error = "Invalid timeout " + v->dump() + ": it must be more than 0 seconds";
  return false;
}

std::optional<TR> error_status(const HttpFetchResponse& r) {
  if (r.status >= 200 && r.status < 300) return std::nullopt;
  return TR(false, "HTTP Error " + std::to_string(r.status) + ": " + r.reason);
}

// Fetches into `resp`; the failed result to return when the request failed or the status is an
// error, nothing when `resp` holds a successful response.
std::optional<TR> fetch_checked(const HttpFetchRequest& req, HttpFetchResponse& resp) {
  try {
    resp = http_fetch(req);
  } catch (const HttpFetchError& e) {
    return TR(false, e.what());
  }
  return error_status(resp);
}

// Removes every "<name ...>...</name>" element, from its opening tag to the nearest following
// closing tag, across lines; an opening tag with no closing tag after it stays.
std::string remove_elements(std::string_view s, std::string_view name) {
  std::string open = "<" + std::string(name), close = "</" + std::string(name) + ">";
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t start = s.find(open, pos);
    if (start == std::string_view::npos) break;
    std::size_t gt = s.find('>', start + open.size());
    // Without a ">" or a closing tag after this opening, no later opening has one either.
    if (gt == std::string_view::npos) break;
    std::size_t end = s.find(close, gt + 1);
    if (end == std::string_view::npos) break;
    out.append(s.substr(pos, start - pos));
    pos = end + close.size();
  }
  out.append(s.substr(pos));
  return out;
}

// Every "<" followed by one or more characters other than ">" and then ">" becomes one blank.
std::string replace_tags(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t lt = s.find('<', pos);
    if (lt == std::string_view::npos) break;
    std::size_t gt = s.find('>', lt + 1);
    if (gt == std::string_view::npos) break;
    if (gt == lt + 1) {  // "<>" is no tag; the search goes on after the "<"
      out.append(s.substr(pos, lt + 1 - pos));
      pos = lt + 1;
      continue;
    }
    out.append(s.substr(pos, lt - pos));
    out += ' ';
    pos = gt + 1;
  }
  out.append(s.substr(pos));
  return out;
}

// Runs of three or more white-space characters become two line feeds.
std::string squeeze_space(std::string_view s) {
  std::vector<char32_t> cps = to_code_points(s);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < cps.size()) {
    if (!is_space_cp(cps[i])) {
      append_utf8(out, cps[i++]);
      continue;
    }
    std::size_t j = i;
    while (j < cps.size() && is_space_cp(cps[j])) ++j;
    if (j - i >= 3) {
      out += "\n\n";
    } else {
      for (std::size_t k = i; k < j; ++k) append_utf8(out, cps[k]);
    }
    i = j;
  }
  return out;
}

}  // namespace

std::string html_to_text(std::string_view html) {
  std::string s = remove_elements(html, "script");
  s = remove_elements(s, "style");
  s = replace_tags(s);
  s = squeeze_space(s);
  return strip(s);
}

TR impl_http_request(const Json& args, const std::string&) {
  Args a(args);
  HttpFetchRequest req;
  req.url = a.os_str("url");
  req.method = upper_ascii(a.str_or("method", "GET"));
  if (const Json* headers = a.opt_object("headers")) {
    for (auto it = headers->begin(); it != headers->end(); ++it) {
      const Json& v = it.value();
      if (v.is_string()) {
        req.headers.emplace_back(it.key(), v.get<std::string>());
      } else if (v.is_number()) {
        req.headers.emplace_back(it.key(), v.dump());
      } else {
        throw ToolCrash("TypeError",
                        "header '" + it.key() + "' must be a string, not " + json_kind(v),
                        "argument 'headers'");
      }
    }
  }
  req.body = a.opt_str("body").value_or("");
  std::string error;
  if (!read_timeout(a, req.timeout_secs, error)) return TR(false, error);
  req.user_agent = "Velkor/" + VERSION;
  HttpFetchResponse resp;
  if (auto failed = fetch_checked(req, resp)) return *failed;
  std::string text = decode_utf8_lossy(resp.body);
  std::string preview = "[" + std::to_string(resp.status) + "] " + resp.content_type + "\n" +
                        cp_prefix(text, kRequestPreviewChars);
  return TR(true, cp_prefix(text, kRequestDataChars), preview);
}

TR impl_read_url(const Json& args, const std::string&) {
  Args a(args);
  HttpFetchRequest req;
  req.url = a.os_str("url");
  req.headers = {{"User-Agent", "Mozilla/5.0"}};
  std::string error;
  if (!read_timeout(a, req.timeout_secs, error)) return TR(false, error);
  HttpFetchResponse resp;
  if (auto failed = fetch_checked(req, resp)) return *failed;
  return TR(true, cp_prefix(html_to_text(decode_utf8_lossy(resp.body)), kPageChars));
}

}  // namespace velkor
