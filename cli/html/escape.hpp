#pragma once

// Text taken from files (labels, ids, fields, messages, paths) made safe to place in an HTML page.

#include <string>
#include <string_view>

namespace zkt::cli::html {

// Appends `text` for an HTML text node or a double-quoted attribute value: '&', '<', '>', '"'
// and '\'' as character references, and every control byte (below 0x20, and 0x7f) as the
// four characters \xNN that the terminal report shows, so that no text can open markup or end
// an attribute. `keep_newlines` leaves '\n' (the line break of a tooltip).
void append_escaped(std::string& out, std::string_view text, bool keep_newlines = false);

std::string escaped(std::string_view text);

}  // namespace zkt::cli::html
