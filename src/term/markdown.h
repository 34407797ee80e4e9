// Markdown renderer for model replies. Each source line becomes styled terminal lines on its own
// (code fences are the only construct spanning lines): framed, numbered and highlighted code
// blocks, three heading levels, rules, block quotes, bullet and numbered items, simple tables and
// word-wrapped paragraphs with inline code, bold, italic and links. Pure and thread-safe; never
// fails on any input. The overloads without `cols` use COLS().
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkor {

// The rendered lines joined by line feeds, no line feed after the last; "" for "".
std::string render_markdown(std::string_view text, int cols);
std::string render_markdown(std::string_view text);

// The framed display of one code block: `lines` between the fences, `lang` the fence tag (may be
// empty). The highlighter is looked up by the lower-cased tag; the label keeps the tag as written.
std::vector<std::string> render_code_block(const std::vector<std::string>& lines,
                                           std::string_view lang, int cols);
std::vector<std::string> render_code_block(const std::vector<std::string>& lines,
                                           std::string_view lang);

// Inline markup of one line: `code`, ***bold italic***, **bold**, *italic*, [label](target).
std::string _inline(std::string_view text);

}  // namespace velkor
