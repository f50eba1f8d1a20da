#include <zkt/formats/detail/skeleton.hpp>

#include <zkt/formats/detail/parallel.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace zkt::formats::detail {
namespace {

struct Span {
    std::size_t begin;
    std::size_t end;  // past the last byte
};

constexpr std::array<bool, 256> number_array_bytes() {
    std::array<bool, 256> table{};
    for (const char c : std::string_view("0123456789+-.eE,[] \t\n\r")) {
        table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}

constexpr auto allowed = number_array_bytes();

constexpr std::size_t chunk_bytes = std::size_t{4} << 20;

// The stretches outside strings of one chunk of the text, lexed as JSON lexes it: outside a
// string a quote opens one; inside, a quote closes it unless an odd run of backslashes
// precedes it (a run that may begin in the chunk before). Only the stretches touching the
// chunk's ends and those at least `least` long are kept.
struct ChunkScan {
    std::vector<Span> gaps;
    bool ends_inside = false;
};

ChunkScan scan_chunk(std::string_view text, std::size_t begin, std::size_t end, bool inside, std::size_t least) {
    ChunkScan scan;
    const char* data = text.data();
    const auto keep = [&](std::size_t from, std::size_t to) {
        if (from == begin || to == end || to - from >= least) {
            scan.gaps.push_back(Span{from, to});
        }
    };
    std::size_t gap = begin;
    std::size_t at = begin;
    for (;;) {
        const void* quote = std::memchr(data + at, '"', end - at);
        if (quote == nullptr) {
            if (!inside) {
                keep(gap, end);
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
                gap = q + 1;
            }
        } else {
            keep(gap, q);
            inside = true;
        }
        at = q + 1;
    }
}

// The stretches outside strings that are at least `least` long, or nothing when a string does
// not end. Chunks are lexed on several threads from both possible states, then joined in order.
std::optional<std::vector<Span>> outside_strings(std::string_view text, std::size_t least, unsigned threads) {
    const std::size_t chunks = std::max<std::size_t>(1, (text.size() + chunk_bytes - 1) / chunk_bytes);
    std::vector<ChunkScan> scans(2 * chunks);
    parallel_for(2 * chunks, thread_count(threads, 2 * chunks), [&](std::size_t i) {
        const std::size_t c = i / 2;
        const std::size_t begin = c * chunk_bytes;
        const std::size_t end = std::min(text.size(), begin + chunk_bytes);
        scans[i] = scan_chunk(text, begin, end, i % 2 == 1, least);
    });
    std::vector<Span> gaps;
    bool inside = false;
    for (std::size_t c = 0; c < chunks; ++c) {
        const ChunkScan& scan = scans[2 * c + (inside ? 1 : 0)];
        for (const Span& gap : scan.gaps) {
            if (!gaps.empty() && gaps.back().end == gap.begin) {
                gaps.back().end = gap.end;  // one stretch across the chunks' seam
            } else {
                gaps.push_back(gap);
            }
        }
        inside = scan.ends_inside;
    }
    if (inside) {
        return std::nullopt;
    }
    std::erase_if(gaps, [&](const Span& gap) { return gap.end - gap.begin < least; });
    return gaps;
}

// What decides where arrays of numbers lie: brackets, and bytes that cannot be in one.
struct Event {
    std::size_t at;
    char kind;  // '[', ']', or 'x' for a byte no array of numbers holds
};

// The events of text[span], in order: one pass, the part of the work done on many threads.
std::vector<Event> events_in(std::string_view text, Span span) {
    std::vector<Event> events;
    for (std::size_t i = span.begin; i < span.end; ++i) {
        const char c = text[i];
        if (c == '[' || c == ']') {
            events.push_back(Event{i, c});
        } else if (!allowed[static_cast<unsigned char>(c)]) {
            events.push_back(Event{i, 'x'});
        }
    }
    return events;
}

}  // namespace

std::optional<Skeleton> cut_number_arrays(std::string_view text, unsigned threads) {
    const std::size_t least = std::max<std::size_t>(2, static_cast<std::size_t>(cut_threshold_bytes.load()));
    auto gaps = outside_strings(text, least, threads);
    if (!gaps) {
        return std::nullopt;
    }
    // The stretches cut into parts of about a chunk, their events found on several threads.
    std::vector<Span> parts;
    std::vector<std::size_t> first_part;  // of each stretch
    for (const Span& gap : *gaps) {
        first_part.push_back(parts.size());
        for (std::size_t at = gap.begin; at < gap.end; at += chunk_bytes) {
            parts.push_back(Span{at, std::min(gap.end, at + chunk_bytes)});
        }
    }
    first_part.push_back(parts.size());
    std::vector<std::vector<Event>> events(parts.size());
    parallel_for(parts.size(), thread_count(threads, parts.size()),
                 [&](std::size_t p) { events[p] = events_in(text, parts[p]); });
    // The outermost arrays of each stretch, at least `least` long, in order.
    Skeleton skeleton;
    std::size_t copied = 0;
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
                    skeleton.text.append(text.substr(copied, open - copied));
                    skeleton.placeholders.push_back(skeleton.text.size());
                    skeleton.text += "[]";
                    skeleton.arrays.push_back(text.substr(open, event.at + 1 - open));
                    copied = event.at + 1;
                }
            }
        }
    }
    if (skeleton.arrays.empty()) {
        return std::nullopt;
    }
    skeleton.text.append(text.substr(copied));
    return skeleton;
}

}  // namespace zkt::formats::detail
