#include <zkt/problem/detail/hash_stream.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

namespace zkt::problem {

HashStream::HashStream() : HashStream(Sha256()) {}

HashStream::HashStream(Sha256 hasher)
    : buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(buffer_size)),
      gate_(hasher.byte_count()),
      hasher_(std::move(hasher)) {}

HashStream HashStream::starting_at_count(std::uint64_t counted) {
    return HashStream(Sha256::starting_at_count(counted));
}

bool HashStream::bytes(const void* data, std::uint64_t size) {
    if (!gate_.admit(size)) return false;
    const auto* in = static_cast<const std::uint8_t*>(data);
    while (size != 0) {
        if (used_ == buffer_size) flush();
        if (used_ == 0 && size >= buffer_size) {
            // A whole buffer's worth or more: hash it in place rather than staging it.
            if (const auto taken = hasher_.update(in, size); taken.index() != 0) {
                gate_.stop(std::get<1>(taken));
                return false;
            }
            return true;
        }
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer_size - used_));
        std::memcpy(buffer_.get() + used_, in, piece);
        used_ += piece;
        in += piece;
        size -= piece;
    }
    return true;
}

namespace {

// The bytes of `v` in reverse order (compilers turn this into one byte-swap instruction).
constexpr std::uint64_t byte_swapped(std::uint64_t v) noexcept {
    v = ((v & 0x00FF00FF00FF00FFULL) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFULL);
    v = ((v & 0x0000FFFF0000FFFFULL) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFULL);
    return (v << 32) | (v >> 32);
}

// Writes `count` values big-endian at `out`. The staging pointer and counts stay in locals of
// the caller, so these byte stores (which may alias anything) do not force them back to
// memory after every value.
template <class Value>
void store_run(std::uint8_t* out, const Value* values, std::size_t count) noexcept {
    for (std::size_t k = 0; k < count; ++k) {
        std::uint64_t bits = 0;
        if constexpr (std::is_same_v<Value, double>) {
            bits = HashStream::canonical_bits(values[k]);
        } else {
            bits = values[k];
        }
        if constexpr (std::endian::native == std::endian::little) {
            bits = byte_swapped(bits);
        }
        std::memcpy(out + 8 * k, &bits, 8);
    }
}

}  // namespace

template <class Value>
void HashStream::stage_run(const Value* values, std::size_t count) {
    while (count != 0) {
        if (buffer_size - used_ < 8) flush();
        // As many whole values as fit before the buffer is full.
        const std::size_t piece = std::min(count, (buffer_size - used_) / 8);
        store_run(buffer_.get() + used_, values, piece);
        used_ += 8 * piece;
        values += piece;
        count -= piece;
    }
}

bool HashStream::u64s(std::span<const std::uint64_t> values) {
    if (!gate_.admit_run(values.size())) return false;
    stage_run(values.data(), values.size());
    return true;
}

bool HashStream::f64s(std::span<const double> values) {
    if (!gate_.admit_run(values.size())) return false;
    stage_run(values.data(), values.size());
    return true;
}

void HashStream::flush() {
    if (used_ == 0) return;
    if (const auto taken = hasher_.update(buffer_.get(), used_); taken.index() != 0) {
        // The gate in admit() counts the same bytes against the same limit, so this refusal
        // is a backstop; it still stops the stream rather than dropping bytes.
        stop(std::get<1>(taken));
    }
    used_ = 0;
}

Result<Sha256Digest> HashStream::finish() {
    flush();
    // Finishing also restarts the hasher, so the stream is empty and usable again.
    const Sha256Digest digest = hasher_.finish();
    used_ = 0;
    if (auto failure = gate_.restart()) return std::move(*failure);
    return digest;
}

}  // namespace zkt::problem
