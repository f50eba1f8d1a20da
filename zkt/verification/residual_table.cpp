#include <zkt/verification/residual_table.hpp>

#include <zkt/verification/detail/name_buffer.hpp>
#include <zkt/verification/detail/name_run.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <utility>

namespace zkt::verification {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Whether tolerances t and t satisfy the residual, as the verifier forms and guards the
// tolerance: relative * scale must be finite and not a nonzero product underflowed to zero,
// and the tolerance (that product plus the absolute tolerance) finite and at least the violation.
bool passes(double t, double violation, double scale) noexcept {
    const double relative = t * scale;
    if (!std::isfinite(relative) || (relative == 0.0 && t != 0.0 && scale != 0.0)) return false;
    const double tolerance = relative + t;
    return std::isfinite(tolerance) && tolerance >= violation;
}

// Bytes of one entry across the columns.
constexpr std::size_t entry_bytes = 3 * sizeof(double) + sizeof(detail::PackedSite) + sizeof(bool);

}  // namespace

double violation_ratio(double violation, double tolerance) noexcept {
    if (tolerance > 0.0) return violation / tolerance;
    return violation > 0.0 ? infinity : 0.0;
}

double violation_ratio(const Residual& residual) noexcept {
    return violation_ratio(residual.violation, residual.tolerance);
}

double required_tolerance(double violation, double scale) noexcept {
    if (!std::isfinite(violation) || !std::isfinite(scale) || violation < 0.0 || scale < 0.0) return infinity;
    if (violation == 0.0) return 0.0;
    // The test is monotone in t below any t whose product overflows: the smallest t that passes
    // is the one whose next smaller double fails. Near v / (1 + s), where t * s + t = v, that is
    // mostly a step or two away; otherwise (a product that underflows needs a larger t, say) up
    // until it passes, then a bisection over the ordered bit patterns of the positive doubles.
    double high = violation / (1.0 + scale);
    for (int step = 0; step < 4; ++step) {
        if (passes(high, violation, scale)) {
            const double below = std::nextafter(high, 0.0);
            if (!passes(below, violation, scale)) return high;
            high = below;
        } else {
            high = std::nextafter(high, infinity);
        }
    }
    for (int i = 0; i < 2200 && !passes(high, violation, scale); ++i) {
        high = high == 0.0 ? std::numeric_limits<double>::denorm_min() : high * 2.0;
        if (!std::isfinite(high)) return infinity;
    }
    if (!passes(high, violation, scale)) return infinity;
    std::uint64_t low_bits = 0;  // +0.0, which fails for a nonzero violation
    std::uint64_t high_bits = std::bit_cast<std::uint64_t>(high);
    while (high_bits - low_bits > 1) {
        const std::uint64_t middle = low_bits + (high_bits - low_bits) / 2;
        if (passes(std::bit_cast<double>(middle), violation, scale)) {
            high_bits = middle;
        } else {
            low_bits = middle;
        }
    }
    return std::bit_cast<double>(high_bits);
}

Residual ResidualView::record() const {
    return Residual{name(), violation(), scale(), tolerance(), satisfied()};
}

ResidualTable::ResidualTable(const ResidualTable& other) { *this = other; }

ResidualTable& ResidualTable::operator=(const ResidualTable& other) {
    if (this == &other) return *this;
    if (capacity_ < other.size_) {
        size_ = 0;
        allocate(other.size_, 0);
    }
    const std::size_t n = other.size_;
    if (n != 0) {
        std::memcpy(violation_, other.violation_, n * sizeof(double));
        std::memcpy(scale_, other.scale_, n * sizeof(double));
        std::memcpy(tolerance_, other.tolerance_, n * sizeof(double));
        std::memcpy(sites_, other.sites_, n * sizeof(detail::PackedSite));
        std::memcpy(satisfied_, other.satisfied_, n * sizeof(bool));
    }
    size_ = n;
    return *this;
}

ResidualTable::ResidualTable(ResidualTable&& other) noexcept { *this = std::move(other); }

ResidualTable& ResidualTable::operator=(ResidualTable&& other) noexcept {
    if (this == &other) return *this;
    storage_ = std::move(other.storage_);
    violation_ = std::exchange(other.violation_, nullptr);
    scale_ = std::exchange(other.scale_, nullptr);
    tolerance_ = std::exchange(other.tolerance_, nullptr);
    sites_ = std::exchange(other.sites_, nullptr);
    satisfied_ = std::exchange(other.satisfied_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
}

void ResidualTable::release() noexcept { *this = ResidualTable(); }

void ResidualTable::allocate(std::size_t capacity, std::size_t keep) {
    if (capacity > std::numeric_limits<std::size_t>::max() / entry_bytes) throw std::bad_alloc();
    // One block: the three number columns, the sites, then the flags (doubles first, so every
    // column is aligned).
    std::unique_ptr<std::byte[]> block(new std::byte[capacity * entry_bytes]);
    auto* violation = reinterpret_cast<double*>(block.get());
    double* scale = violation + capacity;
    double* tolerance = scale + capacity;
    auto* sites = reinterpret_cast<detail::PackedSite*>(tolerance + capacity);
    auto* satisfied = reinterpret_cast<bool*>(sites + capacity);
    if (keep != 0) {
        std::memcpy(violation, violation_, keep * sizeof(double));
        std::memcpy(scale, scale_, keep * sizeof(double));
        std::memcpy(tolerance, tolerance_, keep * sizeof(double));
        std::memcpy(sites, sites_, keep * sizeof(detail::PackedSite));
        std::memcpy(satisfied, satisfied_, keep * sizeof(bool));
    }
    storage_ = std::move(block);
    violation_ = violation;
    scale_ = scale;
    tolerance_ = tolerance;
    sites_ = sites;
    satisfied_ = satisfied;
    capacity_ = capacity;
}

std::vector<Residual> ResidualTable::to_records() const {
    std::vector<Residual> out;
    to_records(out);
    return out;
}

void ResidualTable::to_records(std::vector<Residual>& out) const {
    if (out.size() > size_) out.erase(out.begin() + static_cast<std::ptrdiff_t>(size_), out.end());
    if (out.capacity() < size_) out.reserve(size_);
    const detail::TableColumns columns{violation_, scale_, tolerance_, satisfied_, sites_, capacity_};
    detail::write_records(out, 0, columns, size_);
}

void ResidualTable::push_back(const ResidualSite& site, double violation, double scale, double tolerance,
                              bool satisfied) {
    if (size_ == capacity_) allocate(capacity_ < 8 ? 8 : capacity_ * 2, size_);
    violation_[size_] = violation;
    scale_[size_] = scale;
    tolerance_[size_] = tolerance;
    sites_[size_] = detail::pack(site);
    satisfied_[size_] = satisfied;
    ++size_;
}

std::optional<ResidualTable> ResidualTable::from_records(std::span<const Residual> records) {
    ResidualTable table;
    if (!records.empty()) table.allocate(records.size(), 0);
    for (const Residual& record : records) {
        const std::optional<ResidualSite> site = parse_residual_name(record.field);
        if (!site || site->index >> 56 != 0) return std::nullopt;  // no table holds such an index
        table.push_back(*site, record.violation, record.scale, record.tolerance, record.satisfied);
    }
    return table;
}

std::vector<std::size_t> ResidualTable::worst(std::size_t k) const {
    k = std::min(k, size_);
    // Worse: the larger ratio, or of equal ratios the one recorded first. A total order while
    // no ratio is NaN, so that any selection gives the same list.
    const auto worse = [&](std::size_t a, std::size_t b) {
        const double ra = ratio(a);
        const double rb = ratio(b);
        return ra != rb ? ra > rb : a < b;
    };
    // A few of many are kept in a heap of k as the table is scanned, rather than an index of
    // every residual (8 bytes each) being sorted.
    if (k <= size_ / 16) {
        std::vector<std::size_t> kept;
        kept.reserve(k);
        bool ordered = k != 0;
        for (std::size_t i = 0; i < size_ && ordered; ++i) {
            if (std::isnan(ratio(i))) {
                ordered = false;
            } else if (kept.size() < k) {
                kept.push_back(i);
                std::push_heap(kept.begin(), kept.end(), worse);  // the least bad on top
            } else if (worse(i, kept.front())) {
                std::pop_heap(kept.begin(), kept.end(), worse);
                kept.back() = i;
                std::push_heap(kept.begin(), kept.end(), worse);
            }
        }
        if (ordered) {
            std::sort_heap(kept.begin(), kept.end(), worse);
            return kept;
        }
        if (k == 0) return {};
    }
    std::vector<std::size_t> rows(size_);
    std::iota(rows.begin(), rows.end(), std::size_t{0});
    std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(k), rows.end(), worse);
    rows.resize(k);
    return rows;
}

GroupCounts ResidualTable::family_counts() const noexcept {
    GroupCounts counts{};
    for (std::size_t i = 0; i < size_; ++i) {
        GroupCount& count = counts[static_cast<std::size_t>(group_of(site(i)))];
        ++(satisfied_[i] ? count.satisfied : count.violated);
    }
    return counts;
}

std::uint64_t ResidualTable::violated_count() const noexcept {
    std::uint64_t violated = 0;
    for (std::size_t i = 0; i < size_; ++i) violated += satisfied_[i] ? 0U : 1U;
    return violated;
}

double ResidualTable::required_tolerance() const noexcept {
    double largest = 0.0;
    for (std::size_t i = 0; i < size_; ++i) {
        // A residual that the largest figure so far satisfies asks for no more (the test is
        // monotone); only the others are searched for their own.
        if (!passes(largest, violation_[i], scale_[i])) largest = std::max(largest, required_tolerance(i));
    }
    return largest;
}

namespace detail {

namespace {

[[gnu::always_inline]] inline void write_record(Residual& record, NameRun& names, const TableColumns& columns,
                                                std::size_t i) {
    const NameRun::Name name = names.prepare(columns.site[i]);
    const std::size_t length = name.size();
    if (record.field.size() != length) [[unlikely]] {
        record.field.resize(length);  // in place when the capacity suffices
    }
    // The numbers first: the name's bytes may alias anything.
    record.violation = columns.violation[i];
    record.scale = columns.scale[i];
    record.tolerance = columns.tolerance[i];
    record.satisfied = columns.satisfied[i];
    NameRun::write(name, record.field.data());
}

}  // namespace

void write_records(std::vector<Residual>& out, std::size_t first, const TableColumns& columns, std::size_t count) {
    NameRun names;
    write_records(out, first, columns, count, names);
}

void write_records(std::vector<Residual>& out, std::size_t first, const TableColumns& columns, std::size_t count,
                   NameRun& names) {
    // The entries the list holds are written over, then the rest appended.
    const std::size_t held = out.size() > first ? std::min(count, out.size() - first) : 0;
    Residual* records = out.data() + first;
    for (std::size_t i = 0; i < held; ++i) write_record(records[i], names, columns, i);
    for (std::size_t i = held; i < count; ++i) write_record(out.emplace_back(), names, columns, i);
}

TableColumns TableAccess::reserve(ResidualTable& table, std::size_t count) {
    if (count > table.capacity_) {
        table.allocate(count, table.size_);
    }
    return columns(table);
}

TableColumns TableAccess::columns(ResidualTable& table) noexcept {
    return TableColumns{table.violation_, table.scale_, table.tolerance_, table.satisfied_, table.sites_,
                        table.capacity_};
}

void TableAccess::set_size(ResidualTable& table, std::size_t size) noexcept { table.size_ = size; }

}  // namespace detail

}  // namespace zkt::verification
