#pragma once

// Strict, located reading of one JSON document with simdjson's On-Demand parser: every value is
// visited once, in document order, with its JSON Pointer kept alongside; any fault unwinds the
// read with a ReadFailure that the reader's entry point turns into its FormatError.

#include <zkt/formats/detail/deferred_arrays.hpp>
#include <zkt/formats/detail/document.hpp>
#include <zkt/formats/detail/skeleton.hpp>
#include <zkt/formats/detail/syntax.hpp>
#include <zkt/formats/error.hpp>

#include <simdjson.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zkt::formats::detail {

namespace json = simdjson::ondemand;

// Unwinds a read; caught only by the reader's entry point.
struct ReadFailure {
    FormatError error;
};

// The names of an enumeration's known values, each with its number.
struct EnumName {
    std::string_view name;
    std::int32_t value;
};

template <class Key, std::size_t N>
struct Keys;

class JsonReader {
public:
    // With `deferred`, arrays of numbers are recorded there and skipped (see DeferredArrays);
    // with `skeleton` too, the document is that skeleton and its placeholders stand for the
    // arrays cut out (see Skeleton).
    JsonReader(const Document& document, const ReadLimits& limits, std::string file,
               DeferredArrays* deferred = nullptr, const Skeleton* skeleton = nullptr);
    // With a parser the caller keeps from one document to the next, and with it the memory of
    // its index (it grows to the largest document read).
    JsonReader(const Document& document, const ReadLimits& limits, std::string file, json::parser& parser);
    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;

    // The root value; it must be an object. Throws ReadFailure.
    json::value root();
    // The root value of a piece of a list cut out, the elements of which the document holds in
    // brackets: it must be an array. Throws ReadFailure.
    json::value root_array();
    // Nothing but whitespace may follow the root value.
    void finish();

    // Appends one reference token to the pointer for the Step's lifetime. A key is viewed, not
    // copied: it must outlive the Step.
    class Step {
    public:
        Step(JsonReader& reader, std::string_view key) : reader_(reader) { reader.path_.push_back(Token{key, 0, false}); }
        Step(JsonReader& reader, std::uint64_t index) : reader_(reader) { reader.path_.push_back(Token{{}, index, true}); }
        ~Step() { reader_.path_.pop_back(); }
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;

    private:
        JsonReader& reader_;
    };

    // While one lives, arrays of numbers are read at once: for values the library's factories
    // take as they are read.
    class Immediate {
    public:
        explicit Immediate(JsonReader& reader) : reader_(reader) { ++reader_.immediate_; }
        ~Immediate() { --reader_.immediate_; }
        Immediate(const Immediate&) = delete;
        Immediate& operator=(const Immediate&) = delete;

    private:
        JsonReader& reader_;
    };

    // In a parallel read, records an array value for later and skips it; false when it is to be
    // read now (or is not an array, which reading it now reports).
    bool defer_rows(json::value& value, numeric::DenseMatrixDeclaration& out);
    bool defer_intervals(json::value& value, std::vector<Interval>& out);
    bool defer_numbers(json::value& value, std::vector<double>& out);
    // In a skeleton read, the list of domains a placeholder stands for, taken (the reader
    // parses its pieces itself); null for any other value.
    const DomainList* domain_list(json::value& value);
    // In a skeleton read, a piece of a list read for good: its text may be given back.
    void give_back(std::string_view piece) noexcept {
        if (skeleton_ != nullptr && skeleton_->original != nullptr) {
            skeleton_->original->give_back(piece);
        }
    }

    // Whether every placeholder of the skeleton was taken for an array of numbers.
    bool took_every_placeholder() const noexcept {
        return skeleton_ == nullptr || placeholders_taken_ == skeleton_->placeholders.size();
    }

    // The JSON Pointer of the value being read, built when it is asked for.
    std::string pointer() const;
    const ReadLimits& limits() const noexcept { return limits_; }
    const std::string& file() const noexcept { return file_; }

    // Errors at the current pointer. `at` is the offending value's first byte, when known.
    [[noreturn]] void shape_error(std::string message, const char* at = nullptr);
    [[noreturn]] void validation_error(const Diagnostic& diagnostic);
    // An error the parser returned while reading the value at the current pointer.
    [[noreturn]] void fail(simdjson::error_code code, const char* at = nullptr);
    // A shape error at another pointer than the current one (a value read earlier).
    [[noreturn]] void shape_error_at(std::string pointer, std::string message, const char* at);

    // The first byte of a value not yet read.
    const char* where(json::value& value) noexcept;

    // Typed reads of one value.
    double number(json::value& value);
    // A number, or nothing for null.
    std::optional<double> number_or_null(json::value& value);
    std::uint64_t unsigned_integer(json::value& value);
    std::int32_t int32(json::value& value);
    std::string text(json::value& value);
    std::string text(json::value& value, std::uint64_t max_bytes, std::string_view limit_name);
    void numbers(json::value& value, std::vector<double>& out);
    void unsigned_integers(json::value& value, std::vector<std::uint64_t>& out);
    void texts(json::value& value, std::vector<std::string>& out);
    std::int32_t enumeration(json::value& value, std::span<const EnumName> names, std::string_view what);
    // An empty object ({}).
    void empty_object(json::value& value);
    // Whether the value is an empty array ([], whitespace allowed), without reading it.
    bool is_empty_array(json::value& value) noexcept;
    // The value's JSON type, without reading it.
    json::json_type type(json::value& value);
    json::array array(json::value& value);

    // Calls each(element, index) for every element, with the index on the pointer; returns the
    // element count.
    template <class Each>
    std::uint64_t elements(json::value& value, Each&& each);
    // The same, calling size(count) first with the element count, to reserve room.
    template <class Size, class Each>
    std::uint64_t elements(json::value& value, Size&& size, Each&& each);

    // Calls each(key index, value) for every member, with the key on the pointer. Every key must
    // be one of `keys` and appear at most once. Returns the set of keys seen (bit i: keys[i]).
    template <class Each>
    std::uint64_t members(json::value& value, std::span<const std::string_view> keys, Each&& each);
    // Members under keys chosen by the document (text-limited, unique); each(key, value, at),
    // `at` the key's first byte.
    template <class Each>
    void open_members(json::value& value, Each&& each);
    // The same with keys named by an enumeration (see Keys): each(key, value).
    template <class Key, std::size_t N, class Each>
    std::uint64_t members(json::value& value, const Keys<Key, N>& keys, Each&& each);
    // Fails with "missing member" for the first key of `required` not in `seen`; `at` is the
    // object's first byte.
    void require(std::uint64_t seen, std::span<const std::string_view> keys, std::uint64_t required, const char* at);
    template <class Key, std::size_t N>
    void require(std::uint64_t seen, const Keys<Key, N>& keys, std::uint64_t required, const char* at);
    // An object with exactly one member, whose key is one of `keys`; each(key index, value).
    // Returns the index of that key.
    template <class Each>
    std::size_t alternative(json::value& value, std::span<const std::string_view> keys, Each&& each);
    template <class Key, std::size_t N, class Each>
    Key alternative(json::value& value, const Keys<Key, N>& keys, Each&& each);

private:
    // Parses the document; the root value's type.
    json::json_type iterate_root();
    json::value root_value();
    json::object object(json::value& value);
    template <class Out>
    bool defer(json::value& value, Out& out);
    // The index of the skeleton's placeholder this value is, if it is one.
    std::optional<std::size_t> placeholder(json::value& value) noexcept;
    // The value is of the wrong type: a syntax error when its token is malformed, else a shape
    // error naming what was expected and what was found.
    [[noreturn]] void mismatch(json::value& value, json::json_type kind, std::string_view expected);
    double number_fallback(json::value& value, simdjson::error_code code);
    std::uint64_t unsigned_fallback(json::value& value, simdjson::error_code code);
    std::size_t key_index(json::field& field, std::span<const std::string_view> keys, std::string_view& key,
                          const char*& at);
    [[noreturn]] void key_error(std::string_view message, std::string_view key, const char* at);
    [[noreturn]] void no_alternative(std::span<const std::string_view> keys, const char* at);
    [[noreturn]] void second_alternative(std::span<const std::string_view> keys, const char* at);
    void check_text_key(std::string_view key, const char* at);
    FormatError error_here(ErrorKind kind, std::string message, const char* at) const;

    const Document& document_;
    ReadLimits limits_;
    std::string file_;
    DeferredArrays* deferred_;
    const Skeleton* skeleton_;
    std::size_t placeholders_taken_ = 0;
    int immediate_ = 0;
    json::parser own_parser_;
    json::parser* parser_;  // own_parser_ or the caller's
    json::document root_;
    // The pointer as tokens, so that stepping through an array costs no text.
    struct Token {
        std::string_view key;
        std::uint64_t index;
        bool is_index;
    };
    std::vector<Token> path_;
};

// The error for a syntax fault of `document`.
FormatError syntax_error(const Document& document, const std::string& file, const SyntaxFault& fault);

// A key as a message shows it: at most 64 bytes, control bytes as \xNN.
std::string shown_key(std::string_view key);

template <class Each>
std::uint64_t JsonReader::elements(json::value& value, Each&& each) {
    return elements(value, [](std::uint64_t) {}, std::forward<Each>(each));
}

template <class Size, class Each>
std::uint64_t JsonReader::elements(json::value& value, Size&& size, Each&& each) {
    json::array items = array(value);
    std::size_t count = 0;
    if (const auto code = items.count_elements().get(count)) {
        fail(code, where(value));
    }
    size(static_cast<std::uint64_t>(count));
    std::uint64_t index = 0;
    Step step(*this, index);
    for (auto item : items) {
        path_.back().index = index;
        json::value element;
        if (const auto code = std::move(item).get(element)) {
            fail(code);
        }
        each(element, index);
        ++index;
    }
    return index;
}

template <class Each>
std::uint64_t JsonReader::members(json::value& value, std::span<const std::string_view> keys, Each&& each) {
    json::object fields = object(value);
    std::uint64_t seen = 0;
    for (auto member : fields) {
        json::field field;
        if (const auto code = std::move(member).get(field)) {
            fail(code);
        }
        std::string_view key;
        const char* at = nullptr;
        const std::size_t index = key_index(field, keys, key, at);
        if ((seen >> index & 1U) != 0) {
            key_error("duplicate member", keys[index], at);
        }
        seen |= std::uint64_t{1} << index;
        Step step(*this, keys[index]);
        json::value member_value = field.value();
        each(index, member_value);
    }
    return seen;
}

template <class Each>
void JsonReader::open_members(json::value& value, Each&& each) {
    json::object fields = object(value);
    std::vector<std::string> seen;
    for (auto member : fields) {
        json::field field;
        if (const auto code = std::move(member).get(field)) {
            fail(code);
        }
        const char* at = field.key().raw() - 1;
        std::string_view unescaped;
        if (const auto code = field.unescaped_key().get(unescaped)) {
            fail(code, at);
        }
        std::string key(unescaped);
        check_text_key(key, at);
        for (const std::string& earlier : seen) {
            if (earlier == key) {
                key_error("duplicate member", key, at);
            }
        }
        seen.push_back(key);
        Step step(*this, key);
        json::value member_value = field.value();
        each(key, member_value, at);
    }
}

template <class Each>
std::size_t JsonReader::alternative(json::value& value, std::span<const std::string_view> keys, Each&& each) {
    const char* at = where(value);
    std::size_t chosen = keys.size();
    members(value, keys, [&](std::size_t index, json::value& member) {
        if (chosen != keys.size()) {
            second_alternative(keys, where(member));
        }
        chosen = index;
        each(index, member);
    });
    if (chosen == keys.size()) {
        no_alternative(keys, at);
    }
    return chosen;
}

// The members one kind of object may have, named by an enumeration `Key` whose enumerators are
// 0, 1, ... in the order of the names: `named<Key>("a", "b")`.
template <class Key, std::size_t N>
struct Keys {
    std::string_view names[N];

    constexpr std::span<const std::string_view> all() const noexcept { return names; }
    constexpr std::string_view operator[](Key key) const noexcept { return names[static_cast<std::size_t>(key)]; }
};

template <class Key, class... Names>
constexpr Keys<Key, sizeof...(Names)> named(Names... names) noexcept {
    return Keys<Key, sizeof...(Names)>{{std::string_view(names)...}};
}

// The bits of keys in a set of members, as JsonReader::members returns it.
template <class Key>
    requires std::is_enum_v<Key>
constexpr std::uint64_t bit(Key key) noexcept {
    return std::uint64_t{1} << static_cast<std::size_t>(key);
}
template <class... Key>
constexpr std::uint64_t bits(Key... keys) noexcept {
    return (std::uint64_t{0} | ... | bit(keys));
}

template <class Key, std::size_t N, class Each>
std::uint64_t JsonReader::members(json::value& value, const Keys<Key, N>& keys, Each&& each) {
    return members(value, keys.all(), [&](std::size_t index, json::value& member) { each(static_cast<Key>(index), member); });
}

template <class Key, std::size_t N>
void JsonReader::require(std::uint64_t seen, const Keys<Key, N>& keys, std::uint64_t required, const char* at) {
    require(seen, keys.all(), required, at);
}

template <class Key, std::size_t N, class Each>
Key JsonReader::alternative(json::value& value, const Keys<Key, N>& keys, Each&& each) {
    return static_cast<Key>(alternative(value, keys.all(), [&](std::size_t index, json::value& member) {
        each(static_cast<Key>(index), member);
    }));
}

}  // namespace zkt::formats::detail
