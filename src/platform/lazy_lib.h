// Shared libraries opened on first use. libcurl (with the TLS, Kerberos and LDAP libraries it
// pulls in) and libcrypto cost over ten milliseconds and several megabytes when the loader maps
// them at start-up, and most runs (`--version`, a slash command, the prompt) never touch them.
// So they are not linked: each has a table of function pointers (curl_lib.h, crypto_lib.h) that
// is filled from the library the first time it is asked for. The program defines no function
// under a library's own name, so the libraries' own code, including their clean-up at exit,
// only ever calls itself.
#pragma once

namespace velkor {

// Opens the library `soname` and keeps it open for the life of the process; nullptr when it
// cannot be loaded. Thread-safe.
void* open_library(const char* soname);

// The address of `symbol` in a library from open_library, or nullptr.
void* library_symbol(void* library, const char* symbol);

// Points `fn` at `symbol` of `library` when both exist; otherwise leaves `fn` as it is (the
// table's fallback).
template <class Fn>
void bind_symbol(void* library, const char* symbol, Fn& fn) {
  if (void* p = library ? library_symbol(library, symbol) : nullptr) fn = reinterpret_cast<Fn>(p);
}

}  // namespace velkor
