#include "driver/history.h"

#include <cerrno>

#include "commands/models_keys.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {

std::vector<std::string>& _hist() {
  static std::vector<std::string> hist;
  return hist;
}

std::string hist_file_path() { return home_path(".velkor_history"); }

namespace {

constexpr long long kMaxHistoryBytes = 64LL << 20;
// A task of several lines (a paste, Alt+Enter) stays one entry in the file: its line breaks are
// written as the unit separator, a control character that no typed line holds.
const std::string kLineBreakInEntry = "\x1f";

// Set when the file is there but could not be read: saving would replace history never seen.
bool& hist_unreadable() {
  static bool unreadable = false;
  return unreadable;
}

}  // namespace

void _load_hist() {
  std::string text;
  hist_unreadable() = false;
  try {
    // A FIFO or device in its place would hang start-up or exhaust memory.
    text = decode_utf8_lossy(
        read_file_bytes(hist_file_path(), {.regular_only = true, .max_bytes = kMaxHistoryBytes}));
  } catch (const OsError& e) {
    if (e.err() == ENOENT) return;
    hist_unreadable() = true;
    p(c(bYLW, "  ⚠  History not loaded and not saved: " + visible_controls(e.what())));
    return;
  } catch (const FileReadError& e) {
    hist_unreadable() = true;
    p(c(bYLW, "  ⚠  History not loaded and not saved: " + visible_controls(e.what())));
    return;
  }
  auto& hist = _hist();
  hist.clear();
  for (const auto& line : split_lines(text)) {
    std::string trimmed = rstrip(line);
    if (!trimmed.empty()) hist.push_back(replace_all(trimmed, kLineBreakInEntry, "\n"));
  }
}

void _save_hist() {
  if (hist_unreadable()) return;
  const auto& hist = _hist();
  std::size_t first = hist.size() > HIST_FILE_MAX ? hist.size() - HIST_FILE_MAX : 0;
  std::string text;
  for (std::size_t i = first; i < hist.size(); ++i) {
    if (i > first) text += '\n';
    text += replace_all(normalize_newlines(hist[i]), "\n", kLineBreakInEntry);
  }
  try {
    // Owner-only: typed lines can hold anything the user would not show others.
    write_file_atomic(hist_file_path(), text, WriteOptions{.owner_only = true, .home_file = true});
  } catch (const OsError&) {
  }
}

void record_history(const std::string& line) {
  if (strip(line).empty()) return;
  _hist().push_back(key_line_for_history(line));
  _save_hist();
}

}  // namespace velkor
