#pragma once

// Reads shared by both formats.

#include <zkt/formats/detail/document.hpp>
#include <zkt/formats/detail/json_reader.hpp>
#include <zkt/formats/detail/skeleton.hpp>
#include <zkt/numeric/lp_support.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace zkt::formats::detail {

// {"unestablished": {}} | {"numerical": {...}} | {"symbolic_provenance": {...}} |
// {"unchecked_certificate": {...}}
LPSupport read_support(JsonReader& reader, json::value& value);

// Checks the "format" member's value.
void check_format(JsonReader& reader, json::value& value, std::string_view expected);

// Runs `parse(reader, root, result)` over the document; parse calls reader.finish() once the
// root object is read. A large document is read first as its skeleton (see Skeleton), then, if
// that does not do, with its arrays of numbers deferred to several threads as the walk meets
// them; if that meets any fault too, the document is read again value by value, which gives
// the fault exactly. A ReadFailure becomes the error alternative, unless the document is not
// JSON: then the error is the first syntax fault, before anything about the content. With
// `parser`, the value by value reading is that parser's (the caller keeps its memory).
//
// With `givable` (the document itself, which the caller owns) and `read_again`, the skeleton read
// gives the text of its lists back a piece at a time as it reads them; should the ordinary paths
// then be needed, they read the document `read_again` gives (the file read anew), every byte of
// it, and never what is left of this one.
template <class T, class Parse>
FormatResult<T> read_with_fallbacks(const Document& document, const ReadLimits& limits, const std::string& file,
                                    Parse&& parse, json::parser* parser = nullptr, Document* givable = nullptr,
                                    const std::function<FormatResult<Document>()>& read_again = {}) {
    const bool parallel = limits.threads != 1 && document.size() >= parallel_threshold_bytes.load();
    if (parallel) {
        // The skeleton first: the parser indexes only what is left once the large arrays of
        // numbers are cut out.
        bool hostile = false;
        auto skeleton = cut_number_arrays(document.text(), limits.threads, hostile);
        // A text of brackets or stray bytes is most likely not JSON: the scan says so before the
        // parser indexes every byte of it.
        if (hostile) {
            if (const auto fault = find_syntax_fault(document.text())) {
                return syntax_error(document, file, *fault);
            }
        }
        if (skeleton) {
            try {
                T result;
                DeferredArrays deferred(limits.threads);  // after `result`: stops before it goes
                if (givable != nullptr && read_again) {
                    skeleton->original = givable;
                    deferred.give_back_to(*givable);
                }
                bool taken = false;
                {
                    JsonReader reader(skeleton->text, limits, file, &deferred, &*skeleton);
                    json::value root = reader.root();
                    parse(reader, root, result);
                    taken = reader.took_every_placeholder();
                }
                // The helpers read only the arrays cut out, from the document itself.
                skeleton->text.release(limits.threads);
                if (deferred.finish() && taken) {
                    ++parallel_reads_completed;
                    ++skeleton_reads_completed;
                    return result;
                }
            } catch (ReadFailure&) {
                // Read again below.
            }
        }
    }
    std::optional<Document> again;
    if (givable != nullptr && givable->given_back()) {
        FormatResult<Document> read = read_again();
        if (read.index() != 0) {
            return std::get<1>(std::move(read));
        }
        givable->release(limits.threads);
        again.emplace(std::move(std::get<0>(read)));
        ++documents_read_again;
    }
    const Document& text = again ? *again : document;
    if (parallel) {
        try {
            T result;
            DeferredArrays deferred(limits.threads);  // after `result`: stops before it goes
            {
                JsonReader reader(text, limits, file, &deferred);
                json::value root = reader.root();
                parse(reader, root, result);
            }
            if (deferred.finish()) {
                ++parallel_reads_completed;
                return result;
            }
        } catch (ReadFailure&) {
            // Read again below, for the exact error.
        }
    }
    try {
        T result;
        std::optional<JsonReader> reader;
        if (parser != nullptr) {
            reader.emplace(text, limits, file, *parser);
        } else {
            reader.emplace(text, limits, file);
        }
        json::value root = reader->root();
        parse(*reader, root, result);
        return result;
    } catch (ReadFailure& failure) {
        // A document that is not JSON is a syntax error at its first bad byte, whatever the
        // reader met first.
        if (const auto fault = find_syntax_fault(text.text())) {
            return syntax_error(text, file, *fault);
        }
        return std::move(failure.error);
    }
}

// read_with_fallbacks, then the document's memory is given back on as many threads as read it.
// With `read_again` (which reads the document's file anew), the skeleton read may give the text
// of its lists back as it goes.
template <class T, class Parse>
FormatResult<T> read_document(Document&& document, const ReadLimits& limits, const std::string& file,
                              Parse&& parse, const std::function<FormatResult<Document>()>& read_again = {}) {
    FormatResult<T> result = read_with_fallbacks<T>(document, limits, file, std::forward<Parse>(parse), nullptr,
                                                    read_again ? &document : nullptr, read_again);
    document.release(limits.threads);
    return result;
}

}  // namespace zkt::formats::detail
