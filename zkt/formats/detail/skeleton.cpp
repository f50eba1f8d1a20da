#include <zkt/formats/detail/skeleton.hpp>

#include <zkt/formats/detail/parallel.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace zkt::formats::detail {
namespace {

struct Span {
    std::size_t begin;
    std::size_t end;  // past the last byte
};

constexpr std::size_t none = static_cast<std::size_t>(-1);
// The stretches to cut are searched in parts of at most this much, one thread each.
constexpr std::size_t part_bytes = std::size_t{4} << 20;

// The strings an array of numbers or of intervals may hold: the two ends of an interval and the
// names of the nonfinite numbers. None has an escape, so a string's text is its content.
bool is_word(std::string_view content) noexcept {
    return content == "lower" || content == "upper" || content == "NaN" || content == "Infinity" ||
           content == "-Infinity";
}

// The keys whose value may be a list of stage domains, or of the sets that domains name by id.
// None has an escape.
bool is_list_key(std::string_view content) noexcept {
    return content == "states" || content == "stages" || content == "sets";
}

// The stretches of one chunk of the text that lie outside strings other than words, lexed as
// JSON lexes it: outside a string a quote opens one; inside, a quote closes it unless an odd
// run of backslashes precedes it (a run that may begin in the chunk before). Only the stretches
// touching the chunk's ends or a string across them, and those at least `least` long, are kept.
// Also where the strings "states", "stages" and "sets" that open in the chunk close.
struct ChunkScan {
    std::vector<Span> gaps;
    std::vector<std::size_t> keys;
    bool ends_inside = false;
    std::size_t first_close = none;  // begun inside a string: where that string closes
    std::size_t last_open = none;    // ends inside a string opened here: where it opens
};

ChunkScan scan_chunk(std::string_view text, std::size_t begin, std::size_t end, bool inside, std::size_t least) {
    ChunkScan scan;
    const char* data = text.data();
    const auto keep = [&](std::size_t from, std::size_t to, bool touching) {
        const bool after_first_close = scan.first_close != none && from == scan.first_close + 1;
        if (touching || from == begin || after_first_close || to - from >= least) {
            scan.gaps.push_back(Span{from, to});
        }
    };
    std::size_t gap = begin;
    std::size_t open = none;  // the quote that opened the current string, when it is in this chunk
    std::size_t at = begin;
    for (;;) {
        const void* quote = std::memchr(data + at, '"', end - at);
        if (quote == nullptr) {
            if (!inside) {
                keep(gap, end, true);
            } else if (open != none) {
                keep(gap, open, true);
                scan.last_open = open;
            }
            scan.ends_inside = inside;
            return scan;
        }
        const auto q = static_cast<std::size_t>(static_cast<const char*>(quote) - data);
        if (inside) {
            std::size_t backslashes = 0;
            while (q > backslashes && data[q - backslashes - 1] == '\\') {
                ++backslashes;
            }
            if (backslashes % 2 == 0) {
                inside = false;
                if (open == none) {
                    scan.first_close = q;  // of the string begun before this chunk
                    gap = q + 1;
                } else if (!is_word(text.substr(open + 1, q - open - 1))) {
                    keep(gap, open, false);
                    gap = q + 1;
                    if (is_list_key(text.substr(open + 1, q - open - 1))) {
                        scan.keys.push_back(q);
                    }
                }  // else the stretch goes on through the word
                open = none;
            }
        } else {
            inside = true;
            open = q;
        }
        at = q + 1;
    }
}

// What the lexing finds: the stretches outside strings other than words that are at least
// `least` long, and where the strings "states", "stages" and "sets" close, in order.
struct Lexed {
    std::vector<Span> gaps;
    std::vector<std::size_t> keys;
};

// The lexing, or nothing when a string does not end. Chunks are lexed on several threads as if
// each began outside a string, then joined in order; the few that begin inside one are lexed
// again as they are met.
std::optional<Lexed> outside_strings(std::string_view text, std::size_t least, unsigned threads) {
    const std::size_t chunk_bytes = std::max<std::size_t>(1, static_cast<std::size_t>(scan_chunk_bytes.load()));
    const std::size_t chunks = std::max<std::size_t>(1, (text.size() + chunk_bytes - 1) / chunk_bytes);
    const auto chunk_end = [&](std::size_t c) { return std::min(text.size(), (c + 1) * chunk_bytes); };
    std::vector<ChunkScan> scans(chunks);
    parallel_for(chunks, thread_count(threads, chunks),
                 [&](std::size_t c) { scans[c] = scan_chunk(text, c * chunk_bytes, chunk_end(c), false, least); });
    std::vector<Span> gaps;
    std::vector<std::size_t> keys;
    bool inside = false;
    std::size_t crossing = none;  // the quote opening a string across the seam
    for (std::size_t c = 0; c < chunks; ++c) {
        if (inside) {
            scans[c] = scan_chunk(text, c * chunk_bytes, chunk_end(c), true, least);
        }
        const ChunkScan& scan = scans[c];
        if (inside && crossing != none && scan.first_close != none &&
            is_list_key(text.substr(crossing + 1, scan.first_close - crossing - 1))) {
            keys.push_back(scan.first_close);  // a key across the seam
        }
        keys.insert(keys.end(), scan.keys.begin(), scan.keys.end());
        // A word across the seam joins the stretches on its two sides.
        bool across_word = inside && crossing != none && scan.first_close != none && !gaps.empty() &&
                           gaps.back().end == crossing &&
                           is_word(text.substr(crossing + 1, scan.first_close - crossing - 1));
        for (const Span& gap : scan.gaps) {
            if (!gaps.empty() && (gaps.back().end == gap.begin || across_word)) {
                gaps.back().end = gap.end;  // one stretch across the chunks' seam
            } else {
                gaps.push_back(gap);
            }
            across_word = false;
        }
        if (!scan.ends_inside) {
            crossing = none;
        } else if (scan.last_open != none) {
            crossing = scan.last_open;
        }
        inside = scan.ends_inside;
    }
    if (inside) {
        return std::nullopt;
    }
    std::erase_if(gaps, [&](const Span& gap) { return gap.end - gap.begin < least; });
    return Lexed{std::move(gaps), std::move(keys)};
}

bool is_space(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

std::size_t after_spaces(std::string_view text, std::size_t at) noexcept {
    while (at < text.size() && is_space(text[at])) {
        ++at;
    }
    return at;
}

// A list of domains cut out, where it lies in the text.
struct ListCut {
    Span span;
    DomainList list;
};

// What lexing the value of a key found: not an array of objects (an empty span), an array of
// objects that does not close (the text is not JSON), or one that does, cut when it is long.
struct ListLexed {
    Span span{0, 0};
    bool closes = false;
    std::optional<ListCut> cut;
};

// The list of domains that is the value of the key whose string closes at `key_close`: an array
// at least `least` long whose first element is an object, its elements found by lexing it as
// JSON does (strings exactly, brackets and braces by depth) and cut in pieces of whole elements
// about `piece` long.
ListLexed list_after(std::string_view text, std::size_t key_close, std::size_t least, std::size_t piece) {
    ListLexed lexed;
    std::size_t at = after_spaces(text, key_close + 1);
    if (at >= text.size() || text[at] != ':') {
        return lexed;
    }
    const std::size_t open = after_spaces(text, at + 1);
    if (open >= text.size() || text[open] != '[') {
        return lexed;
    }
    const std::size_t first = after_spaces(text, open + 1);
    if (first >= text.size() || text[first] != '{') {
        return lexed;
    }
    lexed.span = Span{open, text.size()};
    ListCut cut{Span{open, none}, DomainList{}};
    const char* data = text.data();
    std::size_t depth = 1;
    std::size_t piece_begin = first;
    for (at = first; at < text.size(); ++at) {
        const char c = data[at];
        if (c == '"') {
            // To the quote that closes the string: one not preceded by an odd run of backslashes.
            for (;;) {
                const void* quote = std::memchr(data + at + 1, '"', text.size() - at - 1);
                if (quote == nullptr) {
                    return lexed;
                }
                at = static_cast<std::size_t>(static_cast<const char*>(quote) - data);
                std::size_t backslashes = 0;
                while (data[at - backslashes - 1] == '\\') {
                    ++backslashes;
                }
                if (backslashes % 2 == 0) {
                    break;
                }
            }
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth == 0) {
                ++cut.list.count;
                cut.list.pieces.push_back(text.substr(piece_begin, at - piece_begin));
                cut.span.end = at + 1;
                lexed.span = cut.span;
                lexed.closes = true;
                if (cut.span.end - cut.span.begin >= least) {
                    lexed.cut = std::move(cut);
                }
                return lexed;
            }
        } else if (c == ',' && depth == 1) {
            ++cut.list.count;
            if (at - piece_begin >= piece) {
                cut.list.pieces.push_back(text.substr(piece_begin, at - piece_begin));
                piece_begin = at + 1;
            }
        }
    }
    return lexed;
}

// What decides where arrays of numbers lie: brackets, and bytes that cannot be in one.
struct Event {
    std::size_t at;
    char kind;  // '[', ']', or 'x' for a byte no array of numbers holds
};

// The bytes of an array of numbers or of intervals, brackets aside: digits, signs, points,
// commas, whitespace, letters (of exponents and words), quotes (of words), braces and colons.
bool is_plain(unsigned char c) noexcept {
    return static_cast<unsigned char>(c - '0') < 10 || static_cast<unsigned char>(c - '+') < 4 ||  // + , - .
           static_cast<unsigned char>((c | 0x20) - 'a') < 26 || c == ' ' || c == '\n' || c == '\r' || c == '\t' ||
           c == '"' || c == ':' || c == '{' || c == '}';
}

constexpr std::size_t block_bytes = 64;

// Whether a block holds a byte that is not plain: the same test as is_plain, sixteen bytes at a
// time (the compiler's generic vectors, which every target it builds for supports).
bool has_event(const unsigned char* block) noexcept {
    using Lanes = unsigned char __attribute__((vector_size(16)));
    Lanes odd{};
    for (std::size_t i = 0; i < block_bytes; i += sizeof(Lanes)) {
        Lanes c;
        std::memcpy(&c, block + i, sizeof c);
        const Lanes digit = c - '0';
        const Lanes sign_comma_point = c - '+';
        const Lanes letter = (c | 0x20) - 'a';
        // Comparisons give lanes of all ones or zeros (as signed chars).
        const Lanes plain = static_cast<Lanes>(digit < 10) | static_cast<Lanes>(sign_comma_point < 4) |
                            static_cast<Lanes>(letter < 26) | static_cast<Lanes>(c == ' ') |
                            static_cast<Lanes>(c == '\n') | static_cast<Lanes>(c == '\r') |
                            static_cast<Lanes>(c == '\t') | static_cast<Lanes>(c == '"') | static_cast<Lanes>(c == ':') |
                            static_cast<Lanes>(c == '{') | static_cast<Lanes>(c == '}');
        odd |= ~plain;
    }
    std::uint64_t halves[2];
    std::memcpy(halves, &odd, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// The events of text[span] that can matter, in order: one pass, the part of the work done on
// many threads. Blocks without any (nearly all of an array) are passed over whole. An array
// shorter than `least` is never cut and its brackets balance, so it is dropped as soon as it
// closes (a byte inside it that no array holds stays); runs of such bytes are one event. So
// the events of an array of rows are about its ends only, and nothing when it is too short.
// Nothing when a part has more events than any array of numbers gives: a hostile text, which
// the ordinary path reads (and refuses) in less memory.
std::optional<std::vector<Event>> events_in(std::string_view text, Span span, std::size_t least) {
    // Far more than the ends of arrays of the default cut length (tests lower that length).
    const std::size_t most = (std::size_t{1} << 16) + 2 * ((span.end - span.begin) / (std::size_t{64} << 10));
    std::vector<Event> events;
    std::vector<std::size_t> opens;  // events of '[' not closed within the part
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const auto other = [&](std::size_t i) {
        if (events.empty() || events.back().kind != 'x') {
            events.push_back(Event{i, 'x'});
        }
    };
    const auto scan = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const unsigned char c = bytes[i];
            if (c == '[') {
                opens.push_back(events.size());
                events.push_back(Event{i, '['});
            } else if (c == ']') {
                if (!opens.empty() && i + 1 - events[opens.back()].at < least) {
                    // Only bytes no array holds (one event at most) can follow its opening.
                    const bool held_other = events.size() > opens.back() + 1;
                    events.resize(opens.back());
                    opens.pop_back();
                    if (held_other) {
                        other(i);
                    }
                    continue;
                }
                if (!opens.empty()) {
                    opens.pop_back();
                }
                events.push_back(Event{i, ']'});
            } else if (!is_plain(c)) {
                other(i);
            }
        }
        return events.size() <= most;
    };
    std::size_t at = span.begin;
    for (; span.end - at >= block_bytes; at += block_bytes) {
        if (has_event(bytes + at) && !scan(at, at + block_bytes)) {
            return std::nullopt;
        }
    }
    if (!scan(at, span.end)) {
        return std::nullopt;
    }
    return events;
}

}  // namespace

std::optional<Skeleton> cut_number_arrays(std::string_view text, unsigned threads, bool& hostile) {
    hostile = false;
    const std::size_t least = std::max<std::size_t>(2, static_cast<std::size_t>(cut_threshold_bytes.load()));
    auto lexed = outside_strings(text, least, threads);
    if (!lexed) {
        return std::nullopt;
    }
    const std::vector<Span>* gaps = &lexed->gaps;
    // The stretches cut into parts, their events found on several threads.
    std::vector<Span> parts;
    std::vector<std::size_t> first_part;  // of each stretch
    for (const Span& gap : *gaps) {
        first_part.push_back(parts.size());
        for (std::size_t at = gap.begin; at < gap.end; at += part_bytes) {
            parts.push_back(Span{at, std::min(gap.end, at + part_bytes)});
        }
    }
    first_part.push_back(parts.size());
    std::vector<std::vector<Event>> events(parts.size());
    std::atomic<bool> too_many{false};
    parallel_for(parts.size(), thread_count(threads, parts.size()), [&](std::size_t p) {
        if (auto found = events_in(text, parts[p], least)) {
            events[p] = std::move(*found);
        } else {
            too_many.store(true);
        }
    });
    if (too_many.load()) {
        hostile = true;
        return std::nullopt;
    }
    // The outermost arrays of each stretch, at least `least` long, in order.
    std::vector<Span> cut;
    for (std::size_t g = 0; g < gaps->size(); ++g) {
        std::size_t depth = 0;
        std::size_t open = 0;
        for (std::size_t p = first_part[g]; p < first_part[g + 1]; ++p) {
            for (const Event& event : events[p]) {
                if (event.kind == 'x') {
                    depth = 0;  // not an array of numbers: start afresh
                } else if (event.kind == '[') {
                    if (depth++ == 0) {
                        open = event.at;
                    }
                } else if (depth != 0 && --depth == 0 && event.at + 1 - open >= least) {
                    cut.push_back(Span{open, event.at + 1});
                }
            }
        }
    }
    // The lists of domains, each lexed once: a key inside a list lexed already is passed over,
    // so that the text is lexed at most once, and a list that does not close (the text is not
    // JSON) ends the search. The arrays of numbers inside a list are parsed with it.
    const std::size_t piece = std::max<std::size_t>(1, static_cast<std::size_t>(list_piece_bytes.load()));
    std::vector<ListCut> lists;
    std::size_t lexed_to = 0;
    for (const std::size_t key : lexed->keys) {
        if (key < lexed_to) {
            continue;
        }
        ListLexed list = list_after(text, key, least, piece);
        if (list.span.end != list.span.begin && !list.closes) {
            lists.clear();
            break;
        }
        lexed_to = std::max(lexed_to, list.span.end);
        if (list.cut) {
            lists.push_back(std::move(*list.cut));
        }
    }
    // Every cut in order, each with its list when it is one.
    std::vector<std::pair<Span, const ListCut*>> cuts;
    std::size_t next_list = 0;
    for (const Span& array : cut) {
        while (next_list < lists.size() && lists[next_list].span.end <= array.begin) {
            cuts.emplace_back(lists[next_list].span, &lists[next_list]);
            ++next_list;
        }
        if (next_list < lists.size() && lists[next_list].span.begin < array.end) {
            continue;  // inside the list (or, in a text that is not JSON, across its end)
        }
        cuts.emplace_back(array, nullptr);
    }
    for (; next_list < lists.size(); ++next_list) {
        cuts.emplace_back(lists[next_list].span, &lists[next_list]);
    }
    if (cuts.empty()) {
        return std::nullopt;
    }
    // The skeleton, written once into a buffer of its exact size.
    std::size_t size = text.size();
    for (const auto& [span, list] : cuts) {
        size -= span.end - span.begin - 2;
    }
    // A skeleton that would be most of the document (one of long lists of labels, say) is a
    // second copy of it that spares the parser's index little: the document is parsed itself
    // instead, its large arrays still deferred to the helpers as the walk meets them.
    if (size > text.size() / 2 && size > most_copied_bytes) {
        return std::nullopt;
    }
    Skeleton skeleton;
    skeleton.text = Document::of_size(size);
    skeleton.placeholders.reserve(cuts.size());
    skeleton.arrays.reserve(cuts.size());
    skeleton.lists.reserve(cuts.size());
    char* out = skeleton.text.bytes();
    std::size_t copied = 0;
    const auto copy_to = [&](std::size_t end) {
        std::memcpy(out, text.data() + copied, end - copied);
        out += end - copied;
    };
    for (const auto& [span, list] : cuts) {
        copy_to(span.begin);
        skeleton.placeholders.push_back(static_cast<std::size_t>(out - skeleton.text.data()));
        *out++ = '[';
        *out++ = ']';
        skeleton.arrays.push_back(text.substr(span.begin, span.end - span.begin));
        skeleton.lists.push_back(list != nullptr ? std::optional<DomainList>(list->list) : std::nullopt);
        copied = span.end;
    }
    copy_to(text.size());
    return skeleton;
}

}  // namespace zkt::formats::detail
