/*
 * Checks that text reaches the disk whole or not at all. The low-level write loop is driven
 * through an injected write function, while atomic replacement is judged from outside, by the
 * target's text, its mode and the number of entries left in its folder. File tests work in a
 * temporary folder of their own, so a count of 1 means the target stands alone with no leftover
 * beside it.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "support/testing.hpp"

namespace quarnet::platform {
namespace {

namespace fs = std::filesystem;

// Hidden names count too, since the iterator skips only "." and "..", so a leftover shows whatever
// it is called.
int entries(const fs::path& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(WriteAll, InterruptedAndShortWritesAreCompleted) {
  quarnet::testing::TempDir d;
  const int fd = ::open((d / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // A write that is interrupted once and then moves at most three bytes at a time.
  int calls = 0;
  const WriteFn stingy_write = [&calls](int fd, const void* data, std::size_t n) -> ssize_t {
    if (calls++ == 0) {
      // errno is what tells an interruption, to be retried, from a real failure.
      errno = EINTR;
      return -1;
    }
    return ::write(fd, data, std::min<std::size_t>(n, 3));
  };
  const int rc = write_all(fd, "0123456789abcdef", stingy_write);
  ::close(fd);
  EXPECT_EQ(rc, 0);
  // The 16 bytes need six writes (five of 3, one of 1) after the interrupted one, seven calls in
  // all.
  EXPECT_GT(calls, 5);
  EXPECT_EQ(quarnet::testing::read_text(d / "f"), "0123456789abcdef");
}

TEST(WriteFileAtomically, ReplacesTheWholeFileAndLeavesNothingElse) {
  quarnet::testing::TempDir d;
  const std::string target = (d / "out.json").string();
  write_file_atomically(target, "first");
  write_file_atomically(target, "second, longer");
  EXPECT_EQ(quarnet::testing::read_text(target), "second, longer");
  EXPECT_EQ(entries(d.path()), 1);
}

TEST(WriteFileAtomically, AFailureKeepsTheOldFileAndSaysWhy) {
  struct Case {
    const char* what;
    std::size_t room;  // bytes the disk takes before it is full
  };
  const Case cases[] = {{"no room at all", 0}, {"room for part of the text", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    quarnet::testing::TempDir d;
    const std::string target = (d / "out.json").string();
    quarnet::testing::write_text(target, "the earlier result");
    try {
      const quarnet::testing::FullDisk full(c.room);
      // The 100 bytes exceed the room in both cases; with room for 4, the failure comes after part
      // of the text was taken.
      write_file_atomically(target, std::string(100, 'x'), AtomicFile::Options{.write = full.write()});
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
      // std::system_error appends ": " and the code's text to the message it is given.
      EXPECT_EQ(std::string(e.what()), "cannot write " + target + ": No space left on device");
      EXPECT_EQ(e.code().value(), ENOSPC);
    }
    EXPECT_EQ(quarnet::testing::read_text(target), "the earlier result");
    EXPECT_EQ(entries(d.path()), 1);
  }
}

TEST(WriteFileAtomically, FolderThatCannotTakeAFileIsAnErrorNamingTheTarget) {
  quarnet::testing::TempDir d;
  const std::string target = (d / "missing" / "out.json").string();
  try {
    write_file_atomically(target, "x");
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(target), std::string::npos) << e.what();
    EXPECT_EQ(e.code().value(), ENOENT);
  }
}

TEST(WriteFileAtomically, ModeIsNewOrKeptFromTheReplacedFile) {
  quarnet::testing::TempDir d;
  const std::string target = (d / "f").string();
  write_file_atomically(target, "a", AtomicFile::Options{.mode = 0600});
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // The chmod to 0640 differs from the 0600 of the first write, so finding 0640 afterwards proves
  // the mode was read from the file being replaced.
  write_file_atomically(target, "b", AtomicFile::Options{.keep_mode = true});
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(WriteFileAtomically, ConcurrentWritersEachLeaveAWholeFile) {
  quarnet::testing::TempDir d;
  const std::string target = (d / "out.json").string();
  std::vector<std::thread> ts;
  for (int i = 0; i < 6; ++i) {
    ts.emplace_back([&, i] {
      // Length and letter both depend on i, so a text mixed from two writers cannot pass: writer 3
      // leaves 20003 times 'd'.
      for (int k = 0; k < 20; ++k) write_file_atomically(target, std::string(20000 + i, static_cast<char>('a' + i)));
    });
  }
  for (auto& t : ts) t.join();
  const std::string text = quarnet::testing::read_text(target);
  ASSERT_GE(text.size(), 20000u);
  // The length tells who wrote last: 20003 gives 3, so every character must be 'd'.
  const int i = static_cast<int>(text.size()) - 20000;
  EXPECT_EQ(text, std::string(text.size(), static_cast<char>('a' + i)));
  EXPECT_EQ(entries(d.path()), 1);
}

TEST(ScopeGuard, RunsUnlessCancelled) {
  int runs = 0;
  {
    ScopeGuard g([&] { ++runs; });
  }
  {
    ScopeGuard g([&] { ++runs; });
    // Only the first guard may add to runs; the cancelled one leaves its block without calling
    // anything.
    g.cancel();
  }
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace quarnet::platform
