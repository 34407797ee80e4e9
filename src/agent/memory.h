// ProjectMemory: the notes kept in ".velkor_memory" of the directory the agent was created for.
// Read once at creation; written back whole by save().
#pragma once

#include <string>

namespace velkor {

class ProjectMemory {
 public:
  explicit ProjectMemory(const std::string& dir);

  std::string path;
  std::string notes;

  // The whole file as text (invalid UTF-8 replaced, CR LF and CR read as LF), or "" when there is
  // no file. Only a regular file of at most 256 KB that resolves inside the directory is read;
  // another is ignored with a warning saying why.
  std::string _load() const;
  // The file's text as it is now, for an update that must keep edits made since start-up: "" when
  // there is no file. Raises FileReadError for a file _load refuses and OsError when the file
  // exists but cannot be read, so that an update never writes over notes it could not see.
  std::string _reread() const;
  // Replaces the file with `notes`. Raises OsError.
  void save() const;
  // Prints the notes framed, or "  (no project memory)".
  void display() const;
};

}  // namespace velkor
