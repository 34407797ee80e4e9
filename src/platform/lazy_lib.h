// Shared libraries opened on first use. libcurl (with the TLS, Kerberos and LDAP libraries it
// pulls in) and libcrypto cost over ten milliseconds and several megabytes when the loader maps
// them at start-up, and most runs (`--version`, a slash command, the prompt) never touch them.
// The curl and crypto functions the program calls are therefore defined in curl_shim.cpp and
// crypto_shim.cpp as forwarders that open the real library on their first call.
#pragma once

namespace velkor {

// The address of `symbol` in the library `soname` (opened once, kept open), or nullptr when the
// library or the symbol cannot be found. Thread-safe.
void* lazy_symbol(const char* soname, const char* symbol);

}  // namespace velkor
