#pragma once

// The frame of a self-contained report page: one HTML file with its style and a little plain
// script inline, and a content security policy that lets nothing else load, so that opening
// the page never makes a network request.

#include <string>
#include <string_view>

namespace zkt::cli::html {

// The doctype, the head (character set, policy, title, style) and the opening of the body.
void begin_page(std::string& out, std::string_view title);

// The script (sortable tables, the readout under each plot) and the end of the page.
void end_page(std::string& out);

// <h2> with an id for linking.
void section_heading(std::string& out, std::string_view id, std::string_view text);

// "<dl class=facts>" rows of a term and its escaped value.
void begin_facts(std::string& out);
void fact(std::string& out, std::string_view term, std::string_view value, std::string_view value_class = {});
void end_facts(std::string& out);

}  // namespace zkt::cli::html
