// The three decorative screens: the start-up banner, the goodbye screen and the credits. Each is
// built by a pure function from a small record of its inputs and a width (lines without line
// feeds, centred by visible length), and printed through p() by its print_ function with COLS().
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

extern const std::string LOGO[7];
extern const std::string LOGO_COLS[7];

struct ProviderLabel {
  std::string id;     // "anthropic"
  std::string label;  // "Anthropic"
};

struct BannerInfo {
  std::string workdir;                   // absolute path of the working directory
  bool has_key = false;                  // the active provider has a usable key
  std::string active_provider;           // id of the active provider
  std::vector<ProviderLabel> providers;  // the provider table, for the label
  std::string model_id;                  // the active model id
};

struct GoodbyeInfo {
  std::chrono::system_clock::time_point session_start;
  long long total_turns = 0;
  long long total_tools = 0;
};

// The model as the banner shows it: the part after the last "/", every ":free" removed.
std::string banner_model_name(std::string_view model_id);

std::vector<std::string> banner_lines(const BannerInfo& info, int cols);
// Session length as H:MM:SS ("1 day, " or "<n> days, " in front from 24 hours on).
std::vector<std::string> goodbye_lines(const GoodbyeInfo& info,
                                       std::chrono::system_clock::time_point now, int cols);
std::vector<std::string> credits_lines(int cols);

void print_banner(const BannerInfo& info);
void print_goodbye(const GoodbyeInfo& info);
// The /credits screen; the slash command is a thin wrapper around this.
void print_credits();

}  // namespace velkor
