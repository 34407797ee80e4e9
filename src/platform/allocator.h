// Process-wide tuning of the C library's allocator, done once at start-up.
#pragma once

namespace velkor {

// Keeps large freed blocks for reuse instead of handing them back to the system at once. Rendering
// a long reply builds and drops buffers of hundreds of kilobytes; with the default thresholds each
// one is a fresh mapping whose pages fault in again, which made rendering a 10,000-line reply
// twice as slow and a 40,000-character line far slower than linear. Freed memory is reused.
void tune_allocator();

// Gives the free memory the allocator keeps back to the system: for a moment when the program
// waits (the end of a turn), so that what a turn dropped (a request body of megabytes, a
// rendering's buffers) is not kept through the wait and piles up over a long session. The next
// turn's buffers are faulted in afresh, once.
void release_free_memory();

}  // namespace velkor
