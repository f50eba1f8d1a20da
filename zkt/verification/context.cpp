#include <zkt/verification/detail/context.hpp>

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>

namespace zkt::verification {

std::string element_name(std::string_view base, std::uint64_t index) {
    return indexed_path(base, index);
}

void VerificationContext::stop(StopReason code, std::string_view message) {
    *parts_.stop_reason = code;
    add_diagnostic(DiagnosticCode::unsupported, stop_field, message);
    throw Stopped{};
}

void VerificationContext::check_residual_guards(double violation, double scale) {
    const double s = require_finite(scale);
    require_finite(product(options_.relative_tolerance, s) + options_.absolute_tolerance);
    require_finite(violation);
}

void VerificationContext::make_room() {
    if (residual_count() >= max_residuals_) {
        stop(StopReason::limit, residual_limit_message);
    }
    sink_->make_room(cursor_);
    find_writable();
}

bool VerificationContext::make_room_for(std::size_t count) {
    if (residual_count() + count > max_residuals_) {
        return false;
    }
    if (cursor_.hand_on_at != 0 && cursor_.count != 0) {
        // The group would go past where the sink hands entries on: those held go first.
        sink_->make_room(cursor_);
        find_writable();
    }
    while (cursor_.count + count > writable_) {
        const std::size_t before = cursor_.columns.capacity - cursor_.count;
        sink_->make_room(cursor_);
        find_writable();
        if (cursor_.columns.capacity - cursor_.count <= before) {
            return cursor_.count + count <= writable_;  // the columns cannot grow further
        }
    }
    return true;
}

void VerificationContext::add_diagnostic(DiagnosticCode code, std::string_view field, std::string_view message) {
    DiagnosticList& list = *parts_.diagnostics;
    if (diagnostic_count_ >= list.size() && parts_.spare_diagnostics != nullptr && !parts_.spare_diagnostics->empty()) {
        // An entry an earlier verification held, with the storage of its texts.
        list.push_back(std::move(parts_.spare_diagnostics->back()));
        parts_.spare_diagnostics->pop_back();
    }
    Diagnostic& added = diagnostic_count_ < list.size() ? list[diagnostic_count_] : list.emplace_back();
    added.code = code;
    copy_text(added.field, field);
    copy_text(added.message, message);
    ++diagnostic_count_;
}

void VerificationContext::mark_unsupported(std::string_view field, std::string_view message) {
    unsupported_seen_ = true;
    add_diagnostic(DiagnosticCode::unsupported, field, message);
}

void VerificationContext::accumulate_sparse_row(double& sum, double& total, const numeric::detail::CsrData& csr,
                                                std::uint64_t row, std::span<const double> x) {
    const std::uint64_t count = std::min<std::uint64_t>(x.size(), csr.cols);
    std::uint64_t k = csr.offsets[row];
    const std::uint64_t end = csr.offsets[row + 1];
    for (std::uint64_t j = 0; j < count; ++j) {
        double coefficient = 0.0;
        if (k < end && csr.indices[k] == j) {
            coefficient = csr.values[k];
            ++k;
        }
        accumulate_term(sum, total, coefficient, x[j]);
    }
}

namespace {

// Residuals reserved up front for any plan (a 1 GiB list of records, 656 MiB of table); past it
// a result grows as it goes. Reserved pages cost nothing until a residual is written to them, so
// the cap only keeps an absurd plan (huge declared counts, a verification that stops early) from
// being refused outright.
constexpr std::size_t reservation_cap = std::size_t{1} << 24;
// A table planned past the cap is reserved up to this (1.3 GiB) where that block can be had: a
// bound still far below what a fuzzing allocator grants in one block, as the plan may be absurd.
constexpr std::size_t large_table_reservation = std::size_t{1} << 25;

}  // namespace

ResidualCursor TableSink::start() noexcept {
    table_.clear();
    return ResidualCursor{detail::TableAccess::columns(table_), 0, 0};
}

void TableSink::make_room(ResidualCursor& cursor) {
    detail::TableAccess::set_size(table_, cursor.count);
    const std::size_t capacity = cursor.columns.capacity;
    cursor.columns = detail::TableAccess::reserve(table_, capacity < 64 ? 64 : capacity * 2);
}

void TableSink::reserve(ResidualCursor& cursor, std::size_t total) {
    detail::TableAccess::set_size(table_, cursor.count);
    if (total > reservation_cap) {
        // Grown from the cap, the table would hold both blocks while copying the first.
        try {
            cursor.columns = detail::TableAccess::reserve(table_, std::min(total, large_table_reservation));
            return;
        } catch (const std::bad_alloc&) {
            // A plan too large to reserve is not refused: the table grows as it goes.
        }
    }
    cursor.columns = detail::TableAccess::reserve(table_, std::min(total, reservation_cap));
}

void TableSink::finish(ResidualCursor& cursor) { detail::TableAccess::set_size(table_, cursor.count); }

ResidualCursor RecordSink::start() noexcept {
    return ResidualCursor{detail::TableColumns{violation_, scale_, tolerance_, satisfied_, site_, chunk}, 0, 0,
                          hand_on_at};
}

void RecordSink::hand_on(ResidualCursor& cursor) {
    detail::write_records(records_, cursor.kept, cursor.columns, cursor.count, names_);
    cursor.kept += cursor.count;
    cursor.count = 0;
}

void RecordSink::make_room(ResidualCursor& cursor) { hand_on(cursor); }

void RecordSink::reserve(ResidualCursor&, std::size_t total) {
    // A fresh list is allocated once; a reused one keeps the storage it has and grows as needed.
    if (records_.capacity() == 0) {
        records_.reserve(std::min(total, reservation_cap));
    }
}

void RecordSink::finish(ResidualCursor& cursor) {
    hand_on(cursor);
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(cursor.kept), records_.end());
}

}  // namespace zkt::verification
