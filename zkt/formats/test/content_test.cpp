// Content bindings given inline or by a path that must stay inside the problem file's folder.

#include "documents.hpp"
#include "scratch.hpp"
#include "sample_problems.hpp"

#include <zkt/formats/detail/content.hpp>
#include <zkt/formats/formats.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace zkt::formats::test {
namespace {

namespace fs = std::filesystem;

// SHA-256("abc"), FIPS 180-2 appendix B.1.
constexpr std::array<std::uint8_t, 32> abc_digest = {
    0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
    0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};

// Gives each test a fresh tree with a problem folder, where data/abc.bin holds the bytes "abc",
// and a sibling folder outside, where secret.bin is the file that no content path may reach. A
// test plants links or a pipe in the tree, then reads a problem through read_with_path or calls
// the reader directly. GoogleTest runs SetUp before and TearDown after each test, so nothing
// planted by one test is seen by the next.
class Content : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = test::scratch_path("zkt_formats_content");
        // Clears what an interrupted run may have left, because create_symlink and mkfifo fail
        // when the name already exists.
        fs::remove_all(root_);
        folder_ = root_ / "problem";
        fs::create_directories(folder_ / "data");
        fs::create_directories(root_ / "outside");
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before a test reads it.
        std::ofstream(folder_ / "data" / "abc.bin") << "abc";
        std::ofstream(root_ / "outside" / "secret.bin") << "secret";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Writes a problem whose one binding names `path`, and reads it.
    FormatResult<ProblemFile> read_with_path(const std::string& path) {
        const fs::path file = folder_ / "problem.json";
        // The path goes into the JSON text unescaped, so a quote or backslash in it would change
        // the document itself. Opening the stream truncates problem.json, which lets one test call
        // this repeatedly with different paths.
        std::ofstream(file) << with_members(R"("content":[{"key":"k","remark":"r","path":")" + path + R"("}])");
        return read_problem_file(file);
    }

    fs::path root_;
    fs::path folder_;
};

TEST_F(Content, InlineAndByPathGiveTheBytesAndTheirDigest) {
    auto read = read_with_path("data/abc.bin");
    // The streamed text is evaluated only when the assertion fails, so std::get<1> is not reached
    // on a result that holds a value.
    ASSERT_EQ(read.index(), 0U) << describe(std::get<1>(read));
    const ProblemFile& file = std::get<0>(read);
    ASSERT_EQ(file.content.size(), 1U);
    EXPECT_EQ(file.content[0].content->digest, abc_digest);
    // content_paths runs parallel to content: entry 0 keeps the path as it was written, while
    // content[0] holds the bytes read from it.
    EXPECT_EQ(file.content_paths[0], "data/abc.bin");
    auto inline_read = read_problem(with_members(R"("content":[{"key":"k","base64":"YWJj"}])"), {});
    ASSERT_EQ(inline_read.index(), 0U);
    EXPECT_EQ(std::get<0>(inline_read).content[0].content->digest, abc_digest);
    // Written again, the path binding stays a path and still reads from the same folder.
    const auto text = write_problem(file);
    ASSERT_EQ(text.index(), 0U);
    EXPECT_NE(std::get<0>(text).find(R"("path": "data/abc.bin")"), std::string::npos);
    // Text in memory has no location of its own, so the folder is passed for the relative path to
    // resolve against.
    auto again = read_problem(std::get<0>(text), folder_);
    ASSERT_EQ(again.index(), 0U);
    EXPECT_EQ(library_identity(std::get<0>(again)), library_identity(file));
}

TEST_F(Content, ALinkInsideTheFolderIsFollowed) {
    // A relative link target is resolved from the folder that holds the link, so this one leads to
    // data/abc.bin inside the problem folder.
    fs::create_symlink("data/abc.bin", folder_ / "link.bin");
    auto read = read_with_path("link.bin");
    ASSERT_EQ(read.index(), 0U) << describe(std::get<1>(read));
    EXPECT_EQ(std::get<0>(read).content[0].content->digest, abc_digest);
}

TEST_F(Content, PathsThatLeaveTheFolderAreRefused) {
    fs::create_symlink(root_ / "outside" / "secret.bin", folder_ / "escape.bin");
    fs::create_directory_symlink(root_ / "outside", folder_ / "out");
    // Seen from data, the first ".." is the problem folder and the second is the root, so this
    // relative link ends at outside/secret.bin.
    fs::create_symlink("../../outside/secret.bin", folder_ / "data" / "up.bin");
    struct Refusal {
        std::string path;
        std::string message;
    };
    const std::string through_link = "content path leaves the problem file's folder through a symbolic link";
    // Each of the five paths leads to the existing secret.bin, so a missing file cannot be what
    // stops the read. The first three are plain relative names and fail only once a link is met;
    // the last two are refused for their own text, with a message each.
    for (const Refusal& refusal : {Refusal{"escape.bin", through_link}, Refusal{"out/secret.bin", through_link},
                                   Refusal{"data/up.bin", through_link},
                                   Refusal{"../outside/secret.bin",
                                           "content path must not leave the problem file's folder (\"..\")"},
                                   Refusal{(root_ / "outside" / "secret.bin").string(),
                                           "content path must be relative to the problem file's folder"}}) {
        SCOPED_TRACE(refusal.path);
        auto read = read_with_path(refusal.path);
        ASSERT_EQ(read.index(), 1U);
        const FormatError& error = std::get<1>(read);
        EXPECT_EQ(error.kind, ErrorKind::shape);
        EXPECT_EQ(error.pointer, "/content/0/path");
        EXPECT_EQ(error.message, refusal.message);
        // A refused path is a mistake in the document, so the error names problem.json and not the
        // content file.
        EXPECT_EQ(error.file, (folder_ / "problem.json").string());
    }
}

// Where the kernel cannot confine the walk, no link is followed at all.
TEST_F(Content, WithoutKernelConfinementNoLinkIsFollowed) {
    fs::create_symlink("data/abc.bin", folder_ / "link.bin");
    fs::create_directory_symlink("data", folder_ / "alias");
    // Calls the reader directly to force the no_links mode, which read_problem_file gives no way
    // to choose here.
    const auto read = [&](const std::string& path) {
        return detail::read_content_file(folder_, path, 1 << 20, detail::Confinement::no_links);
    };
    const auto plain = read("./data/abc.bin");
    ASSERT_EQ(plain.index(), 0U);
    EXPECT_EQ(std::get<0>(plain), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    // One path ends in a link and the other passes through a linked folder. Both lead to
    // data/abc.bin inside the problem folder, so it is the link itself that is refused, not its
    // destination.
    for (const std::string path : {"link.bin", "alias/abc.bin"}) {
        const auto refused = read(path);
        ASSERT_EQ(refused.index(), 1U) << path;
        EXPECT_EQ(std::get<1>(refused).kind, ErrorKind::shape);
        EXPECT_EQ(std::get<1>(refused).message,
                  "content path goes through a symbolic link, which this system cannot confine");
    }
}

TEST_F(Content, FilesThatCannotBeReadNameThemselves) {
    // A plain blocking open of a pipe for reading waits for a writer, and none ever comes here, so
    // a reader that opened it that way would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo((folder_ / "pipe").c_str(), 0600), 0);
    struct Unreadable {
        std::string path;
        std::string message;
    };
    for (const Unreadable& unreadable : {Unreadable{"missing.bin", "cannot open: No such file or directory"},
                                         Unreadable{"data", "cannot read: not a regular file"},
                                         Unreadable{"pipe", "cannot read: not a regular file"}}) {
        SCOPED_TRACE(unreadable.path);
        auto read = read_with_path(unreadable.path);
        ASSERT_EQ(read.index(), 1U);
        const FormatError& error = std::get<1>(read);
        EXPECT_EQ(error.kind, ErrorKind::file);
        // Here the error names the content file, while the pointer still leads back to the binding
        // that asked for it.
        EXPECT_EQ(error.file, (folder_ / unreadable.path).string());
        EXPECT_EQ(error.pointer, "/content/0/path");
        EXPECT_EQ(error.message, unreadable.message);
    }
}

TEST_F(Content, BytesInMemoryNeedAFolderForPaths) {
    auto read = read_problem(with_members(R"("content":[{"key":"k","path":"data/abc.bin"}])"), {});
    ASSERT_EQ(read.index(), 1U);
    EXPECT_EQ(std::get<1>(read).message, "content paths need the problem file's folder, and this document has none");
    auto with_folder = read_problem(with_members(R"("content":[{"key":"k","path":"data/abc.bin"}])"), folder_);
    ASSERT_EQ(with_folder.index(), 0U);
}

TEST_F(Content, LimitsBoundContentFiles) {
    const fs::path file = folder_ / "problem.json";
    std::ofstream(file) << with_members(R"("content":[{"key":"k","path":"data/abc.bin"}])");
    // The third limit bounds content alone: "abc" is three bytes, one over the limit of 2, while
    // longer strings such as the format name still pass under the second limit.
    auto read = read_problem_file(file, ReadLimits{0xFFFFFFFF, 1 << 20, 2});
    ASSERT_EQ(read.index(), 1U);
    EXPECT_EQ(std::get<1>(read).message, "content file is larger than the 2-byte limit");
    auto inline_read = read_problem(with_members(R"("content":[{"key":"k","base64":"YWJj"}])"), {},
                                    ReadLimits{0xFFFFFFFF, 1 << 20, 2});
    ASSERT_EQ(inline_read.index(), 1U);
    EXPECT_EQ(std::get<1>(inline_read).message, "inline content is larger than the 2-byte limit");
}

}  // namespace
}  // namespace zkt::formats::test
