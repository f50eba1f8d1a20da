#pragma once

// Running a loop's iterations on a few threads, for reading large documents.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace zkt::formats::detail {

// `requested` threads (0: as many as the machine has, at most 8), but no more than `work` items.
inline unsigned thread_count(unsigned requested, std::size_t work) noexcept {
    constexpr unsigned most = 8;
    if (requested == 0) {
        requested = std::min(most, std::max(1U, std::thread::hardware_concurrency()));
    }
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(requested, work)));
}

// Runs each(i) (or each(i, state), with one default-made State per thread) for every i below
// `count` on up to `threads` threads, the calling one among them. The first exception of any
// thread (an allocation failure) is passed on once all have stopped.
template <class State = void, class Each>
void parallel_for(std::size_t count, unsigned threads, Each&& each) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> has_thrown{false};
    std::exception_ptr thrown;
    const auto work = [&] {
        try {
            if constexpr (std::is_void_v<State>) {
                for (std::size_t i = next.fetch_add(1); i < count && !has_thrown.load(); i = next.fetch_add(1)) {
                    each(i);
                }
            } else {
                State state;
                for (std::size_t i = next.fetch_add(1); i < count && !has_thrown.load(); i = next.fetch_add(1)) {
                    each(i, state);
                }
            }
        } catch (...) {
            if (!has_thrown.exchange(true)) {
                thrown = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    const unsigned wanted = static_cast<unsigned>(std::min<std::size_t>(threads, count));
    for (unsigned t = 1; t < wanted; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads, the same work
        }
    }
    work();
    for (std::thread& helper : helpers) {
        helper.join();
    }
    if (thrown) {
        std::rethrow_exception(thrown);
    }
}

}  // namespace zkt::formats::detail
