// TR: the result of one tool run. `data` goes back to the model; `preview` is what the terminal
// shows, a copy of `data` unless given (an empty preview stays empty).
#pragma once

#include <optional>
#include <string>

namespace velkor {

struct TR {
  bool ok = false;
  std::string data;
  std::string preview;
  // The tool made the outside text in `preview` safe to print and then coloured it: shown with its
  // colours. Otherwise the display makes the preview safe and colours it itself.
  bool preview_styled = false;

  TR() = default;
  TR(bool ok_, std::string data_) : ok(ok_), data(std::move(data_)), preview(data) {}
  TR(bool ok_, std::string data_, std::string preview_)
      : ok(ok_), data(std::move(data_)), preview(std::move(preview_)) {}
};

}  // namespace velkor
