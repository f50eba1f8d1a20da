#pragma once

// Reads shared by both formats.

#include <zkt/formats/detail/document.hpp>
#include <zkt/formats/detail/json_reader.hpp>
#include <zkt/numeric/lp_support.hpp>

#include <string>
#include <utility>

namespace zkt::formats::detail {

// {"unestablished": {}} | {"numerical": {...}} | {"symbolic_provenance": {...}} |
// {"unchecked_certificate": {...}}
LPSupport read_support(JsonReader& reader, json::value& value);

// Checks the "format" member's value.
void check_format(JsonReader& reader, json::value& value, std::string_view expected);

// Runs `parse(reader, root)` over the document (which calls reader.finish() once the root
// object is read); a ReadFailure becomes the error alternative.
template <class T, class Parse>
FormatResult<T> read_document(const Document& document, const ReadLimits& limits, std::string file, Parse&& parse) {
    try {
        JsonReader reader(document, limits, std::move(file));
        json::value root = reader.root();
        return parse(reader, root);
    } catch (ReadFailure& failure) {
        return std::move(failure.error);
    }
}

}  // namespace zkt::formats::detail
