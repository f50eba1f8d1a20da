#pragma once

// Small matrices and vectors keep their numbers in the allocation of their own storage record:
// a problem may hold a set for every stage, each with a few numbers, and one allocation each
// instead of two (record and buffer) is most of what such a set costs.

#include <zkt/numeric/detail/shared_array.hpp>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>

namespace zkt::numeric::detail {

// Runs of at most this many values are kept inline.
inline constexpr std::size_t most_inline_values = 16;

// A storage record and up to N values after it; `record` reads the values through a SharedArray
// made by SharedArray::within, valid exactly as long as the record.
template <class Record, std::size_t N>
struct InlineValues {
    // `make` builds the record from the array of the values copied in.
    template <class Make>
    InlineValues(std::span<const double> source, Make&& make) {
        std::copy(source.begin(), source.end(), values);
        record = make(SharedArray<double>::within(values, source.size()));
    }
    InlineValues(const InlineValues&) = delete;
    InlineValues& operator=(const InlineValues&) = delete;

    double values[N];
    Record record;
};

template <class Record, std::size_t N, class Make>
std::shared_ptr<const Record> inline_record_of(std::span<const double> source, Make&& make) {
    auto block = std::make_shared<const InlineValues<Record, N>>(source, std::forward<Make>(make));
    return std::shared_ptr<const Record>(block, &block->record);
}

// A record holding a copy of `source` (at most most_inline_values values) in its own allocation,
// in the smallest room that takes them; `make(SharedArray)` builds the record.
template <class Record, class Make>
std::shared_ptr<const Record> inline_record(std::span<const double> source, Make&& make) {
    if (source.size() <= 2) return inline_record_of<Record, 2>(source, std::forward<Make>(make));
    if (source.size() <= 4) return inline_record_of<Record, 4>(source, std::forward<Make>(make));
    if (source.size() <= 8) return inline_record_of<Record, 8>(source, std::forward<Make>(make));
    return inline_record_of<Record, most_inline_values>(source, std::forward<Make>(make));
}

}  // namespace zkt::numeric::detail
