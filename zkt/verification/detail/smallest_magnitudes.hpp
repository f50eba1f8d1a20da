#pragma once

// The smallest nonzero magnitude of a matrix's coefficients, remembered for the few matrices a
// verification applies again and again (dynamics shared by every transition, one control set
// for every stage), so that the underflow bound of a block of rows costs one lookup.

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

namespace zkt::verification {

// The smallest nonzero |v| among `values`; +infinity when there is none.
inline double smallest_nonzero_magnitude(std::span<const double> values) noexcept {
    double smallest = std::numeric_limits<double>::infinity();
    for (const double v : values) {
        const double magnitude = std::fabs(v);
        smallest = magnitude != 0.0 && magnitude < smallest ? magnitude : smallest;
    }
    return smallest;
}

// Whether no product of a nonzero coefficient and a nonzero coordinate can underflow to zero,
// given the smallest nonzero magnitude of each: the smallest such product is then at least the
// smallest normal number, far above half the smallest subnormal, below which alone a product
// rounds to zero.
inline bool underflow_impossible(double smallest_coefficient, double smallest_coordinate) noexcept {
    return smallest_coefficient * smallest_coordinate >= std::numeric_limits<double>::min();
}

// A few remembered matrices, replaced in turn; keyed by the address of their immutable storage,
// which outlives the verification.
class SmallestMagnitudes {
public:
    double of(const void* storage, std::span<const double> values) noexcept {
        for (const Entry& entry : entries_) {
            if (entry.storage == storage) {
                return entry.smallest;
            }
        }
        Entry& replaced = entries_[next_];
        next_ = (next_ + 1) % entries_.size();
        replaced = Entry{storage, smallest_nonzero_magnitude(values)};
        return replaced.smallest;
    }

private:
    struct Entry {
        const void* storage = nullptr;
        double smallest = 0.0;
    };
    std::array<Entry, 4> entries_{};
    std::size_t next_ = 0;
};

}  // namespace zkt::verification
