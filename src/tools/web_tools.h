// http_request and read_url: HTTP requests with verified certificates, a connect and read
// time-out, and the redirect rules of a plain HTTP client (GET and HEAD follow 301, 302, 303, 307
// and 308; POST follows 301, 302 and 303 as a GET without body). Bodies are decoded as UTF-8 with
// U+FFFD for bad bytes. Error statuses give "HTTP Error <code>: <reason>" with `ok` false.
#pragma once

#include <string>
#include <string_view>

#include "platform/json_fwd.h"
#include "tools/tool_result.h"

namespace velkor {

TR impl_http_request(const Json& args, const std::string& workdir);
TR impl_read_url(const Json& args, const std::string& workdir);

// The page-to-text steps of read_url: script and style elements removed, other tags replaced by a
// blank, runs of three or more white-space characters replaced by two line feeds, then trimmed.
std::string html_to_text(std::string_view html);

}  // namespace velkor
