// check_metadata: order of checks and which label sets pass.
#include "set_fixtures.hpp"

namespace zkt::sets::test {
namespace {

using Rejection = numeric::test::Rejection<SetMetadata>;

TEST(CheckMetadata, RejectsInDocumentedOrder) {
    // Rows with two defects pin the order: id first, then label count, then label content. For
    // example {"", "b"} with dimension 3 has both a wrong count (2 against 3) and an empty label,
    // and must report label_count.
    const std::vector<Rejection> cases = {
        {"empty id wins over wrong labels", meta("", 3, {"a"}), empty_id},
        {"empty id wins over bad labels", meta("", 2, {"a", "a"}), empty_id},
        {"one label for three coordinates", meta("s", 3, {"a"}), label_count},
        {"too many labels", meta("s", 1, {"a", "b"}), label_count},
        {"labels for a zero-dimensional set", meta("s", 0, {"a"}), label_count},
        {"count wins over an empty label", meta("s", 3, {"", "b"}), label_count},
        {"second label empty", meta("s", 2, {"x", ""}), bad_label},
        {"first label empty", meta("s", 2, {"", "y"}), bad_label},
        {"two equal labels", meta("s", 2, {"x", "x"}), bad_label},
        {"repeat of a non-adjacent label", meta("s", 3, {"x", "y", "x"}), bad_label},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = check_metadata(c.input);
        // ASSERT leaves the test on a null pointer, so the dereference below is never reached with
        // one; the remaining rows are then skipped.
        ASSERT_NE(diagnostic_of(checked), nullptr);
        EXPECT_EQ(*diagnostic_of(checked), c.expected);
    }
}

TEST(CheckMetadata, AcceptsNoLabelsOrOneDistinctLabelPerCoordinate) {
    EXPECT_EQ(check_metadata(meta("s", 3)).index(), 0u);
    // With dimension 0 the empty list meets both allowed forms at once: no labels, and one per
    // coordinate.
    EXPECT_EQ(check_metadata(meta("s", 0)).index(), 0u);
    EXPECT_EQ(check_metadata(meta("s", 3, {"x", "y", "z"})).index(), 0u);
    // Labels are compared whole: a prefix or a case difference is a different label.
    EXPECT_EQ(check_metadata(meta("s", 3, {"x", "xx", "X"})).index(), 0u);
}

}  // namespace
}  // namespace zkt::sets::test
