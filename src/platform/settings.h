// Process-wide settings: one value each for the whole process, set at start-up from the
// configuration file and the command line, read by every subsystem, and changed by a few
// commands. Read and written on the main thread only.
#pragma once

#include <string>

namespace velkor {

inline const std::string VERSION = "5.1.0";

inline std::string MODEL_ID = "stepfun/step-3.5-flash:free";
inline long MAX_TOKENS = 8192;
inline bool THINKING_COLLAPSE = true;
inline long THINKING_THRESHOLD = 6;
inline long TOOL_COLLAPSE_LINES = 8;

inline long long _session_input_tokens = 0;
inline long long _session_output_tokens = 0;

}  // namespace velkor
