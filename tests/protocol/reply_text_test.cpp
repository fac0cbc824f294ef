// Decoding reply bytes: valid UTF-8 passes through, each ill-formed piece becomes one U+FFFD.
#include "protocol/reply_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zem {
namespace {

// A macro, not a constant, so that it joins neighbouring literals: "a" FFFD "z" is one five-byte
// string. The literal boundary also ends the hex escape, so a following "b" is not read as another
// hex digit.
#define FFFD "\xEF\xBF\xBD"

// The size travels with the pointer, so a zero byte inside the input does not end it.
std::string decode(const std::string& bytes) {
    return decodeReplyText(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

struct DecodeCase {
    const char* what;
    std::string bytes;
    std::string text;
};

TEST(ReplyText, Decode) {
    // A cut-off but so far valid sequence is one piece: E3 83 before "z" gives one U+FFFD. In ED
    // A0 80 the second byte may not follow ED, so the three bytes are replaced one by one.
    const DecodeCase cases[] = {
        {"empty", "", ""},
        {"reply with its form feed", "@PJL USTATUS PAGE\r\n3\r\n\f",
         "@PJL USTATUS PAGE\r\n3\r\n\f"},
        {"nul is kept", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"two to four byte forms", "\xC3\xA9\xE3\x83\x97\xF0\x9F\x98\x80",
         "\xC3\xA9\xE3\x83\x97\xF0\x9F\x98\x80"},
        {"highest scalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"lone continuation", "a\x80z", "a" FFFD "z"},
        {"invalid lead bytes", "\xC0\xC1\xF5\xFF", FFFD FFFD FFFD FFFD},
        {"overlong two bytes", "\xC0\xAF", FFFD FFFD},
        {"overlong three bytes", "\xE0\x80\xAF", FFFD FFFD FFFD},
        {"surrogate", "\xED\xA0\x80", FFFD FFFD FFFD},
        {"above U+10FFFF", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
        {"truncated three byte form is one piece", "\xE3\x83z", FFFD "z"},
        {"truncated four byte form at the end", "a\xF0\x9F\x98", "a" FFFD},
        {"truncated before a lead byte", "\xF0\x9F\xC3\xA9", FFFD "\xC3\xA9"},
        // The example of the Unicode standard's recommended practice.
        {"mixed", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" FFFD FFFD FFFD "b" FFFD "c" FFFD FFFD "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(c.bytes), c.text);
    }
}

} // namespace
} // namespace zem
