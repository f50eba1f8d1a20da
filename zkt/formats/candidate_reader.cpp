// Reading "zkt.candidate/1" documents, and the verification options they carry.

#include <zkt/formats/arrays.hpp>
#include <zkt/formats/candidate_file.hpp>
#include <zkt/formats/detail/content.hpp>
#include <zkt/formats/detail/enum_names.hpp>
#include <zkt/formats/detail/shared_reads.hpp>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zkt::formats {
namespace {

using detail::bits;
using detail::JsonReader;
using detail::named;
namespace json = detail::json;

enum class SubjectKey { subject, support };
constexpr auto subject_keys = named<SubjectKey>("subject", "support");

enum class BoundKey { value, subject, support };
constexpr auto bound_keys = named<BoundKey>("value", "subject", "support");

enum class BackendKey { value, problem, program, support, annotations };
constexpr auto backend_keys = named<BackendKey>("value", "problem", "program", "support", "annotations");

enum class OutcomeKey { subject, outcome, support, annotations };
constexpr auto outcome_keys = named<OutcomeKey>("subject", "outcome", "support", "annotations");

enum class FamilyKey { problem, coordinates, label, revision, feasibility, optimality, completeness };
constexpr auto family_keys =
    named<FamilyKey>("problem", "coordinates", "label", "revision", "feasibility", "optimality", "completeness");

enum class SizeKey { n, m, p, horizon };
constexpr auto size_keys = named<SizeKey>("n", "m", "p", "horizon");

enum class ToleranceKey { absolute, relative };
constexpr auto tolerance_keys = named<ToleranceKey>("absolute", "relative");

// States or controls in an array file: {"npy": PATH} or {"csv": PATH}.
enum class ArrayKey { npy, csv };
constexpr auto array_keys = named<ArrayKey>("npy", "csv");

enum class Side { lower, upper };
constexpr auto sides = named<Side>("lower", "upper");

enum class CandidateKey {
    format, problem, states, controls, original_objective, assurance, max_residuals, max_membership_queries,
    outcome, family, bounds, backend_bounds, tolerances, deadline_ms
};
constexpr auto candidate_keys =
    named<CandidateKey>("format", "problem", "states", "controls", "original_objective", "assurance", "max_residuals",
                        "max_membership_queries", "outcome", "family", "bounds", "backend_bounds", "tolerances",
                        "deadline_ms");

// Where a trajectory's rows go when there are `count` of them, each of `length` numbers.
struct FlatTarget {
    std::uint64_t count = 0;
    std::uint64_t length = 0;
    std::vector<double>* values = nullptr;
    bool taken = false;  // the rows are in `values`, none in the witness

    bool fits(std::uint64_t rows, std::uint64_t columns) const noexcept {
        return values != nullptr && rows == count && columns == length;
    }
};

// The first `rows` rows of `target` as nested vectors, `target` given back empty.
void unflatten(FlatTarget& target, std::size_t rows, std::vector<std::vector<double>>& out) {
    out.resize(std::max(out.size(), rows));
    const auto length = static_cast<std::ptrdiff_t>(target.length);
    for (std::size_t k = 0; k < rows; ++k) {
        const auto first = target.values->begin() + static_cast<std::ptrdiff_t>(k) * length;
        out[k].assign(first, first + length);
    }
    std::vector<double>().swap(*target.values);
    target.taken = false;
}

class CandidateReader {
public:
    CandidateReader(JsonReader& reader, std::filesystem::path base, FlatTrajectory* flat = nullptr)
        : r_(reader), base_(std::move(base)), flat_(flat) {}

    void read(json::value& root, CandidateFile& file);

private:
    void trajectory(json::value& value, std::vector<std::vector<double>>& out, FlatTarget& target);
    void vectors(json::value& value, std::vector<std::vector<double>>& out, FlatTarget& target);
    void array_file(json::value& value, ArrayFormat format, std::vector<std::vector<double>>& out,
                    FlatTarget& target);
    void settle_flat(verification::TrajectoryWitness& witness);
    verification::SubjectClaim subject_claim(json::value& value);
    verification::ObjectiveBoundClaim bound_claim(json::value& value);
    verification::BackendBound backend_bound(json::value& value);
    verification::OutcomeClaim outcome(json::value& value);
    verification::ClaimFamily family(json::value& value);
    void tolerances(json::value& value, CandidateFile& out);

    JsonReader& r_;
    std::filesystem::path base_;  // the candidate file's folder; empty for a document without one
    FlatTrajectory* flat_;        // where rows of the expected shapes go; none to read all nested
    FlatTarget states_;
    FlatTarget controls_;
    std::vector<double> row_;  // one row read before it is known where it goes
};

void CandidateReader::trajectory(json::value& value, std::vector<std::vector<double>>& out, FlatTarget& target) {
    if (r_.type(value) != json::json_type::object) {
        vectors(value, out, target);
        return;
    }
    r_.alternative(value, array_keys, [&](ArrayKey key, json::value& path) {
        array_file(path, key == ArrayKey::npy ? ArrayFormat::npy : ArrayFormat::csv, out, target);
    });
}

// The array file is read here, as the document is; a fault in it names that file and the
// member that refers to it.
void CandidateReader::array_file(json::value& value, ArrayFormat format, std::vector<std::vector<double>>& out,
                                 FlatTarget& target) {
    const char* at = r_.where(value);
    const std::string path = r_.text(value);
    auto bytes = detail::read_content_file(base_, path, r_.limits().max_content_bytes, detail::Confinement::kernel,
                                           detail::array_path_role);
    if (bytes.index() != 0) {
        FormatError error = std::get<1>(std::move(bytes));
        if (error.kind == ErrorKind::shape) {
            r_.shape_error(std::move(error.message), at);
        }
        error.pointer = r_.pointer();
        throw detail::ReadFailure{std::move(error)};
    }
    const std::vector<std::uint8_t>& content = std::get<0>(bytes);
    auto array = read_array(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()), format);
    if (array.index() != 0) {
        FormatError error = std::get<1>(std::move(array));
        error.file = (base_ / path).string();
        error.pointer = r_.pointer();
        throw detail::ReadFailure{std::move(error)};
    }
    Array& read = std::get<0>(array);
    if (target.fits(read.rows, read.columns)) {
        *target.values = std::move(read.values);
        target.taken = true;
        out.clear();
        return;
    }
    out = rows_of(read);
}

void CandidateReader::vectors(json::value& value, std::vector<std::vector<double>>& out, FlatTarget& target) {
    // Read now, not deferred: a candidate has a vector for every stage, and deferring each would
    // hold a record of its own until the whole document is read. Rows cut out of a large
    // document are parsed as one array of rows, then split.
    const JsonReader::Immediate immediate(r_);
    numeric::DenseMatrixDeclaration rows;
    if (r_.defer_rows(value, rows)) {
        if (target.fits(rows.rows, rows.cols)) {
            *target.values = std::move(rows.values);
            target.taken = true;
            out.clear();
            return;
        }
        out.resize(static_cast<std::size_t>(rows.rows));
        const auto width = static_cast<std::ptrdiff_t>(rows.cols);
        for (std::size_t i = 0; i < out.size(); ++i) {
            const auto first = rows.values.begin() + static_cast<std::ptrdiff_t>(i) * width;
            out[i].assign(first, first + width);
        }
        return;
    }
    // Rows `out` holds from an earlier read are filled again, keeping their storage. As many
    // rows as the target wants go flat while each has its length, and nested from the first
    // that has another.
    bool flat = false;
    r_.elements(
        value,
        [&](std::uint64_t n) {
            flat = target.values != nullptr && n == target.count;
            if (!flat) {
                out.resize(static_cast<std::size_t>(n));
                return;
            }
            out.clear();
            target.values->clear();
            // One number a row at first: a count the file has, where a length may be absurd.
            if (target.length != 0) target.values->reserve(static_cast<std::size_t>(n));
            target.taken = true;
        },
        [&](json::value& element, std::uint64_t i) {
            const auto k = static_cast<std::size_t>(i);
            if (!flat) {
                r_.numbers(element, out[k]);
                return;
            }
            r_.numbers(element, row_);
            if (row_.size() == target.length) {
                target.values->insert(target.values->end(), row_.begin(), row_.end());
                return;
            }
            unflatten(target, k, out);
            out.resize(static_cast<std::size_t>(target.count));
            out[k] = row_;
            flat = false;
        });
}

// Both trajectories flat, or both nested.
void CandidateReader::settle_flat(verification::TrajectoryWitness& witness) {
    if (flat_ == nullptr) return;
    flat_->flat = states_.taken && controls_.taken;
    if (flat_->flat) return;
    if (states_.taken) unflatten(states_, static_cast<std::size_t>(states_.count), witness.states);
    if (controls_.taken) unflatten(controls_, static_cast<std::size_t>(controls_.count), witness.controls);
}

verification::SubjectClaim CandidateReader::subject_claim(json::value& value) {
    verification::SubjectClaim out;
    const char* at = r_.where(value);
    const auto seen = r_.members(value, subject_keys, [&](SubjectKey key, json::value& member) {
        if (key == SubjectKey::subject) {
            out.subject = r_.text(member);
        } else {
            out.support = detail::read_support(r_, member);
        }
    });
    r_.require(seen, subject_keys, bits(SubjectKey::subject), at);
    return out;
}

verification::ObjectiveBoundClaim CandidateReader::bound_claim(json::value& value) {
    verification::ObjectiveBoundClaim out;
    const char* at = r_.where(value);
    const auto seen = r_.members(value, bound_keys, [&](BoundKey key, json::value& member) {
        switch (key) {
        case BoundKey::value:
            out.value = r_.number(member);
            break;
        case BoundKey::subject:
            out.subject = r_.text(member);
            break;
        case BoundKey::support:
            out.support = detail::read_support(r_, member);
            break;
        }
    });
    r_.require(seen, bound_keys, bits(BoundKey::value, BoundKey::subject), at);
    return out;
}

verification::BackendBound CandidateReader::backend_bound(json::value& value) {
    verification::BackendBound out;
    const char* at = r_.where(value);
    const auto seen = r_.members(value, backend_keys, [&](BackendKey key, json::value& member) {
        switch (key) {
        case BackendKey::value:
            out.value = r_.number(member);
            break;
        case BackendKey::problem:
            out.problem = r_.text(member);
            break;
        case BackendKey::program:
            out.program = r_.text(member);
            break;
        case BackendKey::support:
            out.support = detail::read_support(r_, member);
            break;
        case BackendKey::annotations:
            r_.texts(member, out.annotations);
            break;
        }
    });
    r_.require(seen, backend_keys, bits(BackendKey::value, BackendKey::problem, BackendKey::program), at);
    return out;
}

verification::OutcomeClaim CandidateReader::outcome(json::value& value) {
    verification::OutcomeClaim out;
    const char* at = r_.where(value);
    const auto seen = r_.members(value, outcome_keys, [&](OutcomeKey key, json::value& member) {
        switch (key) {
        case OutcomeKey::subject:
            out.subject = r_.text(member);
            break;
        case OutcomeKey::outcome:
            out.outcome = r_.int32(member);
            break;
        case OutcomeKey::support:
            out.support = detail::read_support(r_, member);
            break;
        case OutcomeKey::annotations:
            r_.texts(member, out.annotations);
            break;
        }
    });
    r_.require(seen, outcome_keys, bits(OutcomeKey::subject, OutcomeKey::outcome), at);
    return out;
}

verification::ClaimFamily CandidateReader::family(json::value& value) {
    verification::ClaimFamily out;
    const char* at = r_.where(value);
    const auto seen = r_.members(value, family_keys, [&](FamilyKey key, json::value& member) {
        switch (key) {
        case FamilyKey::problem:
            out.problem = r_.text(member);
            break;
        case FamilyKey::coordinates: {
            const char* sizes_at = r_.where(member);
            const auto given = r_.members(member, size_keys, [&](SizeKey size, json::value& number) {
                const std::uint64_t read = r_.unsigned_integer(number);
                switch (size) {
                case SizeKey::n:
                    out.coordinates.n = read;
                    break;
                case SizeKey::m:
                    out.coordinates.m = read;
                    break;
                case SizeKey::p:
                    out.coordinates.p = read;
                    break;
                case SizeKey::horizon:
                    out.coordinates.horizon = read;
                    break;
                }
            });
            r_.require(given, size_keys, bits(SizeKey::n, SizeKey::m, SizeKey::p, SizeKey::horizon), sizes_at);
            break;
        }
        case FamilyKey::label:
            out.label = r_.text(member);
            break;
        case FamilyKey::revision:
            out.revision = r_.unsigned_integer(member);
            break;
        case FamilyKey::feasibility:
            out.feasibility = subject_claim(member);
            break;
        case FamilyKey::optimality:
            out.optimality = subject_claim(member);
            break;
        case FamilyKey::completeness:
            out.completeness = subject_claim(member);
            break;
        }
    });
    r_.require(seen, family_keys,
               bits(FamilyKey::problem, FamilyKey::coordinates, FamilyKey::feasibility, FamilyKey::optimality,
                    FamilyKey::completeness),
               at);
    return out;
}

void CandidateReader::tolerances(json::value& value, CandidateFile& out) {
    r_.members(value, tolerance_keys, [&](ToleranceKey key, json::value& member) {
        (key == ToleranceKey::absolute ? out.absolute_tolerance : out.relative_tolerance) = r_.number(member);
    });
}

void CandidateReader::read(json::value& root, CandidateFile& file) {
    verification::TrajectoryWitness& witness = file.witness;
    if (flat_ != nullptr) {
        flat_->states.clear();
        flat_->controls.clear();
        flat_->flat = false;
        states_ = FlatTarget{flat_->horizon + 1, flat_->n, &flat_->states};
        controls_ = FlatTarget{flat_->horizon, flat_->m, &flat_->controls};
    }
    const char* at = r_.where(root);
    const auto seen = r_.members(root, candidate_keys, [&](CandidateKey key, json::value& member) {
        switch (key) {
        case CandidateKey::format:
            detail::check_format(r_, member, candidate_format);
            break;
        case CandidateKey::problem:
            witness.problem = r_.text(member);
            break;
        case CandidateKey::states:
            trajectory(member, witness.states, states_);
            break;
        case CandidateKey::controls:
            trajectory(member, witness.controls, controls_);
            break;
        case CandidateKey::original_objective:
            witness.original_objective = r_.number(member);
            break;
        case CandidateKey::assurance:
            witness.assurance = static_cast<Assurance>(r_.enumeration(member, detail::assurance_names, "an assurance"));
            break;
        case CandidateKey::max_residuals:
            witness.max_residuals = r_.unsigned_integer(member);
            break;
        case CandidateKey::max_membership_queries:
            witness.max_membership_queries = r_.unsigned_integer(member);
            break;
        case CandidateKey::outcome:
            witness.outcome = outcome(member);
            break;
        case CandidateKey::family:
            witness.family = family(member);
            break;
        case CandidateKey::bounds:
            r_.members(member, sides, [&](Side side, json::value& claim) {
                (side == Side::lower ? witness.bounds.lower : witness.bounds.upper) = bound_claim(claim);
            });
            break;
        case CandidateKey::backend_bounds:
            r_.elements(
                member, [&](std::uint64_t n) { witness.backend_bounds.reserve(static_cast<std::size_t>(n)); },
                [&](json::value& element, std::uint64_t) {
                verification::BackendBoundPair& pair = witness.backend_bounds.emplace_back();
                r_.members(element, sides, [&](Side side, json::value& bound) {
                    (side == Side::lower ? pair.lower : pair.upper) = backend_bound(bound);
                });
            });
            break;
        case CandidateKey::tolerances:
            tolerances(member, file);
            break;
        case CandidateKey::deadline_ms:
            file.deadline_ms = r_.unsigned_integer(member);
            break;
        }
    });
    r_.require(seen, candidate_keys,
               bits(CandidateKey::format, CandidateKey::states, CandidateKey::controls,
                    CandidateKey::original_objective),
               at);
    file.names_problem = (seen & bits(CandidateKey::problem)) != 0;
    r_.finish();
    settle_flat(witness);
}

// `file` as a new CandidateFile, but for the storage of its rows of states and controls.
void clear_keeping_rows(CandidateFile& file) {
    std::vector<std::vector<double>> states = std::move(file.witness.states);
    std::vector<std::vector<double>> controls = std::move(file.witness.controls);
    file = CandidateFile();
    file.witness.states = std::move(states);
    file.witness.controls = std::move(controls);
}

std::filesystem::path base_of(const std::filesystem::path& path) {
    std::filesystem::path base = path.parent_path();
    if (base.empty()) {
        base = ".";
    }
    return base;
}

FormatResult<CandidateFile> read_file(const std::filesystem::path& path, const ReadLimits& limits,
                                      FlatTrajectory* flat) {
    auto document = detail::Document::read_file(path, limits);
    if (document.index() != 0) {
        return std::get<1>(std::move(document));
    }
    const std::filesystem::path base = base_of(path);
    return detail::read_document<CandidateFile>(std::move(std::get<0>(document)), limits, path.string(),
                                                [&](JsonReader& reader, json::value& root, CandidateFile& file) {
                                                    CandidateReader(reader, base, flat).read(root, file);
                                                });
}

// Buffers grown past this for one document are given back after it: the files of a batch are
// most often alike, and one large one should not hold its memory for the rest.
constexpr std::size_t kept_document_bytes = std::size_t{16} << 20;

}  // namespace

struct CandidateFileReader::Workspace {
    explicit Workspace(const ReadLimits& limits) : parser(static_cast<std::size_t>(detail::document_limit(limits))) {}

    detail::Document document;
    json::parser parser;
};

CandidateFileReader::CandidateFileReader(const ReadLimits& limits)
    : limits_(limits), workspace_(std::make_unique<Workspace>(limits)) {}

CandidateFileReader::~CandidateFileReader() = default;
CandidateFileReader::CandidateFileReader(CandidateFileReader&&) noexcept = default;
CandidateFileReader& CandidateFileReader::operator=(CandidateFileReader&&) noexcept = default;

FormatResult<std::monostate> CandidateFileReader::read(const std::filesystem::path& path, CandidateFile& file) {
    Workspace& workspace = *workspace_;
    if (auto error = workspace.document.load_file(path, limits_)) {
        file = CandidateFile();
        return *std::move(error);
    }
    if (workspace.parser.capacity() < workspace.document.size()) {
        // As much as the document's buffer holds, for the same reason it has room to spare. On
        // a failure the parser allocates what it needs itself (and reports what it cannot).
        [[maybe_unused]] const simdjson::error_code grown = workspace.parser.allocate(workspace.document.capacity());
    }
    const std::filesystem::path base = base_of(path);
    FormatResult<std::monostate> read = detail::read_with_fallbacks<std::monostate>(
        workspace.document, limits_, path.string(),
        [&](JsonReader& reader, json::value& root, std::monostate&) {
            clear_keeping_rows(file);  // each attempt starts afresh
            CandidateReader(reader, base).read(root, file);
        },
        &workspace.parser);
    if (workspace.document.capacity() > kept_document_bytes) {
        workspace.document.release(limits_.threads);
        workspace.parser = json::parser(static_cast<std::size_t>(detail::document_limit(limits_)));
    }
    if (read.index() != 0) {
        file = CandidateFile();
    }
    return read;
}

FormatResult<CandidateFile> read_candidate(std::string_view json_text, const ReadLimits& limits) {
    return read_candidate(json_text, std::filesystem::path(), limits);
}

FormatResult<CandidateFile> read_candidate(std::string_view json_text, const std::filesystem::path& base_directory,
                                           const ReadLimits& limits) {
    auto document = detail::Document::copy_of(json_text, limits);
    if (document.index() != 0) {
        return std::get<1>(std::move(document));
    }
    return detail::read_document<CandidateFile>(std::move(std::get<0>(document)), limits, std::string(),
                                                [&](JsonReader& reader, json::value& root, CandidateFile& file) {
                                                    CandidateReader(reader, base_directory).read(root, file);
                                                });
}

FormatResult<CandidateFile> read_candidate_file(const std::filesystem::path& path, const ReadLimits& limits) {
    return read_file(path, limits, nullptr);
}

FormatResult<CandidateFile> read_candidate_file(const std::filesystem::path& path, FlatTrajectory& flat,
                                                const ReadLimits& limits) {
    flat.states.clear();
    flat.controls.clear();
    flat.flat = false;
    auto read = read_file(path, limits, &flat);
    if (read.index() != 0) {
        std::vector<double>().swap(flat.states);
        std::vector<double>().swap(flat.controls);
        flat.flat = false;
    }
    return read;
}

verification::VerificationOptions verification_options(const CandidateFile& candidate,
                                                       double default_absolute_tolerance,
                                                       double default_relative_tolerance) {
    verification::VerificationOptions options;
    options.absolute_tolerance = candidate.absolute_tolerance.value_or(default_absolute_tolerance);
    options.relative_tolerance = candidate.relative_tolerance.value_or(default_relative_tolerance);
    if (candidate.deadline_ms) {
        constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
        const std::int64_t now = verification::monotonic_now_ns();
        const std::uint64_t ms = *candidate.deadline_ms;
        const std::uint64_t room = static_cast<std::uint64_t>(most - now);
        options.deadline = ms > room / 1000000 ? most : now + static_cast<std::int64_t>(ms * 1000000);
        options.has_deadline = true;
    }
    return options;
}

}  // namespace zkt::formats
