#pragma once

// The shortcut for large documents: cut their large arrays of numbers (and of intervals) out
// before the parser indexes anything. The rest, the skeleton, is the document with each such
// array replaced by "[]"; the parser walks it (a small document) while helper threads parse the
// arrays cut out.
//
// Strings are found exactly (a quote ends a string unless an odd run of backslashes precedes
// it), and only text outside them is cut, but for the few words such arrays hold ("lower",
// "upper", "NaN", "Infinity", "-Infinity"): an array is cut when it is a bracketed stretch
// holding nothing but digits, signs, points, commas, letters, braces, colons, brackets,
// whitespace and those words. What it holds is checked when it is parsed. A placeholder may
// only be taken where the reader defers an array; read anywhere else, or left unread, it sends
// the document down the ordinary path.
//
// Large lists of stage domains (the value of a member "states" or "stages" that is an array of
// objects) and of shared sets (such a value of "sets") are cut out too, with the places between
// their elements found exactly, so that the parser never indexes them whole: the reader parses
// them where they lie, a piece of whole elements at a time.

#include <zkt/formats/detail/document.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zkt::formats::detail {

// Arrays at least this long are cut out (tests lower it to exercise the path).
inline std::atomic<std::uint64_t> cut_threshold_bytes{std::uint64_t{64} << 10};
// A skeleton larger than this and than half the document is not made (see cut_number_arrays).
inline constexpr std::size_t most_copied_bytes = std::size_t{1} << 20;
// The text is lexed for strings in chunks this long, on several threads (tests lower it to put
// the seams between chunks everywhere).
inline std::atomic<std::uint64_t> scan_chunk_bytes{std::uint64_t{4} << 20};

// Lists of domains are cut in pieces of whole elements about this long (tests lower it).
inline std::atomic<std::uint64_t> list_piece_bytes{std::uint64_t{1} << 20};

// A list of domains (or of shared sets) cut out: its elements, in pieces of whole elements
// separated by commas (no brackets), each lying in the original text.
struct DomainList {
    std::uint64_t count = 0;
    std::vector<std::string_view> pieces;
};

struct Skeleton {
    Document text;                          // the skeleton document
    std::vector<std::size_t> placeholders;  // offset in `text` of each "[]", ascending
    std::vector<std::string_view> arrays;   // the array each stands for, in the original text
    // For each placeholder, the list of domains it stands for, or nothing for an array of
    // numbers or intervals.
    std::vector<std::optional<DomainList>> lists;
    // The document cut, when the pieces of its lists may be given back once read (its reader can
    // read the file again should the ordinary path be needed); null otherwise.
    Document* original = nullptr;
};

// The skeleton of `text`, or nothing when no array is worth cutting out, when the skeleton would
// be most of the text (more than half of it and more than most_copied_bytes), or when a string
// does not end (which the ordinary path reports). `hostile`: nothing because the text has far more
// brackets, or bytes no array of numbers holds, than any array of numbers gives.
std::optional<Skeleton> cut_number_arrays(std::string_view text, unsigned threads, bool& hostile);

}  // namespace zkt::formats::detail
