#include <zkt/lp/output_selection.hpp>

namespace zkt::lp {

namespace {

DiagnosticList refuse(const char* field, const char* message) {
    return DiagnosticList{DiagnosticCode::unsupported, field, message};
}

// An optional code the request leaves absent accepts any selection.
bool satisfies(const std::optional<std::int32_t>& selected, const std::optional<std::int32_t>& requested) noexcept {
    return !requested || selected == requested;
}

}  // namespace

DiagnosticList check_output_selection(const OutputDescriptor& selected, const OutputRequest& request,
                                      bool has_basis_factory) {
    // What no provider here can deliver, whatever it selects.
    if (request.scalar != 0) return refuse("scalar", "only binary64 buffers are supported");
    if (request.output.assurance == Assurance::validated) {
        return refuse("output.assurance", "revision 1.1 has no validated evidence interface");
    }
    if (request.basis_diagnostics && !has_basis_factory) {
        return refuse("basis", "selected method has no basis diagnostics factory");
    }

    // The selection must match the requested output exactly.
    const OutputDescriptor& wanted = request.output;
    if (selected.representation != wanted.representation) {
        return refuse("output.representation", "selected output representation is incompatible");
    }
    if (selected.assurance != wanted.assurance) {
        return refuse("output.assurance", "selected output assurance is incompatible");
    }
    if (!satisfies(selected.relation, wanted.relation)) {
        return refuse("output.relation", "selected output relation is incompatible");
    }
    if (!satisfies(selected.family, wanted.family)) {
        return refuse("output.family", "selected output family scope is incompatible");
    }
    if (!satisfies(selected.completeness, wanted.completeness)) {
        return refuse("output.completeness", "selected output completeness is not established at the requested level");
    }
    return {};
}

DiagnosticList capability_refusal(DiagnosticList refused) {
    if (!refused.empty()) return refused;
    return refuse("capability", "capability callback rejected without diagnostics");
}

}  // namespace zkt::lp
