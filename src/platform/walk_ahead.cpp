#include "platform/walk_ahead.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/interrupt.h"

namespace velkor {
namespace {

// An entry of a directory read ahead; its name lies in the directory's `names`.
struct PackedEntry {
  std::uint32_t name_at = 0, name_len = 0;
  EntryType type = EntryType::other;
};

// One directory of the tree, from the moment its parent was read. A directory is kept in a few
// blocks (names, entries, subdirs) rather than a string per name: the thread that reads it is
// rarely the one that frees it, and every block freed by another thread takes the allocator lock
// of the one that made it.
struct DirNode {
  enum class State { waiting, reading, read };
  std::string path;
  State state = State::waiting;
  std::string names;                 // every entry's name followed by a NUL, once read
  std::vector<PackedEntry> entries;  // in walk order, once read
  std::vector<DirNode> subdirs;      // one per directory entry, in entry order; never resized
  std::string_view name_of(const PackedEntry& e) const {
    return {names.data() + e.name_at, e.name_len};
  }
};

std::string path_below(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// The directories known and not yet read, and the threads that read them. Everything here is
// guarded by `mu_`; a node's names, entries and subdirs are written once, before its state
// becomes `read` under the lock, and only read after that.
class Readers {
 public:
  explicit Readers(const ReadAhead& ahead) : max_entries_(ahead.max_entries) {
    try {
      for (std::size_t i = 0; i < ahead.readers; ++i) threads_.emplace_back([this] { run(); });
    } catch (...) {
      stop_and_join();
      throw;
    }
  }
  ~Readers() { stop_and_join(); }
  Readers(const Readers&) = delete;
  Readers& operator=(const Readers&) = delete;

  // Makes `node` read, on this thread when no reader has started on it (the caller's).
  void take(DirNode& node, bool follow_link) {
    std::unique_lock<std::mutex> lock(mu_);
    // A reader that could not read the directory hands it back as waiting.
    interruptible_wait_until(read_cv_, lock, std::chrono::steady_clock::time_point::max(),
                             [&] { return node.state != DirNode::State::reading; });
    if (node.state == DirNode::State::read) return;
    unqueue(node);
    node.state = DirNode::State::reading;
    lock.unlock();
    fill(node, follow_link, own_scratch_);
  }

  // The caller is done with `node` and everything below it: its entries no longer count against
  // the reach ahead. Its subdirs were all taken and released before.
  void release(DirNode& node) {
    bool room_made;
    {
      std::lock_guard<std::mutex> lock(mu_);
      room_made = held_ >= max_entries_;
      held_ -= node.entries.size();
      room_made = room_made && held_ < max_entries_;
    }
    // Freed outside the lock, which the readers want.
    std::string().swap(node.names);
    std::vector<PackedEntry>().swap(node.entries);
    std::vector<DirNode>().swap(node.subdirs);
    if (room_made) work_cv_.notify_all();
  }

 private:
  // The queue is a heap whose top is the directory earliest in walk order, which the caller
  // comes to first.
  static bool later(const DirNode* a, const DirNode* b) { return path_less(b->path, a->path); }

  // Takes `node` out of the queue (under the lock; the root never was in it), so that no reader
  // comes to it after it was freed. Every directory before it in walk order was taken already,
  // so it is the top.
  void unqueue(DirNode& node) {
    if (queue_.empty()) return;
    auto at =
        queue_.front() == &node ? queue_.begin() : std::find(queue_.begin(), queue_.end(), &node);
    if (at == queue_.begin()) {
      std::pop_heap(queue_.begin(), queue_.end(), later);
      queue_.pop_back();
    } else if (at != queue_.end()) {
      queue_.erase(at);
      std::make_heap(queue_.begin(), queue_.end(), later);
    }
  }

  void run() {
    std::vector<DirEntry> scratch;  // reused, so the names are made and freed on this thread
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      work_cv_.wait(lock, [&] {
        return stopping_ || unread_ == 0 || (!queue_.empty() && held_ < max_entries_);
      });
      // Once the whole tree is read the readers leave at once, not when the walk ends: a thread
      // on a busy machine may take a while to be woken just to be joined.
      if (stopping_ || unread_ == 0) return;
      std::pop_heap(queue_.begin(), queue_.end(), later);
      DirNode* node = queue_.back();
      queue_.pop_back();
      node->state = DirNode::State::reading;
      lock.unlock();
      try {
        fill(*node, false, scratch);
      } catch (...) {
        // Out of memory: the directory goes back to the walk, which reads it on its own thread,
        // where a failure can be reported; this reader stops.
        lock.lock();
        node->state = DirNode::State::waiting;
        read_cv_.notify_all();
        return;
      }
      lock.lock();
    }
  }

  // Reads `node` (claimed by this thread) and makes its directories known.
  void fill(DirNode& node, bool follow_link, std::vector<DirEntry>& scratch) {
    read_sorted_directory(node.path, follow_link, scratch);
    std::size_t bytes = 0, dirs = 0;
    for (const DirEntry& e : scratch) {
      bytes += e.name.size() + 1;
      dirs += e.type == EntryType::directory ? 1 : 0;
    }
    std::string names;
    names.reserve(bytes);
    std::vector<PackedEntry> entries;
    entries.reserve(scratch.size());
    std::vector<DirNode> subdirs(dirs);
    std::size_t next_dir = 0;
    for (const DirEntry& e : scratch) {
      entries.push_back({static_cast<std::uint32_t>(names.size()),
                         static_cast<std::uint32_t>(e.name.size()), e.type});
      names += e.name;
      names += '\0';
      if (e.type == EntryType::directory) subdirs[next_dir++].path = path_below(node.path, e.name);
    }
    // Once `node` is read the caller may release it at any time: nothing of it is touched after.
    bool more_known = !subdirs.empty(), all_read = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The one allocation under the lock comes first, so that a failure leaves `node` unread.
      if (const std::size_t need = queue_.size() + subdirs.size(); need > queue_.capacity())
        queue_.reserve(std::max(need, 2 * queue_.capacity()));
      held_ += entries.size();
      node.names = std::move(names);
      node.entries = std::move(entries);
      node.subdirs = std::move(subdirs);
      for (DirNode& s : node.subdirs) {
        queue_.push_back(&s);
        std::push_heap(queue_.begin(), queue_.end(), later);
      }
      node.state = DirNode::State::read;
      unread_ += node.subdirs.size();
      --unread_;
      all_read = unread_ == 0;
    }
    read_cv_.notify_one();
    if (more_known || all_read) work_cv_.notify_all();
  }

  void stop_and_join() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    work_cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  const std::size_t max_entries_;
  std::mutex mu_;
  std::condition_variable work_cv_;  // a directory became known, room ahead, or stopping
  std::condition_variable read_cv_;  // a directory was read (the caller may wait for it)
  std::vector<DirNode*> queue_;      // known directories no one has started to read
  std::size_t held_ = 0;             // entries of the directories read and not yet released
  std::size_t unread_ = 1;           // directories known and not yet read, the root included
  bool stopping_ = false;
  std::vector<DirEntry> own_scratch_;  // the caller's, for the directories it reads itself
  std::vector<std::thread> threads_;
};

}  // namespace

void walk_tree_ahead(const std::string& root, const std::function<void(const WalkEntry&)>& visit,
                     const ReadAhead& ahead) {
  // The nodes outlive the readers, which may still be filling one when the walk ends early.
  DirNode top_node;
  top_node.path = root;
  Readers readers(ahead);
  readers.take(top_node, true);
  struct Level {
    DirNode* node;
    std::size_t next = 0, next_subdir = 0;
  };
  std::vector<Level> stack{{&top_node}};
  std::size_t count = 0;
  std::string path;  // reused for every entry
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next >= top.node->entries.size()) {
      readers.release(*top.node);
      stack.pop_back();
      continue;
    }
    const PackedEntry& e = top.node->entries[top.next++];
    if ((++count & 255) == 0) check_interrupt();
    std::string_view name = top.node->name_of(e);
    path.assign(top.node->path);
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    visit(WalkEntry{path, name, e.type, stack.size(), -1});
    if (e.type != EntryType::directory) continue;
    DirNode* below = &top.node->subdirs[top.next_subdir++];
    readers.take(*below, false);
    stack.push_back({below});  // `top` and `e` are not used after this
  }
}

}  // namespace velkor
