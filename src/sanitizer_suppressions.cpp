// Linked into the sanitizer builds only. libcurl's TLS library keeps per-thread state that it
// frees from thread-exit handlers; a process that exits while the stream reader thread is still
// inside a request (Ctrl+C during the model call ends the process with 130) never runs them, and
// the leak check would turn that exit status into a failure.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libcrypto.so\n"
         "leak:libssl.so\n";
}
