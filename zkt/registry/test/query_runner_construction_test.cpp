// Making a runner allocates its workspace token, so running out of memory there must reach the
// caller as std::bad_alloc (a noexcept constructor would end the program instead); a missing
// provider is refused where it enters.

#include <zkt/registry/query_runner.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <type_traits>

namespace zkt::registry {
namespace {

TEST(QueryRunnerConstruction, MayReportAllocationFailure) {
    static_assert(std::is_constructible_v<RegisteredLPQueryRunner, std::shared_ptr<const AdmittedLPProvider>>);
    static_assert(!std::is_nothrow_constructible_v<RegisteredLPQueryRunner, std::shared_ptr<const AdmittedLPProvider>>,
                  "the constructor allocates a token and must be allowed to throw std::bad_alloc");
    const RegisteredLPQueryRunner runner(std::make_shared<const AdmittedLPProvider>());
    EXPECT_NE(runner.token(), nullptr);
    EXPECT_TRUE(runner.calls().empty());
}

TEST(QueryRunnerConstruction, RefusesANullProvider) {
    try {
        const RegisteredLPQueryRunner runner(nullptr);
        ADD_FAILURE() << "a runner without a provider was made";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "RegisteredLPQueryRunner requires a provider");
    }
}

}  // namespace
}  // namespace zkt::registry
