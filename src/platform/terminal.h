// Terminal facts: whether a descriptor is a terminal and how wide it is.
#pragma once

namespace velkor {

// Columns of the terminal on `fd`, or 0 when it is not a terminal.
int terminal_width(int fd);
bool is_terminal(int fd);

}  // namespace velkor
