/*
 * Reads typed values out of a JSON document in one forward pass. The entry calls root() or
 * root_array() start the parser and check the root's type, the typed reads then consume values in
 * document order, and finish() checks that nothing is left over. Arrays of numbers pass through
 * defer() first, which may record them for later or take their text from a skeleton instead of the
 * document. Faults gather in error_here(), which joins the pointer kept in path_ with a line and
 * column, and leave as a ReadFailure; running out of memory leaves as std::bad_alloc. A value's
 * first byte and raw token are fetched before it is consumed, since the error paths need them
 * afterwards.
 */
#include <zkt/formats/detail/json_reader.hpp>

#include <zkt/formats/detail/number_text.hpp>
#include <zkt/formats/detail/parser_memory.hpp>
#include <zkt/formats/detail/shown_text.hpp>
#include <zkt/formats/detail/syntax.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace zkt::formats::detail {
namespace {

// The parser's raw token runs up to the next token, so whitespace after the value comes with it.
// It must go before a token is compared or measured: `null ` followed by a comma would not equal
// "null".
std::string_view trimmed(std::string_view token) noexcept {
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                              token.back() == '\r')) {
        token.remove_suffix(1);
    }
    return token;
}

std::string_view type_name(json::json_type type) noexcept {
    switch (type) {
    case json::json_type::array:
        return "an array";
    case json::json_type::object:
        return "an object";
    case json::json_type::number:
        return "a number";
    case json::json_type::string:
        return "a string";
    case json::json_type::boolean:
        return "true or false";
    case json::json_type::null:
        return "null";
    }
    return "an unknown value";
}

// Tells a malformed document from one that is well formed but unsuitable. Codes not listed count
// as syntax, so a parser code not foreseen here is reported as a malformed document.
bool is_syntax(simdjson::error_code code) noexcept {
    switch (code) {
    case simdjson::INCORRECT_TYPE:
    case simdjson::NUMBER_OUT_OF_RANGE:
    case simdjson::CAPACITY:
    case simdjson::MEMALLOC:
        return false;
    default:
        return true;
    }
}

// Joins the keys for a message, with "or" before the last: three keys a, b and c give "a", "b" or
// "c", and a single key stands alone.
std::string quoted_list(std::span<const std::string_view> keys) {
    std::string text;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i != 0) {
            text += i + 1 == keys.size() ? " or " : ", ";
        }
        text += '"';
        text += keys[i];
        text += '"';
    }
    return text;
}

}  // namespace

// The limit counts bytes of the key before append_shown writes them, so the result can be longer
// than 64 characters.
std::string shown_key(std::string_view key) {
    constexpr std::size_t longest = 64;
    std::string shown;
    append_shown(shown, key.substr(0, longest));
    if (key.size() > longest) {
        shown += "...";
    }
    return shown;
}

// Built from path_ on demand, so it must be called while the Steps of the value concerned still
// live. At the root path_ is empty and so is the pointer.
std::string JsonReader::pointer() const {
    std::string text;
    for (const Token& token : path_) {
        if (token.is_index) {
            text += '/';
            text += std::to_string(token.index);
        } else {
            append_token(text, token.key);
        }
    }
    return text;
}

// The parser's capacity is capped at the document limit, so a larger document makes iterate() fail
// with CAPACITY, which fail() turns into an error of kind `file`.
JsonReader::JsonReader(const Document& document, const ReadLimits& limits, std::string file,
                       DeferredArrays* deferred, const Skeleton* skeleton)
    : document_(document),
      limits_(limits),
      file_(std::move(file)),
      deferred_(deferred),
      skeleton_(skeleton),
      own_parser_(static_cast<std::size_t>(document_limit(limits))),
      parser_(&own_parser_) {
    prepare_kernels();
}

// The reader's own parser gets capacity 0 and is never used; parser_ points to the caller's, which
// must outlive this reader. With neither deferred arrays nor a skeleton, defer() returns false
// here and arrays are read at once.
JsonReader::JsonReader(const Document& document, const ReadLimits& limits, std::string file, json::parser& parser)
    : document_(document),
      limits_(limits),
      file_(std::move(file)),
      deferred_(nullptr),
      skeleton_(nullptr),
      own_parser_(0),
      parser_(&parser) {
    prepare_kernels();
}

// Recognises a placeholder by its position alone. The offsets must be in ascending order for the
// binary search: with placeholders at 10 and 50, a value at 50 gives index 1, while one at 30
// lands on 50, differs, and gives nothing. The value must not have been consumed yet.
std::optional<std::size_t> JsonReader::placeholder(json::value& value) noexcept {
    if (skeleton_ == nullptr) {
        return std::nullopt;
    }
    const auto offset = static_cast<std::size_t>(where(value) - document_.data());
    const auto& offsets = skeleton_->placeholders;
    const auto found = std::lower_bound(offsets.begin(), offsets.end(), offset);
    if (found == offsets.end() || *found != offset) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - offsets.begin());
}

// A placeholder met where no array of numbers can be deferred: this document takes the
// ordinary path.
[[noreturn]] void not_for_the_skeleton() { throw ReadFailure{FormatError{}}; }

const DomainList* JsonReader::domain_list(json::value& value) {
    const auto index = placeholder(value);
    if (!index || !skeleton_->lists[*index]) {
        return nullptr;
    }
    // The placeholder's own text is of no use, but raw_json() consumes it, which moves the parser
    // on to the next value.
    json::array items;
    std::string_view ignored;
    if (value.get_array().get(items) || items.raw_json().get(ignored)) {
        not_for_the_skeleton();
    }
    // took_every_placeholder() compares this count with the skeleton's total, so it must rise
    // exactly once for each placeholder consumed.
    ++placeholders_taken_;
    return &*skeleton_->lists[*index];
}

// True means the value has been consumed and the caller must not touch it again; `out` is filled
// already only if the array was needed at once. False means nothing was consumed and the caller
// reads the value itself.
template <class Out>
bool JsonReader::defer(json::value& value, Out& out) {
    // Without a place to record arrays, or while an Immediate lives, an ordinary array goes back
    // to the caller. A placeholder cannot, because the numbers are not in this document.
    if (deferred_ == nullptr || immediate_ != 0) {
        const auto index = placeholder(value);
        if (!index) {
            return false;
        }
        if (skeleton_->lists[*index]) {
            not_for_the_skeleton();  // a list of domains where numbers belong
        }
        // Needed now: the array cut out is parsed here and now, on this thread.
        json::array items;
        std::string_view ignored;
        if (value.get_array().get(items) || items.raw_json().get(ignored)) {
            not_for_the_skeleton();
        }
        DeferredArrays now(1);
        now.add(skeleton_->arrays[*index], out);
        if (!now.finish()) {
            not_for_the_skeleton();
        }
        ++placeholders_taken_;
        return true;
    }
    // Anything but an array is left to the caller's typed read, which reports the wrong type with
    // its position.
    json::json_type kind;
    if (value.type().get(kind) || kind != json::json_type::array) {
        return false;
    }
    const auto index = placeholder(value);
    if (index && skeleton_->lists[*index]) {
        not_for_the_skeleton();  // a list of domains where numbers belong
    }
    if (skeleton_ != nullptr && !index) {
        // An array of the skeleton itself, too short to have been cut: read now, so that the
        // skeleton can go as soon as the walk is done, while the helpers are still at work.
        return false;
    }
    // Taking the raw text steps over the array without parsing its numbers. That is the saving
    // here: their conversion is left to whoever finishes the deferred arrays.
    json::array items;
    if (const auto code = value.get_array().get(items)) {
        fail(code, where(value));
    }
    std::string_view text;
    if (const auto code = items.raw_json().get(text)) {
        fail(code);
    }
    if (index) {
        text = skeleton_->arrays[*index];
        ++placeholders_taken_;
    }
    deferred_->add(text, out);
    return true;
}

// The template is defined in this source file, so these three functions are what other sources
// call, one for each kind of output.
bool JsonReader::defer_rows(json::value& value, numeric::DenseMatrixDeclaration& out) { return defer(value, out); }

bool JsonReader::defer_intervals(json::value& value, std::vector<Interval>& out) { return defer(value, out); }

bool JsonReader::defer_numbers(json::value& value, std::vector<double>& out) { return defer(value, out); }

// Takes the pointer from the fault and not from a reader's path, so it works without a JsonReader.
// The offset counts from the start of text(), after any byte order mark.
FormatError syntax_error(const Document& document, const std::string& file, const SyntaxFault& fault) {
    FormatError error;
    error.kind = ErrorKind::syntax;
    error.file = file;
    error.pointer = fault.pointer;
    error.message = fault.message;
    const TextPosition position = position_of(document.text(), fault.offset);
    error.line = position.line;
    error.column = position.column;
    return error;
}

FormatError JsonReader::error_here(ErrorKind kind, std::string message, const char* at) const {
    FormatError error;
    error.kind = kind;
    error.file = file_;
    error.pointer = pointer();
    error.message = std::move(message);
    if (at != nullptr && at >= document_.data() && at <= document_.data() + document_.size()) {
        const TextPosition position =
            position_of(document_.text(), static_cast<std::size_t>(at - document_.data()));
        error.line = position.line;
        error.column = position.column;
    }
    return error;
}

// The line and column come from `at`; only the pointer of the current path is replaced.
void JsonReader::shape_error_at(std::string pointer, std::string message, const char* at) {
    FormatError error = error_here(ErrorKind::shape, std::move(message), at);
    error.pointer = std::move(pointer);
    throw ReadFailure{std::move(error)};
}

void JsonReader::shape_error(std::string message, const char* at) {
    throw ReadFailure{error_here(ErrorKind::shape, std::move(message), at)};
}

// The diagnostic carries the same pointer as the error itself. No position is passed, so line and
// column keep their defaults.
void JsonReader::validation_error(const Diagnostic& diagnostic) {
    FormatError error = error_here(ErrorKind::validation, diagnostic.message, nullptr);
    error.diagnostics.push_back(LocatedDiagnostic{diagnostic, error.pointer});
    throw ReadFailure{std::move(error)};
}

// Sorts a parser code into an exception, and the order matters: memory and capacity are taken out
// first, because is_syntax() also answers false for them and they would otherwise become shape
// errors.
void JsonReader::fail(simdjson::error_code code, const char* at) {
    if (code == simdjson::MEMALLOC) {
        throw std::bad_alloc();
    }
    if (code == simdjson::CAPACITY) {
        FormatError error = error_here(ErrorKind::file, "document is larger than the parser handles", nullptr);
        // The size concerns the whole document, so the pointer to a value is dropped.
        error.pointer.clear();
        throw ReadFailure{std::move(error)};
    }
    if (!is_syntax(code)) {
        shape_error(simdjson::error_message(code), at);
    }
    // The document is malformed: the reader's entry point scans it for the exact place and
    // cause; the parser's own words stand only should the scan find the document well formed.
    if (at == nullptr) {
        const char* location = nullptr;
        // The parser has no location once it has run out of tokens; `at` then stays null and the
        // error has no line or column.
        if (!root_.current_location().get(location)) {
            at = location;
        }
    }
    throw ReadFailure{error_here(ErrorKind::syntax, simdjson::error_message(code), at)};
}

// The parser indexes the whole document here but parses values only as they are asked for, so
// later reads can still meet syntax errors. The view's capacity includes the zero padding, which
// the parser needs because it reads past the end.
json::json_type JsonReader::iterate_root() {
    const simdjson::padded_string_view input(document_.data(), document_.size(),
                                             document_.size() + Document::padding);
    if (const auto code = parser_->iterate(input).get(root_)) {
        fail(code, document_.data());
    }
    require_string_buffer(*parser_);
    json::json_type kind;
    if (const auto code = root_.type().get(kind)) {
        fail(code, document_.data());
    }
    return kind;
}

// The parser refuses to hand out a scalar root as a value, so both callers check for an object or
// an array first.
json::value JsonReader::root_value() {
    json::value value;
    if (const auto code = root_.get_value().get(value)) {
        fail(code, document_.data());
    }
    return value;
}

json::value JsonReader::root() {
    const json::json_type kind = iterate_root();
    if (kind != json::json_type::object) {
        const char* at = nullptr;
        if (root_.current_location().get(at)) {
            at = nullptr;
        }
        shape_error("expected an object, found " + std::string(type_name(kind)), at);
    }
    return root_value();
}

json::value JsonReader::root_array() {
    if (iterate_root() != json::json_type::array) {
        shape_error("expected an array");
    }
    return root_value();
}

// Call it once the root value has been read to its end. The parser then has a location only if
// another token follows, so success here is the error; calling it early would report the
// document's own unread content as trailing.
void JsonReader::finish() {
    const char* location = nullptr;
    if (!root_.current_location().get(location)) {
        throw ReadFailure{error_here(ErrorKind::syntax, "unexpected content after the document", location)};
    }
}

// The parser judges a type by its first byte, so `tru` counts as a boolean and `-x` as a number.
// Checking the whole token first keeps such input from being reported as a well-formed value of
// the wrong type.
void JsonReader::mismatch(json::value& value, json::json_type kind, std::string_view expected) {
    // A token that is not even JSON is a syntax error first.
    const char* at = where(value);
    const std::string_view token = trimmed(value.raw_json_token());
    if (kind == json::json_type::boolean || kind == json::json_type::null) {
        if (token != "true" && token != "false" && token != "null") {
            fail(simdjson::T_ATOM_ERROR, at);
        }
    } else if (kind == json::json_type::number) {
        if (!is_json_number(token)) {
            fail(simdjson::NUMBER_ERROR, at);
        }
    } else if (kind == json::json_type::string) {
        std::string_view unescaped;
        // Unescaping is the check: a bad escape makes the string malformed, and that is reported
        // ahead of its type.
        if (const auto code = value.get_string().get(unescaped)) {
            fail(code, at);
        }
    }
    shape_error("expected " + std::string(expected) + ", found " + std::string(type_name(kind)), at);
}

// Looks at the token without consuming the value. The pointer lies in the document's own buffer,
// so subtracting data() gives an offset.
const char* JsonReader::where(json::value& value) noexcept { return value.raw_json_token().data(); }

// Looks at the raw bytes, so the value can still be read afterwards: `[ ]` gives true, `[1]` and
// `{}` give false. The bounds checks come before each byte is looked at, so the scan stays within
// the text.
bool JsonReader::is_empty_array(json::value& value) noexcept {
    if (placeholder(value)) {
        return false;  // an array cut out, never an empty one
    }
    const char* at = where(value);
    const char* end = document_.data() + document_.size();
    if (at >= end || *at != '[') {
        return false;
    }
    for (++at; at < end && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r'); ++at) {
    }
    return at < end && *at == ']';
}

json::json_type JsonReader::type(json::value& value) {
    json::json_type kind;
    if (const auto code = value.type().get(kind)) {
        fail(code, where(value));
    }
    return kind;
}

// The type is checked before get_object() so that a wrong value goes through mismatch(), which
// names both types, and not through the parser's general message.
json::object JsonReader::object(json::value& value) {
    const json::json_type kind = type(value);
    if (kind != json::json_type::object) {
        mismatch(value, kind, "an object");
    }
    json::object result;
    if (const auto code = value.get_object().get(result)) {
        fail(code, where(value));
    }
    return result;
}

json::array JsonReader::array(json::value& value) {
    if (placeholder(value)) {
        not_for_the_skeleton();
    }
    const json::json_type kind = type(value);
    if (kind != json::json_type::array) {
        mismatch(value, kind, "an array");
    }
    json::array result;
    if (const auto code = value.get_array().get(result)) {
        fail(code, where(value));
    }
    return result;
}

double JsonReader::number(json::value& value) {
    double result = 0.0;
    if (const auto code = read_binary64(value, result)) {
        return number_fallback(value, code);
    }
    return result;
}

// is_null() is asked only when the first byte suggests null. If it answers false, number() reports
// the value as it would any other that is not a number.
std::optional<double> JsonReader::number_or_null(json::value& value) {
    bool null = false;
    if (type(value) == json::json_type::null) {
        if (const auto code = value.is_null().get(null)) {
            fail(code, where(value));
        }
        if (null) {
            return std::nullopt;
        }
    }
    return number(value);
}

// Runs only after the direct read has failed. It either returns one of the three non-finite values
// or throws.
double JsonReader::number_fallback(json::value& value, simdjson::error_code code) {
    const char* at = where(value);
    const std::string_view token = trimmed(value.raw_json_token());
    if (code == simdjson::INCORRECT_TYPE) {
        if (token == "\"NaN\"") {
            return std::numeric_limits<double>::quiet_NaN();
        }
        if (token == "\"Infinity\"") {
            return std::numeric_limits<double>::infinity();
        }
        if (token == "\"-Infinity\"") {
            return -std::numeric_limits<double>::infinity();
        }
        const json::json_type kind = type(value);
        if (kind == json::json_type::string) {
            std::string_view unescaped;
            if (const auto bad = value.get_string().get(unescaped)) {
                fail(bad, at);
            }
            shape_error("expected a number or \"NaN\", \"Infinity\", \"-Infinity\", found another string", at);
        }
        mismatch(value, kind, "a number");
    }
    // The parser gives the same code for a malformed number and one it cannot represent. 1e400
    // follows the JSON grammar but exceeds binary64, so it is a shape error; a token that breaks
    // the grammar goes on to fail() as a syntax error.
    if (code == simdjson::NUMBER_ERROR && is_json_number(token)) {
        shape_error("number is out of the range of binary64", at);
    }
    fail(code, at);
}

std::uint64_t JsonReader::unsigned_integer(json::value& value) {
    std::uint64_t result = 0;
    if (const auto code = value.get_uint64().get(result)) {
        return unsigned_fallback(value, code);
    }
    return result;
}

std::uint64_t JsonReader::unsigned_fallback(json::value& value, simdjson::error_code code) {
    const char* at = where(value);
    const std::string_view token = trimmed(value.raw_json_token());
    const json::json_type kind = type(value);
    if (kind != json::json_type::number) {
        mismatch(value, kind, "an unsigned 64-bit integer");
    }
    // 01 is not a JSON number and is a syntax error; -1 and 1.5 are well formed but not unsigned
    // integers, so they end in the shape error below.
    if (code == simdjson::NUMBER_ERROR && !is_json_number(token)) {
        fail(code, at);
    }
    shape_error("expected an unsigned 64-bit integer", at);
}

std::int32_t JsonReader::int32(json::value& value) {
    std::int64_t result = 0;
    const char* at = where(value);
    const json::json_type kind = type(value);
    if (kind != json::json_type::number) {
        mismatch(value, kind, "a 32-bit integer");
    }
    if (const auto code = value.get_int64().get(result)) {
        if (code == simdjson::NUMBER_ERROR && !is_json_number(trimmed(value.raw_json_token()))) {
            fail(code, at);
        }
        shape_error("expected a 32-bit integer", at);
    }
    // The value was read as 64 bits, so 2147483648 gets this far without an error; without the
    // check the cast would turn it into -2147483648.
    if (result < std::numeric_limits<std::int32_t>::min() || result > std::numeric_limits<std::int32_t>::max()) {
        shape_error("expected a 32-bit integer", at);
    }
    return static_cast<std::int32_t>(result);
}

std::string JsonReader::text(json::value& value) {
    return text(value, limits_.max_text_bytes, "text");
}

std::string JsonReader::text(json::value& value, std::uint64_t max_bytes, std::string_view limit_name) {
    const char* at = where(value);
    const json::json_type kind = type(value);
    if (kind != json::json_type::string) {
        mismatch(value, kind, "a string");
    }
    const std::string_view token = trimmed(value.raw_json_token());
    // The limit is applied before unescaping, to the bytes between the quotes, so an over-long
    // string is refused before any of it is unescaped or copied. An escape counts as written: with
    // a limit of 4, `"ab\n"` has 4 bytes and passes, `"abc\n"` has 5 and is refused.
    if (token.size() >= 2 && token.size() - 2 > max_bytes) {
        shape_error(std::string(limit_name) + " is longer than the " + std::to_string(max_bytes) + "-byte limit", at);
    }
    std::string_view unescaped;
    if (const auto code = value.get_string().get(unescaped)) {
        fail(code, at);
    }
    // The view may point into the parser's string buffer, so the text is copied for the caller to
    // own.
    return std::string(unescaped);
}

// The previous contents of `out` are dropped and room for the counted elements is reserved before
// the first is added. If an element fails, `out` is left with those before it.
void JsonReader::numbers(json::value& value, std::vector<double>& out) {
    if (defer(value, out)) {
        return;
    }
    out.clear();
    elements(
        value, [&](std::uint64_t n) { out.reserve(static_cast<std::size_t>(n)); },
        [&](json::value& element, std::uint64_t) { out.push_back(number(element)); });
}

void JsonReader::unsigned_integers(json::value& value, std::vector<std::uint64_t>& out) {
    if (defer(value, out)) {
        return;
    }
    out.clear();
    elements(
        value, [&](std::uint64_t n) { out.reserve(static_cast<std::size_t>(n)); },
        [&](json::value& element, std::uint64_t) { out.push_back(unsigned_integer(element)); });
}

// Strings are not deferred; a skeleton's placeholder met here is turned away by array().
void JsonReader::texts(json::value& value, std::vector<std::string>& out) {
    out.clear();
    elements(
        value, [&](std::uint64_t n) { out.reserve(static_cast<std::size_t>(n)); },
        [&](json::value& element, std::uint64_t) { out.push_back(text(element)); });
}

// An integer is returned as it stands, even if no name has that value, so callers must expect
// values outside `names`. A string must match a name exactly.
std::int32_t JsonReader::enumeration(json::value& value, std::span<const EnumName> names, std::string_view what) {
    const char* at = where(value);
    const json::json_type kind = type(value);
    if (kind == json::json_type::number) {
        return int32(value);
    }
    std::string expected = "expected " + std::string(what) + ": ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        expected += '"';
        expected += names[i].name;
        expected += "\", ";
    }
    expected += "or an integer";
    if (kind != json::json_type::string) {
        // mismatch() writes its own "expected ", so the nine characters of this one are cut off.
        mismatch(value, kind, expected.substr(9));
    }
    const std::string name = text(value);
    for (const EnumName& known : names) {
        if (known.name == name) {
            return known.value;
        }
    }
    shape_error(expected + ", found \"" + shown_key(name) + "\"", at);
}

// With no key allowed, the first member met fails as unknown, so the callback is never called.
void JsonReader::empty_object(json::value& value) {
    members(value, {}, [](std::size_t, json::value&) {});
}

// Returns the key's place in `keys`, or throws for an unknown one. members() uses that place as a
// bit number in a 64-bit set, so a key list may have at most 64 entries.
std::size_t JsonReader::key_index(json::field& field, std::span<const std::string_view> keys, std::string_view& key,
                                  const char*& at) {
    // The parser's raw key starts after the opening quote; one byte back puts error positions on
    // the quote itself.
    at = field.key().raw() - 1;
    // A key without escapes is its own text: it is compared where it stands (the parser's first
    // pass has checked that the string ends), sparing the parser's string buffer.
    const char* raw = at + 1;
    const char* end = raw;
    while (*end != '"' && *end != '\\') {
        ++end;
    }
    if (*end == '"') {
        key = std::string_view(raw, static_cast<std::size_t>(end - raw));
    } else if (const auto code = field.unescaped_key().get(key)) {
        fail(code, at);
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) {
            return i;
        }
    }
    key_error("unknown member", key, at);
}

// The Step puts the offending key on the pointer, so the error points at the member and not at its
// object. The pointer's text is built before the throw, so the Step can be undone as the exception
// leaves. The key is cut to 64 bytes to keep the pointer short.
void JsonReader::key_error(std::string_view message, std::string_view key, const char* at) {
    Step step(*this, key.substr(0, 64));
    shape_error(std::string(message) + " \"" + shown_key(key) + "\"", at);
}

// open_members() passes the key already unescaped, so escapes count here as the bytes they stand
// for, unlike in text().
void JsonReader::check_text_key(std::string_view key, const char* at) {
    if (key.size() > limits_.max_text_bytes) {
        shape_error("member name is longer than the " + std::to_string(limits_.max_text_bytes) + "-byte limit", at);
    }
}

// Bit i of both sets stands for keys[i]. With required 101 and seen 001 in binary, bit 2 is wanted
// but absent, so keys[2] is named. Only the first missing key in list order is reported.
void JsonReader::require(std::uint64_t seen, std::span<const std::string_view> keys, std::uint64_t required,
                         const char* at) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if ((required >> i & 1U) != 0 && (seen >> i & 1U) == 0) {
            shape_error("missing member \"" + std::string(keys[i]) + "\"", at);
        }
    }
}

// Called once the object has been read without meeting a member; `at` is the object's first byte.
void JsonReader::no_alternative(std::span<const std::string_view> keys, const char* at) {
    shape_error("expected one member: " + quoted_list(keys), at);
}

// Called when a second member turns up, before it is read; `at` is that member's value, though the
// pointer already includes its key.
void JsonReader::second_alternative(std::span<const std::string_view> keys, const char* at) {
    shape_error("only one of " + quoted_list(keys) + " may be given", at);
}

}  // namespace zkt::formats::detail
