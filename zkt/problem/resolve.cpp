#include <zkt/numeric/detail/frozen_access.hpp>
#include <zkt/problem/detail/encoding.hpp>
#include <zkt/problem/detail/hash_stream.hpp>
#include <zkt/problem/detail/taken_over.hpp>
#include <zkt/problem/identity.hpp>
#include <zkt/problem/resolved.hpp>

#include <algorithm>
#include <string_view>
#include <utility>

namespace zkt::problem {

using numeric::detail::part;

namespace {

bool is_key_byte(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '/' || c == ':' || c == '-';
}

bool is_valid_key(std::string_view key) noexcept {
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
               return is_key_byte(static_cast<unsigned char>(c));
           });
}

// Keys compare as bytes taken as unsigned values: std::char_traits<char> compares that way.
bool key_less(const ContentBinding& a, const ContentBinding& b) noexcept { return a.key < b.key; }

// Steps 1 to 4: the request and the declaration's top-level members.
Result<std::monostate> check_top_level(const ProblemDeclaration& declaration, const PublicationRequest& request) {
    const auto structure = static_cast<std::int32_t>(request.uncertainty_structure);
    if (structure >= 2 && structure <= 5) {
        return unsupported("problem.uncertainty.structure",
                           "this declaration cannot be represented by independent stage factors");
    }
    if (structure != static_cast<std::int32_t>(UncertaintyStructure::stage_product)) {
        return invalid_argument("problem.uncertainty.structure",
                                "explicit stage-product and uncoupled initial/external intake is required");
    }
    if (!declaration.model) return invalid_argument("problem.model", "model is required");
    if (declaration.information != InformationPattern::observation_independent &&
        declaration.information != InformationPattern::observation_dependent) {
        return invalid_argument("problem.information", "unknown information pattern");
    }
    switch (declaration.model->time_domain) {
        case zkt::model::TimeDomain::discrete:
            return std::monostate{};
        case zkt::model::TimeDomain::continuous:
            return unsupported("model.time_domain", "continuous-time publication is not implemented");
    }
    return invalid_argument("model.time_domain", "unknown time domain");
}

// Steps 5 and 6: the bindings, copied, checked and sorted by key.
Result<std::vector<ContentBinding>> sorted_bindings(std::span<const ContentBinding> supplied) {
    std::vector<ContentBinding> bindings(supplied.begin(), supplied.end());
    for (const ContentBinding& binding : bindings) {
        if (!is_valid_key(binding.key)) {
            return invalid_argument(
                "problem.content.key",
                "binding keys must use nonempty ASCII letters, digits, dot, underscore, slash, colon or hyphen");
        }
        // Resolution reads each binding's byte count and digest; a binding without content has neither.
        if (!binding.content) return invalid_argument("problem.content", "binding content is required");
    }
    std::sort(bindings.begin(), bindings.end(), key_less);
    const auto duplicate = std::adjacent_find(bindings.begin(), bindings.end(),
                                              [](const ContentBinding& a, const ContentBinding& b) {
                                                  return a.key == b.key;
                                              });
    if (duplicate != bindings.end()) {
        return invalid_argument("problem.content.key", "duplicate binding keys are ambiguous");
    }
    return bindings;
}

bool has_key(const std::vector<ContentBinding>& sorted, const std::string& key) {
    const auto found = std::lower_bound(sorted.begin(), sorted.end(), key,
                                        [](const ContentBinding& binding, const std::string& wanted) {
                                            return binding.key < wanted;
                                        });
    return found != sorted.end() && found->key == key;
}

template <class T>
bool failed(const Result<T>& result) noexcept {
    return result.index() != 0;
}

// Steps 7 and 16 in one pass: the private copy, with a model record of its own, and the
// digest of its canonical encoding (which the copy shares with the author's declaration).
// Both copies are frozen with the record of their lists found finite on the way. The copy's
// `identity` is the identity text, or empty when the encoding stopped.
struct PrivateCopy {
    numeric::Frozen<ProblemDeclaration> declaration;
    numeric::Frozen<SystemModel> model;  // the record declaration->model points to
    Result<Sha256Digest> digest;
};

PrivateCopy copy_and_digest(const ProblemDeclaration& declaration, const std::vector<ContentBinding>& content) {
    HashStream stream;
    ProblemDeclaration copy;
    SystemModel model;
    auto tested = std::make_shared<numeric::detail::FiniteRuns>();
    if (!detail::encode_and_copy(stream, declaration, content, copy, model, *tested)) {
        // A stopped encoding leaves the copy unfinished; the stop is reported at step 16.
        copy = declaration;
        model = *declaration.model;
        tested = nullptr;  // it names lists of the unfinished copy
    }
    Result<Sha256Digest> digest = stream.finish();
    if (tested) tested->seal();
    auto frozen_model = numeric::detail::adopt(std::move(model), tested);
    copy.model = frozen_model.shared();
    if (!failed(digest)) copy.identity = identity_text(std::get<0>(digest));
    return PrivateCopy{numeric::detail::adopt(std::move(copy), std::move(tested)),
                       std::move(frozen_model), std::move(digest)};
}

// The per-stage domains of continuous or mixed controls (none for finite ones).
std::span<const Domain> continuous_stages(const ControlsDeclaration& controls) noexcept {
    if (const auto* continuous = std::get_if<ContinuousControls>(&controls)) return continuous->stages;
    if (const auto* mixed = std::get_if<MixedControls>(&controls)) return mixed->stages;
    return {};
}

// The bytes the verifier's preparation may hold: a sixteenth of the problem's numbers (its
// dynamics and temporal rows), or 1 MiB where that is more, which a problem small enough for it
// to matter spends on copies that keep its verifications fast.
std::uint64_t preparation_budget(const zkt::model::ModelHandle& model, const ProblemDeclaration& declaration) noexcept {
    std::uint64_t numbers = detail::dynamics_bytes(model);
    if (declaration.temporal) {
        const auto& matrix = declaration.temporal->matrix;
        numbers += 8 * (matrix.offsets.size() + matrix.indices.size() + matrix.values.size()) +
                   sizeof(Interval) * declaration.temporal->bounds.size();
    }
    return std::max<std::uint64_t>(numbers / 16, std::uint64_t{1} << 20);
}

// The private declaration taken over: the declaration's own lists, moved (their buffers stay
// where they are, so runs noted finite while they were hashed stay noted) and its own model,
// with the identity text. `holder` is the only way to change it, and is used only to give it
// back after a refusal, once nothing else shares it.
struct TakenOver {
    std::shared_ptr<ProblemDeclaration> holder;
    PrivateCopy made;
};

// Leaves `declaration` untouched if it throws (std::bad_alloc).
TakenOver take_over_and_digest(ProblemDeclaration& declaration, const std::vector<ContentBinding>& content) {
    HashStream stream;
    auto tested = std::make_shared<numeric::detail::FiniteRuns>();
    if (!detail::encode_in_place(stream, declaration, content, *tested)) {
        tested = nullptr;  // the stop is reported at step 16
    }
    Result<Sha256Digest> digest = stream.finish();
    if (tested) tested->seal();
    std::string identity = failed(digest) ? std::string() : identity_text(std::get<0>(digest));
    numeric::Frozen<SystemModel> frozen_model = numeric::detail::share(declaration.model, tested);
    // From here on nothing throws once the holder is made.
    auto holder = std::make_shared<ProblemDeclaration>(std::move(declaration));
    holder->identity = std::move(identity);
    numeric::Frozen<ProblemDeclaration> frozen = numeric::detail::share<ProblemDeclaration>(holder, std::move(tested));
    return TakenOver{std::move(holder), PrivateCopy{std::move(frozen), std::move(frozen_model), std::move(digest)}};
}

// Gives the declaration taken over back as it was. Every validated piece has gone by then, so
// the holder is the declaration's only owner again, and its lists move back.
void give_back(TakenOver& taken, ProblemDeclaration& declaration, std::string& authored) {
    { const PrivateCopy released = std::move(taken.made); }
    if (taken.holder.use_count() == 1) {
        declaration = std::move(*taken.holder);
    } else {
        declaration = *taken.holder;  // never so; a copy is the safe way back
    }
    declaration.identity = std::move(authored);
}

// Steps 8 to 17 on the private declaration; `authored` is the author's identity text.
ArithmeticResult<ResolvedProblem> resolve_private(const PrivateCopy& made, const std::string& authored,
                                                  std::vector<ContentBinding>& content,
                                                  const PublicationRequest& request, detail::ResolvedKey key) {
    const numeric::Frozen<ProblemDeclaration>& copy = made.declaration;

    // 8-12
    auto model = zkt::model::resolve_model(made.model, part(copy, copy->state_times));
    if (failed(model)) return std::get<1>(std::move(model));
    const zkt::model::ModelHandle& resolved_model = std::get<0>(model);

    auto controls = resolve_controls(part(copy, copy->controls), resolved_model);
    if (failed(controls)) return std::get<1>(std::move(controls));
    auto initial = resolve_initial(part(copy, copy->initial), resolved_model);
    if (failed(initial)) return std::get<1>(std::move(initial));
    auto external = resolve_external(part(copy, copy->external), resolved_model);
    if (failed(external)) return std::get<1>(std::move(external));
    auto constraints = resolve_constraints(part(copy, copy->states), part(copy, copy->temporal), resolved_model);
    if (failed(constraints)) return std::get<1>(std::move(constraints));

    // 13: a diagnostic or an arithmetic failure of the objective passes through unchanged.
    auto objective = optimization::make_objective(part(copy, copy->objective), request.objective_policy);
    if (objective.index() == 1) return std::get<1>(std::move(objective));
    if (objective.index() == 2) return std::get<2>(std::move(objective));
    // 14
    if (optimization::dimension(std::get<0>(objective)) != resolved_model.dimensions().n) {
        return invalid_argument("problem.objective.dimension", "terminal objective dimension must match state dimension");
    }
    // Stage costs, under the policy the objective has just accepted.
    auto stage_costs = resolve_stage_costs(part(copy, copy->stage_costs), resolved_model, request.objective_policy);
    if (stage_costs.index() == 1) return std::get<1>(std::move(stage_costs));
    if (stage_costs.index() == 2) return std::get<2>(std::move(stage_costs));
    // 15
    if (copy->external) {
        if (const auto* adversarial = std::get_if<AdversarialExternal>(&*copy->external);
            adversarial && !has_key(content, adversarial->semantics_reference)) {
            return unsupported("problem.external.semantics_reference",
                               "adversarial semantics require a binding to resolved content bytes");
        }
    }
    // 16: the digest was computed with the copy; its identity text is already in place.
    if (failed(made.digest)) {
        return invalid_argument("problem.identity.length", std::get<1>(made.digest).message);
    }
    // 17
    detail::StageDomainRuns runs{detail::stage_runs(copy->states), detail::stage_runs(continuous_stages(copy->controls))};
    detail::PreparedRows prepared = detail::prepare_rows(resolved_model, runs, preparation_budget(resolved_model, *copy));
    return std::make_shared<const detail::ResolvedStorage>(
        detail::ResolvedFields{copy, *copy, authored, std::move(std::get<0>(model)),
                               std::move(std::get<0>(controls)), std::move(std::get<0>(initial)),
                               std::move(std::get<0>(external)), std::move(std::get<0>(constraints)),
                               std::move(std::get<0>(objective)), std::move(content), std::move(runs),
                               std::move(std::get<0>(stage_costs)), std::move(prepared)},
        key);
}

}  // namespace

ArithmeticResult<ResolvedProblem> resolve_problem(const ProblemDeclaration& declaration,
                                                  const PublicationRequest& request) {
    // 1-4
    if (auto checked = check_top_level(declaration, request); failed(checked)) return std::get<1>(std::move(checked));
    // 5-6
    auto bindings = sorted_bindings(request.content);
    if (failed(bindings)) return std::get<1>(std::move(bindings));

    // 7 (and 16): a private copy, with a model record of its own. It is frozen before the
    // intake steps, so that the validated pieces keep its numbers instead of copying them.
    const PrivateCopy made = copy_and_digest(declaration, std::get<0>(bindings));
    return resolve_private(made, declaration.identity, std::get<0>(bindings), request, detail::ResolvedKey{});
}

namespace detail {

ArithmeticResult<ResolvedProblem> resolve_taking_over(ProblemDeclaration& declaration,
                                                      const PublicationRequest& request) {
    // 1-4
    if (auto checked = check_top_level(declaration, request); failed(checked)) return std::get<1>(std::move(checked));
    // 5-6
    auto bindings = sorted_bindings(request.content);
    if (failed(bindings)) return std::get<1>(std::move(bindings));

    // 7 (and 16): the declaration taken over rather than copied, hashed where it lies.
    std::string authored = declaration.identity;
    TakenOver taken = take_over_and_digest(declaration, std::get<0>(bindings));
    ArithmeticResult<ResolvedProblem> resolved = Diagnostic{};
    try {
        resolved = resolve_private(taken.made, authored, std::get<0>(bindings), request, ResolvedKey{});
    } catch (...) {
        give_back(taken, declaration, authored);
        throw;
    }
    if (resolved.index() != 0) give_back(taken, declaration, authored);
    return resolved;
}

}  // namespace detail

}  // namespace zkt::problem
