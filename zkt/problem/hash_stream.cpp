#include <zkt/problem/detail/hash_stream.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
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

// Runs are staged and hashed in pieces this large: a piece stays in the first-level cache
// from its copy to its staging.
constexpr std::size_t piece_values = 512;

// These write `count` values big-endian at `out`. The staging pointer and counts stay in
// locals of the caller, so these byte stores (which may alias anything) do not force them
// back to memory after every value. For doubles (by their canonical bits) it also tells
// whether every value is finite (|x| <= DBL_MAX fails exactly for infinities and NaN), which
// costs next to nothing while the values pass through. Inlined into each variant below.
[[gnu::always_inline]] inline bool stage_doubles(std::uint8_t* out, const double* values, std::size_t count) noexcept {
    unsigned finite = 1;
    for (std::size_t k = 0; k < count; ++k) {
        finite &= static_cast<unsigned>(std::fabs(values[k]) <= std::numeric_limits<double>::max());
        const std::uint64_t bits = HashStream::big_endian(HashStream::canonical_bits(values[k]));
        std::memcpy(out + 8 * k, &bits, 8);
    }
    return finite != 0;
}

[[gnu::always_inline]] inline void stage_u64s(std::uint8_t* out, const std::uint64_t* values, std::size_t count) noexcept {
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t bits = HashStream::big_endian(values[k]);
        std::memcpy(out + 8 * k, &bits, 8);
    }
}

bool store_doubles_portable(std::uint8_t* out, const double* values, std::size_t count) noexcept {
    return stage_doubles(out, values, count);
}
void store_u64s_portable(std::uint8_t* out, const std::uint64_t* values, std::size_t count) noexcept {
    stage_u64s(out, values, count);
}

std::atomic<bool> portable_forced{false};

// On x86-64 the loops are also built for AVX2, where they byte-swap four values per
// instruction, and chosen at run time when the processor has it. (Chosen here rather than by
// target_clones: its resolver runs while the program is being loaded, before a sanitizer's
// runtime has started, and so crashed ThreadSanitizer builds.)
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

bool use_avx2() noexcept {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has && !portable_forced.load(std::memory_order_relaxed);
}

__attribute__((target("avx2"))) bool store_doubles_avx2(std::uint8_t* out, const double* values,
                                                        std::size_t count) noexcept {
    return stage_doubles(out, values, count);
}
__attribute__((target("avx2"))) void store_u64s_avx2(std::uint8_t* out, const std::uint64_t* values,
                                                     std::size_t count) noexcept {
    stage_u64s(out, values, count);
}

bool store_doubles(std::uint8_t* out, const double* values, std::size_t count) noexcept {
    return use_avx2() ? store_doubles_avx2(out, values, count) : store_doubles_portable(out, values, count);
}
void store_u64s(std::uint8_t* out, const std::uint64_t* values, std::size_t count) noexcept {
    if (use_avx2()) {
        store_u64s_avx2(out, values, count);
    } else {
        store_u64s_portable(out, values, count);
    }
}

#else

bool store_doubles(std::uint8_t* out, const double* values, std::size_t count) noexcept {
    return store_doubles_portable(out, values, count);
}
void store_u64s(std::uint8_t* out, const std::uint64_t* values, std::size_t count) noexcept {
    store_u64s_portable(out, values, count);
}

#endif

bool store_run(std::uint8_t* out, const double* values, std::size_t count) noexcept {
    return store_doubles(out, values, count);
}
bool store_run(std::uint8_t* out, const std::uint64_t* values, std::size_t count) noexcept {
    store_u64s(out, values, count);
    return true;
}

}  // namespace

void force_portable_staging(bool force) noexcept { portable_forced.store(force, std::memory_order_relaxed); }

template <class Value>
bool HashStream::stage_run(const Value* values, std::size_t count) {
    bool finite = true;
    while (count != 0) {
        if (buffer_size - used_ < 8) flush();
        // As many whole values as fit before the buffer is full, and at most one piece.
        const std::size_t piece = std::min({count, (buffer_size - used_) / 8, piece_values});
        finite = store_run(buffer_.get() + used_, values, piece) && finite;
        used_ += 8 * piece;
        values += piece;
        count -= piece;
        if (count != 0) flush();
    }
    return finite;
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

bool HashStream::f64s(std::span<const double> values, bool& all_finite) {
    if (!gate_.admit_run(values.size())) return false;
    all_finite = stage_run(values.data(), values.size());
    return true;
}

template <class Value>
bool HashStream::copy_and_stage(std::span<const Value> values, std::vector<Value>& copy, bool& all_finite) {
    if (!gate_.admit_run(values.size())) return false;
    copy.reserve(values.size());
    const Value* in = values.data();
    std::size_t left = values.size();
    bool finite = true;
    while (left != 0) {
        if (buffer_size - used_ < 8) flush();
        const std::size_t piece = std::min({left, (buffer_size - used_) / 8, piece_values});
        copy.insert(copy.end(), in, in + piece);
        finite = store_run(buffer_.get() + used_, copy.data() + (copy.size() - piece), piece) && finite;
        used_ += 8 * piece;
        in += piece;
        left -= piece;
        if (left != 0) flush();
    }
    all_finite = finite;
    return true;
}

bool HashStream::copy_run(std::span<const std::uint64_t> values, std::vector<std::uint64_t>& copy) {
    bool unused = false;
    return copy_and_stage(values, copy, unused);
}

bool HashStream::copy_run(std::span<const double> values, std::vector<double>& copy, bool& all_finite) {
    return copy_and_stage(values, copy, all_finite);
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
