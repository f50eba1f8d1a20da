// Reading "zkt.candidate/1" documents, and the verification options they carry.

#include <zkt/formats/candidate_file.hpp>
#include <zkt/formats/detail/enum_names.hpp>
#include <zkt/formats/detail/shared_reads.hpp>

#include <limits>
#include <string>
#include <utility>

namespace zkt::formats {
namespace {

using detail::bit;
using detail::JsonReader;
using detail::keys_of;
namespace json = detail::json;

class CandidateReader {
public:
    explicit CandidateReader(JsonReader& reader) : r_(reader) {}

    void read(json::value& root, CandidateFile& file);

private:
    void vectors(json::value& value, std::vector<std::vector<double>>& out);
    verification::SubjectClaim subject_claim(json::value& value);
    verification::ObjectiveBoundClaim bound_claim(json::value& value);
    verification::BackendBound backend_bound(json::value& value);
    verification::OutcomeClaim outcome(json::value& value);
    verification::ClaimFamily family(json::value& value);
    void tolerances(json::value& value, CandidateFile& out);

    JsonReader& r_;
};

void CandidateReader::vectors(json::value& value, std::vector<std::vector<double>>& out) {
    r_.elements(
        value, [&](std::uint64_t n) { out.reserve(static_cast<std::size_t>(n)); },
        [&](json::value& element, std::uint64_t) { r_.numbers(element, out.emplace_back()); });
}

verification::SubjectClaim CandidateReader::subject_claim(json::value& value) {
    static constexpr std::string_view keys[] = {"subject", "support"};
    verification::SubjectClaim out;
    const char* at = r_.where(value);
    const auto seen = r_.members(value, keys_of(keys), [&](std::size_t key, json::value& member) {
        if (key == 0) {
            out.subject = r_.text(member);
        } else {
            out.support = detail::read_support(r_, member);
        }
    });
    r_.require(seen, keys_of(keys), bit(0), at);
    return out;
}

verification::ObjectiveBoundClaim CandidateReader::bound_claim(json::value& value) {
    static constexpr std::string_view keys[] = {"value", "subject", "support"};
    verification::ObjectiveBoundClaim out;
    const char* at = r_.where(value);
    const auto seen = r_.members(value, keys_of(keys), [&](std::size_t key, json::value& member) {
        if (key == 0) {
            out.value = r_.number(member);
        } else if (key == 1) {
            out.subject = r_.text(member);
        } else {
            out.support = detail::read_support(r_, member);
        }
    });
    r_.require(seen, keys_of(keys), bit(0) | bit(1), at);
    return out;
}

verification::BackendBound CandidateReader::backend_bound(json::value& value) {
    static constexpr std::string_view keys[] = {"value", "problem", "program", "support", "annotations"};
    verification::BackendBound out;
    const char* at = r_.where(value);
    const auto seen = r_.members(value, keys_of(keys), [&](std::size_t key, json::value& member) {
        switch (key) {
        case 0:
            out.value = r_.number(member);
            break;
        case 1:
            out.problem = r_.text(member);
            break;
        case 2:
            out.program = r_.text(member);
            break;
        case 3:
            out.support = detail::read_support(r_, member);
            break;
        default:
            r_.texts(member, out.annotations);
            break;
        }
    });
    r_.require(seen, keys_of(keys), bit(0) | bit(1) | bit(2), at);
    return out;
}

verification::OutcomeClaim CandidateReader::outcome(json::value& value) {
    static constexpr std::string_view keys[] = {"subject", "outcome", "support", "annotations"};
    verification::OutcomeClaim out;
    const char* at = r_.where(value);
    const auto seen = r_.members(value, keys_of(keys), [&](std::size_t key, json::value& member) {
        switch (key) {
        case 0:
            out.subject = r_.text(member);
            break;
        case 1:
            out.outcome = r_.int32(member);
            break;
        case 2:
            out.support = detail::read_support(r_, member);
            break;
        default:
            r_.texts(member, out.annotations);
            break;
        }
    });
    r_.require(seen, keys_of(keys), bit(0) | bit(1), at);
    return out;
}

verification::ClaimFamily CandidateReader::family(json::value& value) {
    static constexpr std::string_view keys[] = {"problem",     "coordinates", "label",       "revision",
                                                "feasibility", "optimality",  "completeness"};
    verification::ClaimFamily out;
    const char* at = r_.where(value);
    const auto seen = r_.members(value, keys_of(keys), [&](std::size_t key, json::value& member) {
        switch (key) {
        case 0:
            out.problem = r_.text(member);
            break;
        case 1: {
            static constexpr std::string_view sizes[] = {"n", "m", "p", "horizon"};
            const char* sizes_at = r_.where(member);
            const auto given = r_.members(member, keys_of(sizes), [&](std::size_t k, json::value& size) {
                const std::uint64_t read = r_.unsigned_integer(size);
                (k == 0 ? out.coordinates.n : k == 1 ? out.coordinates.m : k == 2 ? out.coordinates.p
                                                                                   : out.coordinates.horizon) = read;
            });
            r_.require(given, keys_of(sizes), bit(0) | bit(1) | bit(2) | bit(3), sizes_at);
            break;
        }
        case 2:
            out.label = r_.text(member);
            break;
        case 3:
            out.revision = r_.unsigned_integer(member);
            break;
        case 4:
            out.feasibility = subject_claim(member);
            break;
        case 5:
            out.optimality = subject_claim(member);
            break;
        default:
            out.completeness = subject_claim(member);
            break;
        }
    });
    r_.require(seen, keys_of(keys), bit(0) | bit(1) | bit(4) | bit(5) | bit(6), at);
    return out;
}

void CandidateReader::tolerances(json::value& value, CandidateFile& out) {
    static constexpr std::string_view keys[] = {"absolute", "relative"};
    r_.members(value, keys_of(keys), [&](std::size_t key, json::value& member) {
        (key == 0 ? out.absolute_tolerance : out.relative_tolerance) = r_.number(member);
    });
}

void CandidateReader::read(json::value& root, CandidateFile& file) {
    static constexpr std::string_view keys[] = {
        "format",   "problem",    "states",   "controls", "original_objective", "assurance",
        "max_residuals", "max_membership_queries", "outcome", "family", "bounds", "backend_bounds",
        "tolerances", "deadline_ms"};
    verification::TrajectoryWitness& witness = file.witness;
    const char* at = r_.where(root);
    const auto seen = r_.members(root, keys_of(keys), [&](std::size_t key, json::value& member) {
        switch (key) {
        case 0:
            detail::check_format(r_, member, candidate_format);
            break;
        case 1:
            witness.problem = r_.text(member);
            break;
        case 2:
            vectors(member, witness.states);
            break;
        case 3:
            vectors(member, witness.controls);
            break;
        case 4:
            witness.original_objective = r_.number(member);
            break;
        case 5:
            witness.assurance = static_cast<Assurance>(r_.enumeration(member, detail::assurance_names, "an assurance"));
            break;
        case 6:
            witness.max_residuals = r_.unsigned_integer(member);
            break;
        case 7:
            witness.max_membership_queries = r_.unsigned_integer(member);
            break;
        case 8:
            witness.outcome = outcome(member);
            break;
        case 9:
            witness.family = family(member);
            break;
        case 10: {
            static constexpr std::string_view sides[] = {"lower", "upper"};
            r_.members(member, keys_of(sides), [&](std::size_t side, json::value& claim) {
                (side == 0 ? witness.bounds.lower : witness.bounds.upper) = bound_claim(claim);
            });
            break;
        }
        case 11:
            r_.elements(
                member, [&](std::uint64_t n) { witness.backend_bounds.reserve(static_cast<std::size_t>(n)); },
                [&](json::value& element, std::uint64_t) {
                static constexpr std::string_view sides[] = {"lower", "upper"};
                verification::BackendBoundPair& pair = witness.backend_bounds.emplace_back();
                r_.members(element, keys_of(sides), [&](std::size_t side, json::value& bound) {
                    (side == 0 ? pair.lower : pair.upper) = backend_bound(bound);
                });
            });
            break;
        case 12:
            tolerances(member, file);
            break;
        default:
            file.deadline_ms = r_.unsigned_integer(member);
            break;
        }
    });
    r_.require(seen, keys_of(keys), bit(0) | bit(1) | bit(2) | bit(3) | bit(4), at);
    r_.finish();
}

}  // namespace

FormatResult<CandidateFile> read_candidate(std::string_view json_text, const ReadLimits& limits) {
    auto document = detail::Document::copy_of(json_text, limits);
    if (document.index() != 0) {
        return std::get<1>(std::move(document));
    }
    return detail::read_document<CandidateFile>(
        std::move(std::get<0>(document)), limits, std::string(),
        [](JsonReader& reader, json::value& root, CandidateFile& file) { CandidateReader(reader).read(root, file); });
}

FormatResult<CandidateFile> read_candidate_file(const std::filesystem::path& path, const ReadLimits& limits) {
    auto document = detail::Document::read_file(path, limits);
    if (document.index() != 0) {
        return std::get<1>(std::move(document));
    }
    return detail::read_document<CandidateFile>(
        std::move(std::get<0>(document)), limits, path.string(),
        [](JsonReader& reader, json::value& root, CandidateFile& file) { CandidateReader(reader).read(root, file); });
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
