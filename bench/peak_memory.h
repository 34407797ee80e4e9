// Peak resident memory of the bench program itself. Bench code only.
#pragma once

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

// In KB. VmHWM belongs to the program's own memory, while getrusage's figure also keeps the peak
// of the parent that forked it (a Python script, say); getrusage is the fallback without /proc.
inline long peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}
