#pragma once

#include <zkt/numeric/result.hpp>
#include <zkt/problem/detail/byte_count_gate.hpp>
#include <zkt/problem/sha256.hpp>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace zkt::problem {

// Writes fixed-width big-endian primitives into a fixed 64 KiB staging buffer and hands each
// full buffer to a SHA-256 hasher. A run of values is staged and hashed in pieces of 4 KiB,
// so that a piece is hashed while it is still in the first-level cache.
//
// Every write is one piece that passes the running byte-count gate first: a piece that would
// take the total past sha256_max_bytes stops the stream with code invalid_argument,
// encoding_limit_field and encoding_limit_message. A stopped stream keeps its first
// diagnostic and ignores all later writes (they return false); finish() then returns that
// diagnostic. An encoder can therefore write straight through and look at the result once,
// or test a write's bool to return early.
class HashStream {
public:
    static constexpr std::size_t buffer_size = 64 * 1024;

    HashStream();
    // Starts the byte count at `counted` (both the gate's and the hasher's), so the gate can
    // be reached without writing exabytes. The digest still covers only the bytes written.
    static HashStream starting_at_count(std::uint64_t counted);

    // A moved-from stream may only be destroyed or assigned to.
    HashStream(HashStream&&) noexcept = default;
    HashStream& operator=(HashStream&&) noexcept = default;
    HashStream(const HashStream&) = delete;
    HashStream& operator=(const HashStream&) = delete;

    bool byte(std::uint8_t value) {
        if (!gate_.admit(1)) return false;
        if (used_ == buffer_size) flush();
        buffer_[used_++] = value;
        return true;
    }

    // Most significant byte first.
    bool u32(std::uint32_t value) {
        if (!gate_.admit(4)) return false;
        if (buffer_size - used_ < 4) flush();
        store_big_endian(buffer_.get() + used_, value);
        used_ += 4;
        return true;
    }

    // Most significant byte first.
    bool u64(std::uint64_t value) {
        if (!gate_.admit(8)) return false;
        if (buffer_size - used_ < 8) flush();
        store_big_endian(buffer_.get() + used_, value);
        used_ += 8;
        return true;
    }

    // The binary64 bit pattern as a big-endian u64; -0.0 is written as +0.0 (all zero bytes).
    bool f64(double value) { return u64(canonical_bits(value)); }

    // Raw bytes, in order.
    bool bytes(const void* data, std::uint64_t size);
    bool bytes(std::span<const std::uint8_t> data) { return bytes(data.data(), data.size()); }
    bool bytes(std::string_view text) { return bytes(text.data(), text.size()); }

    // Runs of values, each written as by u64() / f64(); no count prefix is written. The whole
    // run passes the gate as one piece.
    bool u64s(std::span<const std::uint64_t> values);
    bool f64s(std::span<const double> values);
    // f64s() that also tells whether every value is finite (neither NaN nor infinite), in the
    // same pass.
    bool f64s(std::span<const double> values, bool& all_finite);

    // u64s() / f64s() that also append the values to `copy`, in one pass: each piece is
    // copied, then staged from the copy while it is still in cache. `copy` is left empty
    // when the gate refuses the run. For doubles, `all_finite` then tells whether every value
    // the copy received is finite (neither NaN nor infinite).
    bool copy_run(std::span<const std::uint64_t> values, std::vector<std::uint64_t>& copy);
    bool copy_run(std::span<const double> values, std::vector<double>& copy, bool& all_finite);

    // Bytes written so far (including any starting count), and how many more the gate admits.
    std::uint64_t byte_count() const noexcept { return gate_.byte_count(); }
    std::uint64_t bytes_left() const noexcept { return gate_.bytes_left(); }

    bool ok() const noexcept { return gate_.ok(); }
    // The diagnostic that stopped the stream; only when !ok().
    const Diagnostic& diagnostic() const noexcept { return gate_.diagnostic(); }

    // Stops the stream with the encoder's own diagnostic; the first stop wins.
    void stop(Diagnostic diagnostic) { gate_.stop(std::move(diagnostic)); }

    // The digest of everything written, or the diagnostic that stopped the stream. The stream
    // then starts over: empty, running, byte count 0.
    Result<Sha256Digest> finish();

    static std::uint64_t canonical_bits(double value) noexcept {
        return value == 0.0 ? std::uint64_t{0} : std::bit_cast<std::uint64_t>(value);
    }

    // `value` with its bytes in big-endian order, so that storing it writes the most
    // significant byte first (one byte-swap instruction on little-endian machines).
    static constexpr std::uint64_t big_endian(std::uint64_t value) noexcept {
        if constexpr (std::endian::native == std::endian::little) {
            value = ((value & 0x00FF00FF00FF00FFULL) << 8) | ((value >> 8) & 0x00FF00FF00FF00FFULL);
            value = ((value & 0x0000FFFF0000FFFFULL) << 16) | ((value >> 16) & 0x0000FFFF0000FFFFULL);
            value = (value << 32) | (value >> 32);
        }
        return value;
    }

private:
    explicit HashStream(Sha256 hasher);

    template <class Unsigned>
    static void store_big_endian(std::uint8_t* out, Unsigned value) noexcept {
        for (std::size_t k = sizeof(Unsigned); k-- > 0;) {
            out[k] = static_cast<std::uint8_t>(value);
            value = static_cast<Unsigned>(value >> 8);
        }
    }

    void flush();
    // Stages `count` values as big-endian u64s (doubles by their canonical bits) piece by
    // piece, hashing each piece but the last as it is staged; for doubles, whether every value
    // is finite. The run has passed the gate already.
    template <class Value>
    bool stage_run(const Value* values, std::size_t count);
    // copy_run() for either kind of value.
    template <class Value>
    bool copy_and_stage(std::span<const Value> values, std::vector<Value>& copy, bool& all_finite);

    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t used_ = 0;
    ByteCountGate gate_;
    Sha256 hasher_;
};

// For tests: true makes every stream stage values with the portable loops even where the
// processor has AVX2 (the bytes are the same either way); false restores the choice.
void force_portable_staging(bool force) noexcept;

}  // namespace zkt::problem
