// The open-file limit a program raises at start, tried in a child process
// so that the test's own limit stays as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/OpenFileLimit.h"

namespace {

// Exit statuses of the child.
constexpr int raisedToHard = 0;
constexpr int notLowered = 10;
constexpr int notRaised = 11;
constexpr int wrongAnswer = 12;

TEST(OpenFileLimitTest, SoftLimitIsRaisedToTheHardLimit) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit low = limit;
        low.rlim_cur = 256;  // as a shell's `ulimit -Sn 256` leaves it
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(notLowered);
        const uint64_t answer = RaiseOpenFileLimit();
        rlimit now{};
        ::getrlimit(RLIMIT_NOFILE, &now);
        if (now.rlim_cur != limit.rlim_max) ::_exit(notRaised);
        if (answer != static_cast<uint64_t>(now.rlim_cur)) ::_exit(wrongAnswer);
        // Once more changes nothing.
        ::_exit(RaiseOpenFileLimit() == answer ? raisedToHard : wrongAnswer);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), raisedToHard);
}

}  // namespace
