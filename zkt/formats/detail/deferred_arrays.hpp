#pragma once

// Large documents are mostly arrays of numbers, and turning their text into binary64 is most of
// the cost of reading them. While the parser walks such a document, it skips each array of
// numbers (an On-Demand skip, without converting anything) and records its text and where its
// values go; afterwards the recorded arrays are cut at commas into pieces of about a mebibyte
// and parsed on several threads, each piece by a simdjson parser of its own.
//
// This path only ever succeeds on a well-formed document. When a piece is not a well-formed
// array of what it stands for, read_all() says so and the caller reads the whole document again
// value by value, which finds and locates the fault exactly.

#include <zkt/numeric/matrix.hpp>

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zkt::formats::detail {

// Documents at least this large take the parallel path (tests lower it to exercise the path).
inline std::atomic<std::uint64_t> parallel_threshold_bytes{std::uint64_t{1} << 20};
// Reads the parallel path completed, for tests to tell it from the fallback.
inline std::atomic<std::uint64_t> parallel_reads_completed{0};

class DeferredArrays {
public:
    // `text` is the array as written, brackets included; the destination must stay where it is
    // until read_all() returns (its contents are replaced).
    void add(std::string_view text, std::vector<double>& out);
    void add(std::string_view text, std::vector<std::uint64_t>& out);
    // An array of rows, each with as many numbers as the first: rows, cols and values.
    void add(std::string_view text, numeric::DenseMatrixDeclaration& out);

    // Parses every recorded array on up to `threads` threads (0: as many as the machine has, at
    // most 8). False when any array is not well formed or its rows differ in length.
    bool read_all(unsigned threads);

private:
    enum class Kind { doubles, unsigned_integers, rows };
    struct Job {
        Kind kind;
        std::string_view text;
        void* out;
        std::uint64_t cols = 0;
        std::size_t first_piece = 0;
        std::size_t end_piece = 0;
    };
    struct Piece {
        std::size_t job;
        std::string_view text;  // elements (or rows) without the enclosing brackets
        std::uint64_t first = 0;
        std::uint64_t count = 0;
    };

    bool split();
    void count(Piece& piece) const;
    bool size_output(std::size_t job);
    bool parse(std::size_t first_piece, std::size_t end_piece, std::string& buffer, void* parser) const;

    std::vector<Job> jobs_;
    std::vector<Piece> pieces_;
};

}  // namespace zkt::formats::detail
