#include "tools/snapshot_state.h"

#include <cerrno>

#include "platform/digest.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/fs_walk.h"

namespace velkor {
namespace {

using Kind = PathState::Kind;

long long ns_of(const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::absent:
      return "absent";
    case Kind::file:
      return "file";
    case Kind::link:
      return "link";
    case Kind::directory:
      return "directory";
    case Kind::tree:
      return "tree";
    case Kind::other:
      return "other";
    case Kind::unknown:
      break;
  }
  return "unrecorded";
}

}  // namespace

std::string tree_fingerprint(const std::string& root) {
  std::string listing;
  if (auto st = lstat_path(root)) listing += std::to_string(st->mode & 07777) + "\n";
  walk_tree(root, [&](const WalkEntry& e) {
    auto st = stat_entry(e, false);
    listing += e.path.substr(root.size());
    listing += '\0';
    if (!st) {
      listing += "?\n";
      return true;
    }
    listing += std::to_string(static_cast<int>(st->type)) + " " + std::to_string(st->mode & 07777) +
               " " + std::to_string(st->size) + " " + std::to_string(ns_of(st->mtime));
    if (st->is_symlink()) {
      try {
        listing += " " + read_link(e.path);
      } catch (const OsError&) {
      }
    }
    listing += '\n';
    return true;
  });
  return fast_digest(listing);
}

PathState read_state(const std::string& path, const StateOptions& opts) {
  PathState s;
  auto st = lstat_path(path);
  if (!st) {
    if (errno != ENOENT && errno != ENOTDIR) throw OsError(errno, path);
    s.kind = Kind::absent;
    return s;
  }
  switch (st->type) {
    case EntryType::directory:
      s.kind = opts.fingerprint ? Kind::tree : Kind::directory;
      s.mode = st->mode & 07777;
      if (opts.fingerprint) s.digest = tree_fingerprint(path);
      return s;
    case EntryType::symlink:
      s.kind = Kind::link;
      s.target = read_link(path);
      return s;
    case EntryType::other:
      s.kind = Kind::other;
      return s;
    case EntryType::regular:
      break;
  }
  s.kind = Kind::file;
  s.mode = st->mode & 07777;
  s.size = st->size;
  s.dev = st->dev;
  s.ino = st->ino;
  s.mtime_ns = ns_of(st->mtime);
  if (opts.max_bytes < 0 || st->size > opts.max_bytes) return s;
  std::string bytes = read_file_bytes(path, {.regular_only = true, .max_bytes = opts.max_bytes});
  if (opts.fast) {
    s.hash = fast_digest(bytes);
  } else {
    s.digest = hex_digest_bytes("sha256", bytes);
    s.object = s.digest;
  }
  s.size = static_cast<long long>(bytes.size());
  if (opts.content) *opts.content = std::move(bytes);
  return s;
}

bool holds_state(const std::string& path, const PathState& then, long long max_bytes) {
  auto st = lstat_path(path);
  if (!st) return then.kind == Kind::absent;
  switch (then.kind) {
    case Kind::link:
      if (!st->is_symlink()) return false;
      try {
        return read_link(path) == then.target;
      } catch (const std::runtime_error&) {
        return false;
      }
    case Kind::directory:
      return st->is_dir() && (st->mode & 07777) == then.mode;
    case Kind::tree:
      return st->is_dir() && tree_fingerprint(path) == then.digest;
    case Kind::file:
      break;
    default:
      return false;
  }
  if (!st->is_regular() || (st->mode & 07777) != then.mode || st->size != then.size) return false;
  if (st->dev == then.dev && st->ino == then.ino && ns_of(st->mtime) == then.mtime_ns) return true;
  if ((then.hash.empty() && then.digest.empty()) || st->size > max_bytes) return false;
  try {
    const std::string bytes = read_file_bytes(path, {.regular_only = true, .max_bytes = max_bytes});
    return then.hash.empty() ? hex_digest_bytes("sha256", bytes) == then.digest
                             : fast_digest(bytes) == then.hash;
  } catch (const std::runtime_error&) {
    return false;
  }
}

Json state_json(const PathState& s) {
  Json j = Json::object();
  j["kind"] = kind_name(s.kind);
  switch (s.kind) {
    case Kind::file:
      if (!s.digest.empty()) j["sha256"] = s.digest;
      if (!s.object.empty() && s.object != s.digest) j["object"] = s.object;
      if (!s.hash.empty()) j["xxh3"] = s.hash;
      j["mode"] = static_cast<unsigned>(s.mode);
      j["size"] = s.size;
      j["dev"] = static_cast<unsigned long long>(s.dev);
      j["ino"] = static_cast<unsigned long long>(s.ino);
      j["mtime_ns"] = s.mtime_ns;
      break;
    case Kind::link:
      j["target"] = s.target;
      break;
    case Kind::directory:
      j["mode"] = static_cast<unsigned>(s.mode);
      break;
    case Kind::tree:
      j["fingerprint"] = s.digest;
      break;
    case Kind::unknown:
      if (!s.why.empty()) j["why"] = s.why;
      break;
    default:
      break;
  }
  return j;
}

PathState state_from_json(const Json& j) {
  PathState s;
  if (!j.is_object()) return s;
  const auto text = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto number = [&](const char* key) -> long long {
    auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<long long>() : 0;
  };
  const std::string kind = text("kind");
  for (Kind k : {Kind::absent, Kind::file, Kind::link, Kind::directory, Kind::tree, Kind::other})
    if (kind == kind_name(k)) s.kind = k;
  s.digest = text(s.kind == Kind::tree ? "fingerprint" : "sha256");
  s.object = text("object");
  if (s.object.empty()) s.object = s.digest;
  s.hash = text("xxh3");
  s.mode = static_cast<mode_t>(number("mode") & 07777);
  s.size = number("size");
  s.dev = static_cast<dev_t>(number("dev"));
  s.ino = static_cast<ino_t>(number("ino"));
  s.mtime_ns = number("mtime_ns");
  s.target = text("target");
  s.why = text("why");
  return s;
}

}  // namespace velkor
