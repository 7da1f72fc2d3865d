// Texts from other members made safe to print: what a peer could use to
// drive a terminal never passes, and valid text passes unchanged.
#include <gtest/gtest.h>

#include "platform/SafeText.h"

namespace {

// The UTF-8 bytes of U+FFFD, the replacement character. It is a std::string, not a bare literal,
// so the expected texts below can be joined to it with +.
const std::string mark = "\xEF\xBF\xBD";

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct TSafeCase {
    const char* name;
    std::string input;
    std::string expected;
};

class SafeTextTest : public ::testing::TestWithParam<TSafeCase> {};

TEST_P(SafeTextTest, ShowsValidTextOnly) {
    EXPECT_EQ(SafeText(GetParam().input), GetParam().expected);
}

// A malformed sequence gives one mark for the whole of it, not one per byte: the three bytes E0 80
// AF become a single mark, while the two separate controls \a and \n become two. Some literals are
// split because a hex escape takes every hex digit after it: "\x9B31mb" in one piece would read
// 9B31 as the escape, not 9B followed by the text 31mb.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafeTextTest,
    ::testing::Values(TSafeCase{"Ascii", "hello, world", "hello, world"},
                      TSafeCase{"Japanese", "太郎が入場", "太郎が入場"},
                      TSafeCase{"FourByteCharacter", "\xF0\x9F\x8E\xA8", "\xF0\x9F\x8E\xA8"},
                      TSafeCase{"Escape", "a\x1B[2Jb", "a" + mark + "[2Jb"},
                      TSafeCase{"BellAndNewline", "\a\n", mark + mark},
                      TSafeCase{"Delete", "x\x7Fy", "x" + mark + "y"},
                      // The raw byte 0x9B is the terminal's one-byte CSI.
                      TSafeCase{"RawC1Byte",
                                "a\x9B"
                                "31mb",
                                "a" + mark + "31mb"},
                      TSafeCase{"EncodedC1",
                                "a\xC2\x9B"
                                "31mb",
                                "a" + mark + "31mb"},
                      TSafeCase{"Latin1Byte", "caf\xE9", "caf" + mark},
                      TSafeCase{"OverlongSlash", "\xC0\xAF", mark},
                      TSafeCase{"OverlongThreeBytes", "\xE0\x80\xAF", mark},
                      TSafeCase{"Surrogate", "\xED\xA0\x80", mark},
                      TSafeCase{"PastTheLastCodePoint", "\xF4\x90\x80\x80", mark},
                      TSafeCase{"CutOffAtTheEnd", "ok\xE3\x81", "ok" + mark},
                      TSafeCase{"LoneContinuation", "\x80z", mark + "z"},
                      TSafeCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<TSafeCase>& info) { return std::string(info.param.name); });

}  // namespace
