/*
 * Builds the start-up banner, the goodbye screen and the credits as vectors of styled lines, then
 * prints them line by line. The builders take the width, and for the goodbye screen the current
 * time, as arguments, so equal inputs give equal lines; COLS() and the clock are read in the print
 * functions at the end. Text is coloured first and centred afterwards, which works because
 * center_ansi leaves escape sequences out of its measurement.
 */
#include "term/screens.h"

#include <algorithm>

#include "platform/text.h"
#include "platform/version.h"
#include "term/style.h"

namespace velkor {

const std::string LOGO[7] = {
    "  ██╗   ██╗███████╗██╗     ██╗  ██╗ ██████╗ ██████╗ ",
    "  ██║   ██║██╔════╝██║     ██║ ██╔╝██╔═══██╗██╔══██╗",
    "  ██║   ██║█████╗  ██║     █████╔╝ ██║   ██║██████╔╝",
    "  ╚██╗ ██╔╝██╔══╝  ██║     ██╔═██╗ ██║   ██║██╔══██╗",
    "   ╚████╔╝ ███████╗███████╗██║  ██╗╚██████╔╝██║  ██║",
    "    ╚═══╝  ╚══════╝╚══════╝╚═╝  ╚═╝ ╚═════╝ ╚═╝  ╚═╝",
    "                    C · L · I",
};
// Paired by index with LOGO: banner_lines colours row i with entry i, so a change in the number of
// rows must be made to both arrays and to its loop.
const std::string LOGO_COLS[7] = {bMAG, bMAG, bCYN, bCYN, bBLU, bBLK, bBLK};

namespace {

// A negative width must become 0 before the cast, since std::size_t would turn -1 into a huge
// padding count.
std::size_t width_of(int cols) { return static_cast<std::size_t>(std::max(0, cols)); }

std::string centred(const std::string& s, int cols) { return center_ansi(s, width_of(cols)); }

// A gradient rule of `n` characters; a count of zero or less falls back to the full width, as
// the gradient of empty text does.
std::string rule(long n, int cols) {
  // On 3 columns the banner asks for 3 - 4 = -1 characters, so the text is empty and gradient
  // draws max(1, 3) = 3 instead. The lower bound of 1 matters because gradient takes a width of 0
  // as a request for COLS().
  return gradient(repeat("─", static_cast<std::size_t>(std::max(0L, n))), std::max(1, cols));
}

}  // namespace

std::string banner_model_name(std::string_view model_id) {
  std::size_t slash = model_id.rfind('/');
  std::string_view tail = slash == std::string_view::npos ? model_id : model_id.substr(slash + 1);
  return replace_all(tail, ":free", "");
}

std::vector<std::string> banner_lines(const BannerInfo& info, int cols) {
  std::vector<std::string> out;
  out.push_back("");
  for (int i = 0; i < 7; ++i) out.push_back(centred(c(LOGO_COLS[i], BOLD, LOGO[i]), cols));
  out.push_back("");
  std::string line_rule = centred(rule(std::min(cols - 4, 56), cols), cols);
  out.push_back(line_rule);
  out.push_back(centred(c(bBLK, "  ") + c(bMAG, BOLD, "Velkor") +
                            c(bBLK, " · AI Coding Agent · v") + c(bBLK, VERSION) + "  ",
                        cols));
  out.push_back(centred(c(bBLK, "  dir ") + c(bYLW, cp_prefix(info.workdir, 55)) + "  ", cols));
  if (info.has_key) {
    // Starts as the id and is overwritten by a matching table entry; if two entries share the id,
    // the later one wins.
    std::string label = info.active_provider;
    for (const auto& pr : info.providers)
      if (pr.id == info.active_provider) label = pr.label;
    out.push_back(
        centred(c(bBLK, "  " + label + " · " + banner_model_name(info.model_id) + "  "), cols));
  } else {
    out.push_back(centred(c(bRED, BOLD, "  ⚠ No AI provider found") + c(bBLK, "  ·  use ") +
                              c(bYLW, BOLD, "/key") + c(bBLK, " to add one  "),
                          cols));
  }
  out.push_back(line_rule);
  out.push_back("");
  out.push_back(centred(c(bBLK, "task  /help  !shell  /add file  /plan  /review  /commit"), cols));
  out.push_back("");
  return out;
}

std::vector<std::string> goodbye_lines(const GoodbyeInfo& info,
                                       std::chrono::system_clock::time_point now, int cols) {
  // The system clock can be set back during a session. The negative difference is passed on as it
  // is, and fmt_duration turns it into 0:00:00.
  double secs = std::chrono::duration<double>(now - info.session_start).count();
  // Asks for the full width, so unlike the rules of the other two screens it needs no centring.
  std::string full_rule = rule(cols, cols);
  return {
      "",
      full_rule,
      centred(c(bMAG, BOLD, "  Goodbye from Velkor  "), cols),
      centred(c(bBLK, fmt_duration(secs) + "  ·  " + std::to_string(info.total_turns) +
                          " turns  ·  " + std::to_string(info.total_tools) + " tool calls"),
              cols),
      full_rule,
      "",
  };
}

std::vector<std::string> credits_lines(int cols) {
  // Capped at 50 where the banner allows 56: 100 columns give 50, 40 columns give 36.
  std::string line_rule = centred(rule(std::min(cols - 4, 50), cols), cols);
  return {
      "",
      line_rule,
      centred(c(bMAG, BOLD, "  ✦  Velkor CLI  ✦  "), cols),
      centred(c(bBLK, "  v" + VERSION + "  "), cols),
      line_rule,
      "",
      centred(c(bBLK, "  C R E A T O R"), cols),
      centred(c(bCYN, BOLD, "  Tarnwick  "), cols),
      "",
      centred(c(bBLK, "  S U P P O R T E R S"), cols),
      centred(c(bYLW, BOLD, "  Brassfern  "), cols),
      "",
      line_rule,
      "",
  };
}

namespace {
void print_lines(const std::vector<std::string>& lines) {
  for (const auto& line : lines) p(line);
}
}  // namespace

void print_banner(const BannerInfo& info) { print_lines(banner_lines(info, COLS())); }

void print_goodbye(const GoodbyeInfo& info) {
  print_lines(goodbye_lines(info, std::chrono::system_clock::now(), COLS()));
}

void print_credits() { print_lines(credits_lines(COLS())); }

}  // namespace velkor
