/*
 * Each writer appends to one growing vector and returns the same object, so calls chain in the
 * order the bytes must appear. Numbers wider than a byte go through u64, which fixes the
 * big-endian order. vec and text put their length first, while raw and append add bytes with no
 * length. bytes() lends a reference to the internal vector, so it must not outlive the builder.
 */
#pragma once

// Spells out expected canonical bytes item by item, independently of the encoder.

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace zkt::problem::test {

class ExpectedBytes {
public:
    ExpectedBytes& byte(std::uint8_t value) {
        bytes_.push_back(value);
        return *this;
    }
    ExpectedBytes& u64(std::uint64_t value) {
        for (int shift = 56; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
        return *this;
    }
    // -0.0 == 0.0 holds, so both zeros become eight zero bytes; 1.0 becomes 3F F0 and six zero
    // bytes.
    ExpectedBytes& f64(double value) { return u64(value == 0.0 ? 0 : std::bit_cast<std::uint64_t>(value)); }
    ExpectedBytes& vec(std::initializer_list<double> values) {
        u64(values.size());
        for (const double value : values) f64(value);
        return *this;
    }
    // rows, columns, then the row-major values.
    ExpectedBytes& matrix(std::uint64_t rows, std::uint64_t cols, std::initializer_list<double> values) {
        u64(rows).u64(cols);
        for (const double value : values) f64(value);
        return *this;
    }
    ExpectedBytes& text(std::string_view value) {
        u64(value.size());
        for (const char c : value) bytes_.push_back(static_cast<std::uint8_t>(c));
        return *this;
    }
    ExpectedBytes& raw(std::initializer_list<std::uint8_t> values) {
        bytes_.insert(bytes_.end(), values.begin(), values.end());
        return *this;
    }
    ExpectedBytes& append(const std::vector<std::uint8_t>& values) {
        bytes_.insert(bytes_.end(), values.begin(), values.end());
        return *this;
    }

    const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace zkt::problem::test
