#pragma once

// Large documents are mostly arrays of numbers (and of temporal bounds), and turning their text
// into binary64 is most of the cost of reading them. While the parser walks such a document, it
// skips each such array (an On-Demand skip, without converting anything) and hands its text,
// and where its values go, to a few helper threads. They parse it meanwhile, cut between
// elements into pieces of about a mebibyte, each piece by a simdjson parser of its own; small
// arrays go in batches.
//
// This path only ever succeeds on a well-formed document. When a piece is not a well-formed
// array of what it stands for, finish() says so and the caller reads the whole document again
// value by value, which finds and locates the fault exactly.

#include <zkt/formats/detail/document.hpp>
#include <zkt/numeric/interval.hpp>
#include <zkt/numeric/matrix.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace zkt::formats::detail {

// Documents at least this large take the parallel path (tests lower it to exercise the path).
inline std::atomic<std::uint64_t> parallel_threshold_bytes{std::uint64_t{1} << 20};
// Reads the parallel paths completed, for tests to tell them from the fallback; and of those,
// the reads of a skeleton.
inline std::atomic<std::uint64_t> parallel_reads_completed{0};
inline std::atomic<std::uint64_t> skeleton_reads_completed{0};
// Documents read again because a skeleton read that had given pieces of the text back fell
// through to the ordinary paths, for tests.
inline std::atomic<std::uint64_t> documents_read_again{0};

class DeferredArrays {
public:
    // Starts the helpers: `threads` in all, the caller's included (0: as many as the machine
    // has, at most 8).
    explicit DeferredArrays(unsigned threads);
    // Stops and joins the helpers; whatever they had not done is left undone.
    ~DeferredArrays();
    DeferredArrays(const DeferredArrays&) = delete;
    DeferredArrays& operator=(const DeferredArrays&) = delete;

    // `text` is the array as written, brackets included; the destination must stay where it is
    // until finish() returns or this object is gone (its contents are replaced).
    void add(std::string_view text, std::vector<double>& out);
    void add(std::string_view text, std::vector<std::uint64_t>& out);
    // An array of rows, each with as many numbers as the first: rows, cols and values.
    void add(std::string_view text, numeric::DenseMatrixDeclaration& out);
    // An array of intervals, each {"lower": number, "upper": number} with either end left out.
    void add(std::string_view text, std::vector<Interval>& out);

    // The arrays added lie in `document`, whose pages each piece's text covers are given back
    // once the piece is copied out to be parsed. Before any array is added.
    void give_back_to(Document& document) noexcept {
        document.note_given_back();
        document_ = &document;
    }

    // Once every array is added: helps until all are parsed. False when any array is not well
    // formed or its rows differ in length. An exception of a helper (allocation failure) is
    // passed on.
    bool finish();

    // What an array holds: numbers, unsigned integers, rows of numbers or intervals.
    enum class Kind { doubles, unsigned_integers, rows, intervals };

private:
    struct Piece {
        std::string_view text;  // elements (or rows) without the enclosing brackets
        std::uint64_t first = 0;
        std::uint64_t count = 0;
    };
    struct Job {
        Kind kind;
        void* out;
        std::uint64_t cols = 0;
        std::uint64_t bytes = 0;
        std::vector<Piece> pieces;
    };
    // Size a batch of jobs, then parse their pieces; or only parse some pieces of one job.
    struct Task {
        std::vector<Job*> jobs;
        Job* job = nullptr;
        std::size_t first_piece = 0;
        std::size_t end_piece = 0;
    };
    struct Worker;
    // One piece to parse, and the job it belongs to.
    struct Slot {
        const Job* job;
        const Piece* piece;
    };

    void add(Kind kind, std::string_view text, void* out);
    void push(Task task);
    void flush_batch();
    void work();
    void run(Task& task, Worker& worker);
    bool size(Job& job);
    bool parse(Job& job, std::size_t first_piece, std::size_t end_piece, Worker& worker) const;
    bool parse_batch(const std::vector<Job*>& jobs, Worker& worker) const;
    bool parse_slots(const std::vector<Slot>& slots, Worker& worker) const;

    const Document* document_ = nullptr;  // where the arrays' pages are given back, if anywhere
    std::deque<Job> jobs_;  // stable addresses while the walk adds more
    std::vector<Job*> batch_;
    std::uint64_t batch_bytes_ = 0;
    bool malformed_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    std::size_t running_ = 0;
    bool closed_ = false;
    std::atomic<bool> failed_{false};
    std::exception_ptr thrown_;
    std::vector<std::thread> helpers_;
};

}  // namespace zkt::formats::detail
