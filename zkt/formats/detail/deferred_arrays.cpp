#include <zkt/formats/detail/deferred_arrays.hpp>

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <exception>
#include <system_error>
#include <exception>
#include <system_error>
#include <thread>
#include <type_traits>

namespace zkt::formats::detail {
namespace {

namespace json = simdjson::ondemand;

constexpr std::size_t piece_bytes = std::size_t{1} << 20;
constexpr std::size_t padding = 64;
constexpr unsigned most_threads = 8;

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

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view text) noexcept {
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The elements a piece of a flat array holds: one more than its commas, none when it is blank.
std::uint64_t element_count(std::string_view piece) noexcept {
    if (trim(piece).empty()) {
        return 0;
    }
    return static_cast<std::uint64_t>(std::count(piece.begin(), piece.end(), ',')) + 1;
}

// A number as the sequential reader takes it: a JSON number, or "NaN", "Infinity", "-Infinity".
bool read_double(json::value& value, double& out) noexcept {
    if (!value.get_double().get(out)) {
        return true;
    }
    std::string_view token = value.raw_json_token();
    token = trim(token);
    if (token == "\"NaN\"") {
        out = std::numeric_limits<double>::quiet_NaN();
    } else if (token == "\"Infinity\"") {
        out = std::numeric_limits<double>::infinity();
    } else if (token == "\"-Infinity\"") {
        out = -std::numeric_limits<double>::infinity();
    } else {
        return false;
    }
    return true;
}

template <class T, class Read>
bool read_flat(json::value& piece, T* out, std::uint64_t count, Read&& read) noexcept {
    json::array items;
    if (piece.get_array().get(items)) {
        return false;
    }
    std::uint64_t i = 0;
    for (auto item : items) {
        json::value element;
        if (std::move(item).get(element) || i == count || !read(element, out[i])) {
            return false;
        }
        ++i;
    }
    return i == count;
}

}  // namespace

void DeferredArrays::add(std::string_view text, std::vector<double>& out) {
    jobs_.push_back(Job{Kind::doubles, text, &out});
}

void DeferredArrays::add(std::string_view text, std::vector<std::uint64_t>& out) {
    jobs_.push_back(Job{Kind::unsigned_integers, text, &out});
}

void DeferredArrays::add(std::string_view text, numeric::DenseMatrixDeclaration& out) {
    jobs_.push_back(Job{Kind::rows, text, &out});
}

bool DeferredArrays::split() {
    for (std::size_t j = 0; j < jobs_.size(); ++j) {
        const std::string_view text = trim(jobs_[j].text);
        if (text.size() < 2 || text.front() != '[' || text.back() != ']') {
            return false;
        }
        std::string_view rest = text.substr(1, text.size() - 2);
        const std::size_t first_piece = pieces_.size();
        // Cut at a comma between elements (between rows, for a matrix) about every mebibyte.
        while (rest.size() > piece_bytes) {
            std::size_t cut = std::string_view::npos;
            if (jobs_[j].kind == Kind::rows) {
                const std::size_t close = rest.find(']', piece_bytes);
                cut = close == std::string_view::npos ? close : rest.find(',', close);
            } else {
                cut = rest.find(',', piece_bytes);
            }
            if (cut == std::string_view::npos) {
                break;
            }
            pieces_.push_back(Piece{j, rest.substr(0, cut)});
            rest.remove_prefix(cut + 1);
        }
        pieces_.push_back(Piece{j, rest});
        jobs_[j].first_piece = first_piece;
        jobs_[j].end_piece = pieces_.size();
    }
    return true;
}

void DeferredArrays::count(Piece& piece) const {
    piece.count = jobs_[piece.job].kind == Kind::rows
                      ? static_cast<std::uint64_t>(std::count(piece.text.begin(), piece.text.end(), '['))
                      : element_count(piece.text);
}

bool DeferredArrays::size_output(std::size_t j) {
    Job& job = jobs_[j];
    std::uint64_t total = 0;
    for (std::size_t p = job.first_piece; p < job.end_piece; ++p) {
        pieces_[p].first = total;
        total += pieces_[p].count;
    }
    switch (job.kind) {
    case Kind::doubles:
        static_cast<std::vector<double>*>(job.out)->resize(static_cast<std::size_t>(total));
        return true;
    case Kind::unsigned_integers:
        static_cast<std::vector<std::uint64_t>*>(job.out)->resize(static_cast<std::size_t>(total));
        return true;
    case Kind::rows:
        break;
    }
    // The first row gives the column count; every row is checked against it when parsed.
    const std::string_view first = pieces_[job.first_piece].text;
    const std::size_t open = first.find('[');
    const std::size_t close = first.find(']');
    if (total != 0 && (open == std::string_view::npos || close == std::string_view::npos || close < open)) {
        return false;
    }
    job.cols = total == 0 ? 0 : element_count(first.substr(open + 1, close - open - 1));
    // Every number takes at least one byte and a separator: more values than bytes is a
    // malformed matrix, whatever its first row says.
    if (job.cols != 0 && total > job.text.size() / job.cols) {
        return false;
    }
    auto& matrix = *static_cast<numeric::DenseMatrixDeclaration*>(job.out);
    matrix.rows = total;
    matrix.cols = job.cols;
    matrix.values.resize(static_cast<std::size_t>(total * job.cols));
    return true;
}

bool DeferredArrays::parse(std::size_t first_piece, std::size_t end_piece, std::string& buffer, void* parser) const {
    // The pieces as one array of arrays: [[piece],[piece],...].
    buffer.assign(1, '[');
    for (std::size_t p = first_piece; p < end_piece; ++p) {
        if (p != first_piece) {
            buffer += ',';
        }
        buffer += '[';
        buffer += pieces_[p].text;
        buffer += ']';
    }
    buffer += ']';
    const std::size_t size = buffer.size();
    buffer.append(padding, '\0');
    json::document document;
    if (static_cast<json::parser*>(parser)->iterate(simdjson::padded_string_view(buffer.data(), size, buffer.size()))
            .get(document)) {
        return false;
    }
    json::array pieces;
    if (document.get_array().get(pieces)) {
        return false;
    }
    std::size_t p = first_piece;
    for (auto item : pieces) {
        json::value value;
        if (std::move(item).get(value) || p == end_piece) {
            return false;
        }
        const Piece& piece = pieces_[p++];
        const Job& job = jobs_[piece.job];
        bool ok = false;
        if (job.kind == Kind::doubles) {
            auto* out = static_cast<std::vector<double>*>(job.out)->data() + piece.first;
            ok = read_flat(value, out, piece.count, read_double);
        } else if (job.kind == Kind::unsigned_integers) {
            auto* out = static_cast<std::vector<std::uint64_t>*>(job.out)->data() + piece.first;
            ok = read_flat(value, out, piece.count,
                           [](json::value& element, std::uint64_t& n) { return !element.get_uint64().get(n); });
        } else {
            double* values = static_cast<numeric::DenseMatrixDeclaration*>(job.out)->values.data();
            json::array rows;
            ok = !value.get_array().get(rows);
            std::uint64_t r = 0;
            for (auto row : rows) {
                json::value row_value;
                if (!ok || std::move(row).get(row_value) || r == piece.count) {
                    ok = false;
                    break;
                }
                ok = read_flat(row_value, values + (piece.first + r) * job.cols, job.cols, read_double);
                ++r;
            }
            ok = ok && r == piece.count;
        }
        if (!ok) {
            return false;
        }
    }
    const char* trailing = nullptr;
    return p == end_piece && document.current_location().get(trailing) != simdjson::SUCCESS;
}

bool DeferredArrays::read_all(unsigned threads) {
    if (jobs_.empty()) {
        return true;
    }
    if (!split()) {
        return false;
    }
    // Tasks of consecutive pieces, about a mebibyte each.
    std::vector<std::size_t> starts;
    std::size_t bytes = piece_bytes;
    for (std::size_t p = 0; p < pieces_.size(); ++p) {
        if (bytes >= piece_bytes) {
            starts.push_back(p);
            bytes = 0;
        }
        bytes += pieces_[p].text.size() + 3;
    }
    starts.push_back(pieces_.size());
    const std::size_t tasks = starts.size() - 1;
    if (threads == 0) {
        threads = std::min(most_threads, std::max(1U, std::thread::hardware_concurrency()));
    }
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, tasks));

    // Count the elements of every piece, size every output (zeroing it), then parse.
    std::atomic<bool> failed{false};
    parallel_for(pieces_.size(), threads, [&](std::size_t p) { count(pieces_[p]); });
    parallel_for(jobs_.size(), threads, [&](std::size_t j) {
        if (!size_output(j)) {
            failed.store(true);
        }
    });
    if (failed.load()) {
        return false;
    }
    struct Worker {
        json::parser parser;
        std::string buffer;
    };
    parallel_for<Worker>(tasks, threads, [&](std::size_t task, Worker& worker) {
        if (!failed.load(std::memory_order_relaxed) &&
            !parse(starts[task], starts[task + 1], worker.buffer, &worker.parser)) {
            failed.store(true);
        }
    });
    return !failed.load();
}

}  // namespace zkt::formats::detail
