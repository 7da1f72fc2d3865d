#pragma once
// Texts that come from other people's programs (chat lines, member names)
// made safe to show on a terminal or in a window.
#include <string>
#include <string_view>

// The text as valid UTF-8 without control characters: every byte that does
// not begin a well-formed character (overlong forms, surrogates, values past
// U+10FFFF, cut-off sequences) and every control character (C0, DEL and C1,
// U+0080..U+009F) becomes U+FFFD, so nothing in it can drive a terminal.
std::string SafeText(std::string_view text);
