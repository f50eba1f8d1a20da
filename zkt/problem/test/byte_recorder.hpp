#pragma once

#include <zkt/numeric/result.hpp>
#include <zkt/problem/declaration.hpp>
#include <zkt/problem/detail/byte_count_gate.hpp>
#include <zkt/problem/detail/encoding.hpp>
#include <zkt/problem/detail/hash_stream.hpp>
#include <zkt/problem/sha256.hpp>

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace zkt::problem::detail {

// A writer with HashStream's interface and byte-count gate that keeps the bytes instead of
// hashing them, so that the canonical encoding of a small problem can be read back byte by
// byte. Production code streams into HashStream; this exists for tests and examination.
class ByteRecorder {
public:
    ByteRecorder() = default;
    // Starts the byte count at `counted`, as HashStream::starting_at_count does.
    static ByteRecorder starting_at_count(std::uint64_t counted);

    bool byte(std::uint8_t value);
    bool u32(std::uint32_t value);
    bool u64(std::uint64_t value);
    bool f64(double value) { return u64(HashStream::canonical_bits(value)); }
    bool bytes(const void* data, std::uint64_t size);
    bool bytes(std::span<const std::uint8_t> data) { return bytes(data.data(), data.size()); }
    bool bytes(std::string_view text) { return bytes(text.data(), text.size()); }
    bool u64s(std::span<const std::uint64_t> values);
    bool f64s(std::span<const double> values);
    bool f64s(std::span<const double> values, bool& all_finite);
    bool copy_run(std::span<const std::uint64_t> values, std::vector<std::uint64_t>& copy);
    bool copy_run(std::span<const double> values, std::vector<double>& copy, bool& all_finite);

    std::uint64_t byte_count() const noexcept { return gate_.byte_count(); }
    std::uint64_t bytes_left() const noexcept { return gate_.bytes_left(); }
    bool ok() const noexcept { return gate_.ok(); }
    const Diagnostic& diagnostic() const noexcept { return gate_.diagnostic(); }
    void stop(Diagnostic diagnostic) { gate_.stop(std::move(diagnostic)); }

    // Everything written so far (not including any starting count).
    const std::vector<std::uint8_t>& recorded() const noexcept { return bytes_; }

private:
    void put_u64(std::uint64_t value);

    std::vector<std::uint8_t> bytes_;
    ByteCountGate gate_;
};

extern template bool encode_problem<ByteRecorder>(ByteRecorder&, const ProblemDeclaration&,
                                                  std::span<const ContentBinding>);
extern template bool encode_domain<ByteRecorder>(ByteRecorder&, const Domain&);

// The whole encoding as bytes, for examining small problems.
Result<std::vector<std::uint8_t>> canonical_encoding(const ProblemDeclaration& declaration,
                                                     std::span<const ContentBinding> sorted_bindings);

}  // namespace zkt::problem::detail
