#pragma once

// The joint history z = x(0), ..., x(T), u(0), ..., u(T-1) of a candidate, read where the
// candidate holds it instead of being copied into one vector on every verification.

#include <cstdint>
#include <limits>
#include <vector>

namespace zkt::verification {

// Division of column numbers below a limit by a fixed divisor, by one multiplication where
// that is exact. With M = floor(2^64 / d) + 1 = 2^64 / d + e, 0 < e <= 1, the estimate
// floor(c * M / 2^64) = floor(c / d + c * e / 2^64) is floor(c / d) whenever c * d < 2^64,
// since c / d is at most (d - 1) / d past its floor.
class ColumnDivisor {
public:
    ColumnDivisor(std::uint64_t divisor, std::uint64_t limit) noexcept
        : divisor_(divisor),
          multiply_(divisor >= 2 && limit <= std::numeric_limits<std::uint64_t>::max() / divisor) {
        if (multiply_) {
            magic_ = static_cast<std::uint64_t>((Wide{1} << 64) / divisor) + 1;
        }
    }

    std::uint64_t quotient(std::uint64_t column) const noexcept {
        if (multiply_) {
            return static_cast<std::uint64_t>((Wide{column} * magic_) >> 64);
        }
        return divisor_ == 1 ? column : column / divisor_;
    }

    std::uint64_t divisor() const noexcept { return divisor_; }

private:
    __extension__ typedef unsigned __int128 Wide;

    std::uint64_t divisor_;
    bool multiply_;
    std::uint64_t magic_ = 0;
};

// Column c of z: coordinate c mod n of state c / n, or, past the (T + 1) n state columns, a
// control's coordinate in the same way. The candidate's shape has been checked: T + 1 states
// of length n and T controls of length m, and every column read is below (T + 1) n + T m.
class JointHistory {
public:
    JointHistory(const std::vector<std::vector<double>>& states, const std::vector<std::vector<double>>& controls,
                 std::uint64_t n, std::uint64_t m) noexcept
        : states_(states.data()),
          controls_(controls.data()),
          state_columns_(static_cast<std::uint64_t>(states.size()) * n),
          by_n_(n, state_columns_),
          by_m_(m, static_cast<std::uint64_t>(controls.size()) * m) {}

    double at(std::uint64_t column) const noexcept {
        if (column < state_columns_) {
            const std::uint64_t k = by_n_.quotient(column);
            return states_[k][column - k * by_n_.divisor()];
        }
        column -= state_columns_;
        const std::uint64_t k = by_m_.quotient(column);
        return controls_[k][column - k * by_m_.divisor()];
    }

private:
    const std::vector<double>* states_;
    const std::vector<double>* controls_;
    std::uint64_t state_columns_;
    ColumnDivisor by_n_;
    ColumnDivisor by_m_;
};

}  // namespace zkt::verification
