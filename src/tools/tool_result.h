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

  TR() = default;
  TR(bool ok_, std::string data_) : ok(ok_), data(std::move(data_)), preview(data) {}
  TR(bool ok_, std::string data_, std::string preview_)
      : ok(ok_), data(std::move(data_)), preview(std::move(preview_)) {}
};

}  // namespace velkor
