// TR: the result of one tool run. `data` goes back to the model; `preview` is what the terminal
// shows, a copy of `data` unless given (an empty preview stays empty). A long `data` is not copied
// whole: its preview is its beginning (whole lines, at least kPreviewHeadBytes), and
// `preview_is_head` tells the display to count the lines of `data` itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace velkor {

inline constexpr std::size_t kPreviewHeadBytes = 64 * 1024;

struct TR {
  bool ok = false;
  std::string data;
  std::string preview;
  bool preview_is_head = false;
  // The tool made the outside text in `preview` safe to print and then coloured it: shown with its
  // colours. Otherwise the display makes the preview safe and colours it itself.
  bool preview_styled = false;

  TR() = default;
  TR(bool ok_, std::string data_) : ok(ok_), data(std::move(data_)) {
    // A copy of a long result would double what it costs; the terminal shows its first lines.
    if (data.size() <= 2 * kPreviewHeadBytes) {
      preview = data;
      return;
    }
    std::size_t end = data.find('\n', kPreviewHeadBytes);
    if (end != std::string::npos && end < 2 * kPreviewHeadBytes) {
      ++end;
    } else {
      // One long line: cut it, but never inside a UTF-8 sequence.
      end = kPreviewHeadBytes;
      while (end > 0 && (static_cast<unsigned char>(data[end]) & 0xC0) == 0x80) --end;
    }
    preview = data.substr(0, end);
    preview_is_head = true;
  }
  TR(bool ok_, std::string data_, std::string preview_)
      : ok(ok_), data(std::move(data_)), preview(std::move(preview_)) {}
};

}  // namespace velkor
