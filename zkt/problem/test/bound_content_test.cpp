// make_bound_content: the record keeps the bytes and carries their SHA-256.
#include <zkt/problem/declaration.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zkt::problem {
namespace {

// Writes each byte as two lowercase digits, high half first, so 0xE3 becomes "e3" and a digest
// gives 64 characters, the form of the expected strings.
std::string hex(const std::array<std::uint8_t, 32>& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t byte : digest) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

TEST(BoundContent, DigestIsTheSha256OfTheBytes) {
    struct Example {
        std::string message;
        std::string digest;
    };
    // FIPS 180-4 example messages.
    const std::vector<Example> examples = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Example& example : examples) {
        // The iterator pair makes an empty vector for the empty message, so zero-length content
        // takes the same path as the others.
        const std::vector<std::uint8_t> bytes(example.message.begin(), example.message.end());
        const std::shared_ptr<const BoundContent> content = make_bound_content(bytes);
        // A null result must end the test here, because the next two checks read through the
        // pointer.
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->bytes, bytes) << example.message;
        // The bytes are compared before the digest, so a failure tells altered content apart from
        // a wrong hash.
        EXPECT_EQ(hex(content->digest), example.digest) << example.message;
    }
}

}  // namespace
}  // namespace zkt::problem
