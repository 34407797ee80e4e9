// libcurl's process-wide set-up, done on the first network use rather than at start-up (it loads
// the TLS library and costs tens of milliseconds). Thread-safe.
#pragma once

namespace velkor {

void ensure_curl_initialized();

}  // namespace velkor
