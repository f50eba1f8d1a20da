// The example of docs/formats.md reads, resolves to the identity its candidate claims, and the
// candidate passes.

#include <zkt/formats/formats.hpp>
#include <zkt/verification/trajectory.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace zkt::formats::test {
namespace {

// Collects the body of each fenced json block in page order. The pattern takes everything up to
// the next backtick, so a block that contains a backtick is not matched. If the page cannot be
// opened the text is empty and the list comes back empty, which the size check in the test turns
// into a failure.
std::vector<std::string> json_blocks() {
    std::ifstream in(std::string(ZKT_SOURCE_DIR) + "/docs/formats.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string page = text.str();
    std::vector<std::string> blocks;
    const std::regex block("```json\n([^`]*)```");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), block); it != std::sregex_iterator(); ++it) {
        blocks.push_back((*it)[1].str());
    }
    return blocks;
}

TEST(DocsExample, ReadsResolvesAndPasses) {
    const auto blocks = json_blocks();
    // The order on the page matters: the first json block must be the problem and the second its
    // candidate. Later blocks are ignored.
    ASSERT_GE(blocks.size(), 2U);
    auto problem_file = read_problem(blocks[0], {});
    ASSERT_EQ(problem_file.index(), 0U) << describe(std::get<1>(problem_file));
    auto resolved = resolve(std::get<0>(problem_file));
    ASSERT_EQ(resolved.index(), 0U) << describe(std::get<1>(resolved));
    auto candidate = read_candidate(blocks[1]);
    ASSERT_EQ(candidate.index(), 0U) << describe(std::get<1>(candidate));
    // Editing the problem on the page so that its identity changes means the candidate's claimed
    // identity must be updated with it.
    EXPECT_EQ(std::get<0>(candidate).witness.problem, problem::identity(std::get<0>(resolved)));
    const auto result = verification::verify_trajectory(std::get<0>(resolved), std::get<0>(candidate).witness,
                                                        verification_options(std::get<0>(candidate)));
    EXPECT_EQ(result.bindings, verification::VerificationStatus::numerical_pass);
    EXPECT_EQ(result.feasibility, verification::VerificationStatus::numerical_pass);
    EXPECT_EQ(result.objective, verification::VerificationStatus::numerical_pass);
}

}  // namespace
}  // namespace zkt::formats::test
