// Whole-file and piecewise reads, atomic whole-file writes, and the small JSON files kept in the
// home directory. Every failure of a system call raises OsError with the errno and the path;
// a file the reader refuses for its kind or size raises FileReadError.
//
// One reader serves every caller: `read_file_bytes` (whole, into a string), `read_file_into`
// (whole, into a buffer kept across many files) and `read_file_pieces` (65536 bytes at a time,
// never holding the file whole), all with the same ReadOptions. Main thread only where Ctrl+C is
// checked (read_file_pieces, read_stdin_bytes); the others may run on any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/json_fwd.h"

namespace velkor {

// A file refused by its kind ("Not a regular file: '<path>'") or by its size (FileTooLarge).
struct FileReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct FileTooLarge : FileReadError {
  FileTooLarge(const std::string& path, long long size, long long limit);
  std::string path;
  long long size;   // the size found (or the bytes read so far when the file grew while read)
  long long limit;  // the cap it exceeds
};

struct ReadOptions {
  // Only a regular file is read: anything else but a directory (a FIFO, a device, a socket, which
  // might never end) raises FileReadError, and the open never waits, so a FIFO without a writer is
  // refused at once. Either way a directory raises OsError(EISDIR); without this flag other kinds
  // are read as they come (a FIFO waits for its writer).
  bool regular_only = false;
  // The most bytes a file may hold: one found larger before reading, or growing larger while
  // read, raises FileTooLarge. Negative: no cap.
  long long max_bytes = -1;
};

// The raw bytes of a whole file.
std::string read_file_bytes(const std::string& path, const ReadOptions& opts = {});

// Storage for whole-file reads that is kept from one file to the next: it grows without being
// zero-filled and a smaller file reuses it, so reading many files allocates rarely.
class ReadBuffer {
 public:
  std::string_view view() const { return {data_.get(), len_}; }

 private:
  friend void read_file_into(const std::string&, const ReadOptions&, ReadBuffer&);
  void reserve(std::size_t n);
  std::unique_ptr<char[]> data_;
  std::size_t cap_ = 0, len_ = 0;
};

// The raw bytes of a whole file into `buf` (its earlier content is dropped, also on failure).
void read_file_into(const std::string& path, const ReadOptions& opts, ReadBuffer& buf);

// The file's bytes handed to `piece` in order, at most 65536 at a time; `piece` returns false to
// stop reading early. Checks for Ctrl+C as it goes (raising Interrupted).
void read_file_pieces(const std::string& path, const ReadOptions& opts,
                      const std::function<bool(std::string_view piece)>& piece);

// Everything on standard input up to its end (a read error ends it too). Ctrl+C while waiting
// raises Interrupted.
std::string read_stdin_bytes();

// Which file a write left at a path, and its size then: a later write can tell whether the file
// there is still that one, as that write left it (no other writer replaced it or added to it).
struct FileStamp {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long size = -1;  // -1: no file
  bool operator==(const FileStamp&) const = default;
};

struct WriteOptions {
  // Permission bits of a newly created file (the umask is not applied when owner_only is set).
  // When the file exists its bits are kept, unless owner_only forces 0600.
  bool owner_only = false;
  // Permission bits to give the file (07777 at most), taking precedence over the rules above;
  // negative: those rules apply.
  int mode = -1;
  // False skips flushing the data to disk before the rename: readers still see the old or the
  // new content whole, but after a power cut the new file may be empty. Only for files whose
  // reader checks what it reads (the snapshot journal verifies every content by its digest).
  bool durable = true;
  // A symbolic link at `path` is replaced by the new file instead of being written through (the
  // program's own home files: a link planted there must not redirect the write).
  bool replace_link = false;
  // The program's own file in the home directory, never written through a link: a symbolic link
  // at `path` is refused (OsError ELOOP naming it) rather than followed (unless `replace_link`),
  // and the file is always replaced by a rename, never rewritten in place where other names would
  // see the new content. A new one is created owner-only (0600, whatever the umask); an existing
  // one keeps its bits. Temporary files that killed writers left beside it are removed
  // (remove_stale_temps).
  bool home_file = false;
  // Where to keep the file being replaced: just before the new content is renamed over it, the
  // old file gets this second name (a hard link), so that its content outlives the rename without
  // a copy. When that cannot be (the file would be rewritten in place, lies on another file
  // system, the link is refused) nothing at all is written and write_file_atomic returns false.
  std::string keep_replaced_as = {};
  // When set, receives the stamp of the file written.
  FileStamp* stamp = nullptr;
};

// Replaces `path` with `data`: writes a temporary file in the same directory, flushes it and
// renames it over the target, so readers see the old or the new content, never a mix. Writing
// through a symbolic link replaces the file it points to and keeps the link (unless
// `replace_link`; a home file refuses the link instead). Only a regular file is ever replaced: a
// device, a FIFO or a socket there is refused with OsError(EINVAL) ("Not a regular file, not
// replaced") and left as it is.
//
// An existing file keeps its owner, group and permission bits. A file the caller could not open
// for writing is refused (OsError EACCES) before anything is created; root passes, as it could.
// Two cases are rewritten in place on the same inode instead, since a new file would break them:
// a file with several hard links (they stay one file), and a file of another owner that the caller
// may write but not give back to its owner. In place, room for the new bytes is reserved first,
// so a full disk or a file-size limit fails before the old content is touched.
//
// Raises OsError; on failure the old file is whole and no temporary file is left. Returns false
// only when WriteOptions::keep_replaced_as could not be honoured (and then wrote nothing).
bool write_file_atomic(const std::string& path, const std::string& data, WriteOptions opts = {});

// Hands the pieces of a file's content, in order, to `write`; may raise, and then nothing is
// replaced.
using ContentPieces = std::function<void(const std::function<void(std::string_view)>& write)>;
// write_file_atomic with the content made piece by piece as the temporary file is written, so
// that a large file is never held whole (except where a file is rewritten in place, which needs
// its size first).
bool write_file_atomic_pieces(const std::string& path, const ContentPieces& content,
                              WriteOptions opts = {});

struct AppendOptions {
  // False skips flushing the data to disk (as WriteOptions::durable).
  bool durable = true;
  // The program's own file in the home directory: a symbolic link at `path` is refused (OsError
  // ELOOP, "Not written through a symbolic link") and a missing file is created owner-only.
  bool home_file = false;
  // When set, the data is added only to the file this stamp names, at the size it gives: a
  // missing file, another file in its place, a file of another size (someone else wrote to it),
  // one that is not a regular file or, for a home file, one with more than one name is left
  // alone and append_file returns false.
  const FileStamp* only_onto = nullptr;
  // With `only_onto`: permission bits other than 0600 are set back to 0600 first.
  bool owner_only = false;
  // When set, receives the stamp of the file after the append.
  FileStamp* stamp = nullptr;
};

// Adds `data` at the end of `path` on the same file (O_APPEND), so that a program holding it open
// sees the new bytes; a missing file is created with mode 0666 less the umask. A FIFO without a
// reader fails at once (ENXIO). A write that fails part-way is taken back when nobody else wrote
// to the file meanwhile. Raises OsError. Returns false only when `only_onto` refused the file
// (nothing was written).
bool append_file(const std::string& path, const std::string& data, AppendOptions opts = {});

// Deletes the file `path` (a symbolic link itself, never its target). An absent file is no
// failure. Raises OsError; a directory is refused (EISDIR) rather than removed.
void remove_file(const std::string& path);

// Like write_file_atomic, except that a device or FIFO at `path` is written in place (opened
// without waiting, so a FIFO without a reader fails with ENXIO) instead of being replaced by a
// regular file.
void write_file_replacing(const std::string& path, const std::string& data);

// A fresh name for a temporary file in the directory of `path`: ".<name>.<pid>.<16 hex
// digits>.tmp", the pid being the writer's, so that a file a killed writer left can be told from
// one still being written.
std::string temp_path_beside(const std::string& path);

// Deletes the temporary files beside `path` (as temp_path_beside names them) whose writer no
// longer runs: what a kill -9 in the middle of a write left. Failures are passed over. A home
// file write (WriteOptions::home_file) does this first.
void remove_stale_temps(const std::string& path);

bool is_directory(const std::string& path);  // follows links
bool path_exists(const std::string& path);   // follows links
// Whether this process could change `path` by its permissions (effective ids): the path itself,
// or, when it does not exist, the nearest directory above it that does.
bool writable_by_us(const std::string& path);

// $HOME, or the password database's home when HOME is unset.
std::string home_dir();
// home_dir() joined with `name`.
std::string home_path(const std::string& name);

// Parses the JSON file at `path` while it is read, 65536 bytes at a time (parse_json_pieces): no
// size limit applies, since the text is never held whole. Only a regular file is read
// (FileReadError otherwise, at once for a FIFO). Raises OsError, FileReadError and JsonParseError;
// Ctrl+C while reading raises Interrupted.
Json parse_json_file(const std::string& path);

enum class JsonShape { object, array };
// Loads a small JSON file. Absent, unreadable, malformed, or of the wrong top-level shape: an empty
// value of the expected shape, without any message. With `passed_over`, a file that is there but
// is no regular file of a readable size (a FIFO, a device, a directory) leaves there why, for the
// caller to tell the user.
Json load_json_file(const std::string& path, JsonShape shape = JsonShape::object,
                    std::string* passed_over = nullptr);

}  // namespace velkor
