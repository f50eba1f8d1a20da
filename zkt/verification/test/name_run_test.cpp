// The record forms' names of runs of residuals (name_run.hpp) against the names formed one site
// at a time (residual_site.hpp): runs as the verifier writes them, stages and rows whose numbers
// carry into another digit, jumps back and forth, sites of no family or part, and lists whose
// entries held other names before.

#include <zkt/verification/detail/name_run.hpp>
#include <zkt/verification/residual_table.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace zkt::verification {
namespace {

using F = ResidualFamily;
using P = ResidualPart;

detail::PackedSite at(F family, P part, std::uint64_t stage, std::uint64_t index) {
    return detail::pack(ResidualSite{family, part, stage, index, counts_towards_violation(family, part)});
}

// The sites of the stages `stages`, in the verifier's order within a stage.
void add_stages(std::vector<detail::PackedSite>& sites, const std::vector<std::uint64_t>& stages) {
    for (const std::uint64_t k : stages) {
        sites.push_back(at(F::states, P::singleton, k, 0));
        for (std::uint64_t i = 0; i < 3; ++i) sites.push_back(at(F::controls, P::inequality, k, i));
        for (std::uint64_t i = 0; i < 2; ++i) sites.push_back(at(F::controls, P::equality, k, i));
        sites.push_back(at(F::controls, P::weight, k, 0));
        sites.push_back(at(F::controls, P::reconstruction, k, 0));
        sites.push_back(at(F::controls, P::weights_sum, k, 0));
        for (std::uint64_t i = 0; i < 12; ++i) sites.push_back(at(F::dynamics, P::whole, k, i));
    }
}

std::vector<detail::PackedSite> verifier_runs() {
    std::vector<detail::PackedSite> sites;
    for (std::uint64_t i = 0; i < 12; ++i) sites.push_back(at(F::initial, P::whole, 0, i));
    std::vector<std::uint64_t> stages;
    // Carries into another digit (99 to 100) and within the same digits (19 to 20, 1099 to 1100).
    for (const std::uint64_t first : {std::uint64_t{0}, std::uint64_t{15}, std::uint64_t{95}, std::uint64_t{995},
                                      std::uint64_t{1095}, std::uint64_t{99995}}) {
        for (std::uint64_t k = first; k < first + 8; ++k) stages.push_back(k);
    }
    // Back, forward by more than one, the same stage again, the largest stage.
    for (const std::uint64_t k : {std::uint64_t{5}, std::uint64_t{7}, std::uint64_t{7}, std::uint64_t{10},
                                  std::uint64_t{9}, std::numeric_limits<std::uint64_t>::max()}) {
        stages.push_back(k);
    }
    add_stages(sites, stages);
    for (const std::uint64_t r : {0, 1, 8, 9, 10, 11, 19, 20, 21, 99, 100, 101, 7, 7, 198, 199, 200, 201}) {
        sites.push_back(at(F::temporal, P::lower, 0, r));
        sites.push_back(at(F::temporal, P::upper, 0, r));
    }
    sites.push_back(at(F::temporal, P::upper, 0, 12));  // a row with its upper end only
    sites.push_back(at(F::temporal, P::lower, 0, 14));
    sites.push_back(at(F::objective, P::whole, 0, 0));
    sites.push_back(at(F::initial, P::whole, 0, 3));  // a family met again after others
    sites.push_back(at(F::dynamics, P::whole, 3, std::numeric_limits<std::uint64_t>::max() >> 8));
    return sites;
}

// `sites` written by write_records over `out` from `first` on, in pieces of `piece` entries
// that go on from one another's names (as the record sink hands its groups on).
void write_in_pieces(std::vector<Residual>& out, std::size_t first, std::vector<detail::PackedSite> sites,
                     std::size_t piece) {
    std::vector<double> numbers(sites.size(), 0.5);
    std::vector<char> satisfied(sites.size(), 1);
    detail::NameRun names;
    for (std::size_t start = 0; start < sites.size(); start += piece) {
        const std::size_t count = std::min(piece, sites.size() - start);
        const detail::TableColumns columns{numbers.data() + start, numbers.data() + start, numbers.data() + start,
                                           reinterpret_cast<bool*>(satisfied.data()) + start, sites.data() + start,
                                           count};
        detail::write_records(out, first + start, columns, count, names);
    }
}

void expect_names(const std::vector<Residual>& out, std::size_t first, const std::vector<detail::PackedSite>& sites) {
    ASSERT_GE(out.size(), first + sites.size());
    for (std::size_t i = 0; i < sites.size(); ++i) {
        EXPECT_EQ(out[first + i].field, residual_name(detail::unpack(sites[i]))) << "entry " << i;
        EXPECT_EQ(out[first + i].violation, 0.5);
        EXPECT_TRUE(out[first + i].satisfied);
    }
}

TEST(NameRun, RunsOfTheVerifiersSitesAreNamedAsOneByOne) {
    const std::vector<detail::PackedSite> sites = verifier_runs();
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, sites.size()}) {
        std::vector<Residual> out;
        write_in_pieces(out, 0, sites, piece);
        EXPECT_EQ(out.size(), sites.size());
        expect_names(out, 0, sites);
    }
}

TEST(NameRun, SitesOfNoFamilyOrPartAreNamedAsOneByOne) {
    std::vector<detail::PackedSite> sites;
    for (std::uint64_t family = 0; family < 8; ++family) {
        for (std::uint64_t part = 0; part < 16; ++part) {
            for (const std::uint64_t stage : {std::uint64_t{9}, std::uint64_t{10}}) {
                sites.push_back(detail::PackedSite{stage, std::uint64_t{12} << 8 | part << 4 | family << 1});
            }
        }
    }
    std::vector<Residual> out;
    write_in_pieces(out, 0, sites, 5);
    expect_names(out, 0, sites);
}

TEST(NameRun, EntriesHoldingOtherNamesAreWrittenOverAndTheRestAppended) {
    const std::vector<detail::PackedSite> sites = verifier_runs();
    std::vector<Residual> out(40);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i].field = std::string(i % 40, 'x');  // longer, shorter and equal lengths
    }
    const std::vector<Residual> kept(out.begin(), out.begin() + 3);
    write_in_pieces(out, 3, sites, 16);
    EXPECT_EQ(out.size(), 3 + sites.size());
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(out[i].field, kept[i].field);
    expect_names(out, 3, sites);
}

}  // namespace
}  // namespace zkt::verification
