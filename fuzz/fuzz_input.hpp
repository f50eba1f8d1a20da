#pragma once

// Structured decoding of a fuzzer's byte string. Every read is total: once the bytes run out,
// reads return zero-like values, so any byte string decodes to some declaration. Reads favour the
// values where validation decides things (zero, one, boundaries, nonfinite numbers) over raw bits.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zkt::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

    bool empty() const noexcept { return position_ >= size_; }
    std::size_t remaining() const noexcept { return empty() ? 0 : size_ - position_; }

    std::uint8_t byte() noexcept { return empty() ? 0 : data_[position_++]; }

    bool flag() noexcept { return (byte() & 1U) != 0; }

    // True with probability about 1/denominator (for byte-uniform inputs); zero bytes give false.
    bool rarely(std::uint8_t denominator = 8) noexcept {
        const std::uint8_t b = byte();
        return b != 0 && b % denominator == 0;
    }

    std::uint64_t raw_u64() noexcept {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = (value << 8) | byte();
        return value;
    }

    // A value in [0, bound]; bound <= 255 uses one byte.
    std::uint64_t below_or(std::uint64_t bound) noexcept {
        if (bound == 0) return 0;
        if (bound < 255) return byte() % (bound + 1);
        return raw_u64() % (bound == std::numeric_limits<std::uint64_t>::max() ? bound : bound + 1);
    }

    // A small count in [0, limit], or now and then a size near an overflow boundary.
    std::uint64_t size(std::uint64_t limit) noexcept {
        const std::uint8_t selector = byte();
        if (selector < 240) return selector % (limit + 1);
        static constexpr std::uint64_t boundaries[] = {
            std::uint64_t{1} << 32,
            (std::uint64_t{1} << 33),
            (std::uint64_t{1} << 61) - 1,
            (std::uint64_t{1} << 62),
            (std::uint64_t{1} << 63) - 1,
            std::uint64_t{1} << 63,
            std::numeric_limits<std::uint64_t>::max() - 1,
            std::numeric_limits<std::uint64_t>::max(),
        };
        if (selector < 248) return boundaries[selector - 240];
        return raw_u64();
    }

    // A signed stride: mostly small, sometimes negative or near the ends of the type.
    std::int64_t stride(std::int64_t limit) noexcept {
        const std::uint8_t selector = byte();
        if (selector < 224) return static_cast<std::int64_t>(selector % (limit + 1));
        static constexpr std::int64_t boundaries[] = {
            -1,
            -2,
            std::numeric_limits<std::int64_t>::min(),
            std::numeric_limits<std::int64_t>::max(),
            std::numeric_limits<std::int64_t>::max() / 2,
            std::int64_t{1} << 32,
            (std::int64_t{1} << 62) + 1,
            std::int64_t{1} << 31,
        };
        if (selector < 240) return boundaries[(selector - 224) % 8];
        return static_cast<std::int64_t>(raw_u64());
    }

    std::int32_t enum_value(std::int32_t known_count) noexcept {
        const std::uint8_t selector = byte();
        if (selector < 240) return static_cast<std::int32_t>(selector % known_count);
        static constexpr std::int32_t unknown[] = {-1, 7, std::numeric_limits<std::int32_t>::min(),
                                                   std::numeric_limits<std::int32_t>::max()};
        if (selector < 248) return unknown[selector % 4];
        return static_cast<std::int32_t>(known_count + (selector - 248));
    }

    // A double: usually a small finite value, sometimes an edge value, sometimes raw bits.
    double number() noexcept {
        const std::uint8_t selector = byte();
        if (selector < 128) return static_cast<double>(static_cast<int>(selector % 9) - 4) * 0.5;
        static constexpr double edges[] = {
            0.0,
            -0.0,
            1.0,
            -1.0,
            1e-300,
            std::numeric_limits<double>::denorm_min(),
            -std::numeric_limits<double>::denorm_min(),
            std::numeric_limits<double>::min(),
            1e308,
            -1e308,
            std::numeric_limits<double>::max(),
            std::numeric_limits<double>::lowest(),
            std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(),
            std::numeric_limits<double>::quiet_NaN(),
            -std::numeric_limits<double>::quiet_NaN(),
            1e-8,
            1e154,
            3.0,
            0.1,
        };
        if (selector < 128 + 2 * std::size(edges)) return edges[(selector - 128) / 2];
        return std::bit_cast<double>(raw_u64());
    }

    // A finite double (nonfinite picks are replaced by 0), for inputs the test wants valid.
    double finite_number() noexcept {
        const double value = number();
        return (value - value == 0.0) ? value : 0.0;
    }

    // A nonnegative finite tolerance, or now and then an invalid one.
    double tolerance() noexcept {
        const std::uint8_t selector = byte();
        switch (selector % 16) {
            case 0: return 0.0;
            case 1: return 1e-12;
            case 2: return 1e-6;
            case 3: return 0.5;
            case 4: return 1e308;
            case 5: return -1e-8;
            case 6: return std::numeric_limits<double>::quiet_NaN();
            case 7: return std::numeric_limits<double>::infinity();
            case 8: return -0.0;
            default: return 1e-8;
        }
    }

    std::vector<double> numbers(std::uint64_t count) {
        std::vector<double> values;
        values.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i) values.push_back(number());
        return values;
    }

    std::optional<double> optional_number() noexcept {
        if (flag()) return std::nullopt;
        return number();
    }

    // A short text: usually one of a few names (so equal names occur), sometimes arbitrary bytes.
    std::string text(const std::vector<std::string>& choices = {}) {
        const std::uint8_t selector = byte();
        if (selector < 200 && !choices.empty()) return choices[selector % choices.size()];
        if (selector < 220) return std::string{};
        const std::size_t length = byte() % 12;
        std::string value;
        value.reserve(length);
        for (std::size_t i = 0; i < length; ++i) value.push_back(static_cast<char>(byte()));
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// Upper bound on the values any one decoded list holds, so that inputs stay small and fast.
inline constexpr std::uint64_t max_list = 64;

// A count the decoder may actually materialise: declared sizes above max_list are clipped to a
// small count, so that a huge declared size is still tested against a short list.
inline std::uint64_t materialised(std::uint64_t declared) noexcept {
    return declared <= max_list ? declared : declared % 3;
}

}  // namespace zkt::fuzz
