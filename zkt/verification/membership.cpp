#include <zkt/verification/detail/membership.hpp>

#include <zkt/verification/detail/guarded_rows.hpp>
#include <zkt/verification/detail/vertex_hull_membership.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <typeinfo>
#include <utility>

namespace zkt::verification {
namespace {

void refute_empty(VerificationContext& context, const StageRef& stage, std::string_view message) {
    context.note_violation();
    context.add_diagnostic(DiagnosticCode::invalid_claim, stage.name, message);
}

// The bodies of check_rows and check_set_membership, kept here so that check_domain_membership,
// which every stage of every verification goes through, has them inlined (the compiler would
// not inline bodies this large on its own).
[[gnu::always_inline]] inline void rows_membership(VerificationContext& context, const MatrixRows& rows,
                                                   const numeric::VectorHandle& rhs, bool equalities,
                                                   std::span<const double> point, const StageRef& stage) {
    const std::uint64_t count = rows.rows;
    if (count == 0) {
        return;
    }
    const std::span<const double> r = rhs.values();
    const detail::PackedSite first = stage.site(equalities ? ResidualPart::equality : ResidualPart::inequality, 0);
    guarded_rows(
        context, count, std::array{RowProduct{&rows, point}}, [](std::uint64_t) { return std::pair{0.0, 0.0}; },
        [&](std::uint64_t i, double sum, double total) {
            sum -= r[i];
            if (!std::isfinite(sum)) {
                context.stop(StopReason::arithmetic, nonfinite_message);
            }
            // Inequality rows read M[i] x <= r[i]: being below the bound is no violation.
            const double violation = equalities ? std::fabs(sum) : excess_above_zero(sum);
            context.record(detail::PackedSite{first.stage, first.code + i * detail::site_index_step}, violation,
                           std::max(std::fabs(r[i]), total));
        });
}

[[gnu::always_inline]] inline void opened_set_membership(VerificationContext& context,
                                                         const sets::detail::Storage& storage,
                                                         std::span<const double> point, const StageRef& stage) {
    const sets::SetRepresentation& representation = storage.representation;
    switch (sets::kind(representation)) {
        case sets::RepresentationKind::h_polyhedron: {
            const auto& h = std::get<sets::HPolyhedronData>(representation);
            const PolyhedronRows::Entry& rows = context.polyhedron_rows().of(&h, h.H, h.A);
            rows_membership(context, rows.inequalities, h.h, false, point, stage);
            rows_membership(context, rows.equalities, h.b, true, point, stage);
            return;
        }
        case sets::RepresentationKind::vertex_hull: {
            const auto& hull = std::get<sets::VertexHullData>(representation);
            if (hull.V.rows() == 0) {
                // Rays alone do not make a hull nonempty.
                refute_empty(context, stage, empty_hull_message);
            } else if (context.runner() == nullptr) {
                context.mark_unsupported(stage.name, hull_needs_provider_message);
            } else {
                check_vertex_hull_membership(context, hull.V, hull.R, point, stage);
            }
            return;
        }
        case sets::RepresentationKind::empty_set:
            context.check_stop();
            refute_empty(context, stage, empty_domain_message);
            return;
        case sets::RepresentationKind::whole_space:
            return;
        case sets::RepresentationKind::single_point:
            check_point_membership(context, point, std::get<sets::SinglePointData>(representation).point.values(), stage);
            return;
    }
}

[[gnu::always_inline]] inline void set_membership(VerificationContext& context, const sets::SetHandle& set,
                                                  std::span<const double> point, const StageRef& stage) {
    const auto opened = sets::native_payload_view(set);
    if (opened.index() != 0) {
        context.add_diagnostic(std::get<Diagnostic>(opened));
        context.mark_unsupported(stage.name, unknown_representation_message);
        return;
    }
    opened_set_membership(context, *std::get<0>(opened), point, stage);
}

}  // namespace

void check_point_membership(VerificationContext& context, std::span<const double> point,
                            std::span<const double> reference, const StageRef& stage) {
    detail::PackedSite site = stage.site(ResidualPart::singleton, 0);
    const std::size_t count = std::min(point.size(), reference.size());  // equal once shapes are checked
    for (std::size_t i = 0; i < count; ++i, site.code += detail::site_index_step) {
        context.record_difference(site, point[i], reference[i]);
    }
}

void check_domain_membership(VerificationContext& context, const problem::Domain& domain,
                             std::span<const double> point, const StageRef& stage) {
    context.check_stop();
    switch (domain.index()) {
        case 0:  // empty
            refute_empty(context, stage, empty_domain_message);
            return;
        case 1:  // unconstrained
            return;
        case 2:  // point
            check_point_membership(context, point, std::get<problem::PointDomain>(domain).coordinates, stage);
            return;
        default:  // set
            set_membership(context, std::get<problem::SetDomain>(domain).handle, point, stage);
            return;
    }
}

void check_set_membership(VerificationContext& context, const sets::SetHandle& set, std::span<const double> point,
                          const StageRef& stage) {
    set_membership(context, set, point, stage);
}

void check_opened_set_membership(VerificationContext& context, const sets::detail::Storage& storage,
                                 std::span<const double> point, const StageRef& stage) {
    opened_set_membership(context, storage, point, stage);
}

void check_rows(VerificationContext& context, const numeric::MatrixHandle& rows, const numeric::VectorHandle& rhs,
                bool equalities, std::span<const double> point, const StageRef& stage) {
    rows_membership(context, matrix_rows(rows), rhs, equalities, point, stage);
}

std::uint64_t planned_membership_residuals(const problem::Domain& domain) noexcept {
    if (const auto* point = std::get_if<problem::PointDomain>(&domain)) {
        return point->coordinates.size();
    }
    const auto* set = std::get_if<problem::SetDomain>(&domain);
    if (set == nullptr) {
        return 0;
    }
    // A peek only (the membership check itself opens the handle properly). Native storage is
    // a final class, so an exact type test is enough and cheaper than a dynamic cast.
    const SetPayload* payload = set->handle.payload.get();
    if (payload == nullptr || typeid(*payload) != typeid(sets::detail::Storage)) {
        return 0;
    }
    const auto* storage = static_cast<const sets::detail::Storage*>(payload);
    if (const auto* h = std::get_if<sets::HPolyhedronData>(&storage->representation)) {
        return (h->H ? h->H.rows() : 0) + (h->A ? h->A.rows() : 0);
    }
    if (const auto* single = std::get_if<sets::SinglePointData>(&storage->representation)) {
        return single->point ? single->point.size() : 0;
    }
    return 0;
}

}  // namespace zkt::verification
