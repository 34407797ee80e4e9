// @path mentions in a task typed at the prompt. A word that begins with "@" and names a regular
// file (resolved as /add resolves its argument, so a link may lead outside the working directory)
// puts that file into the task the model gets: after the text, one block per file in the form
// /add writes, for at most MAX_MENTIONED_FILES files, each read within /add's size limit. A word
// that names nothing, or a directory, stays as typed; punctuation that ends a sentence after the
// path is not part of it. A FIFO, a device, a file too large or unreadable is left out with a
// warning. Each file put in gets a grey note. Main thread only.
#pragma once

#include <cstddef>
#include <string>

namespace velkor {

inline constexpr std::size_t MAX_MENTIONED_FILES = 5;

// The task as the model gets it: `task` unchanged, then the mentioned files.
std::string with_mentioned_files(const std::string& task, const std::string& workdir);

}  // namespace velkor
