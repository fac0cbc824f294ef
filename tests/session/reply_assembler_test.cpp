#include "session/reply_assembler.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zem {
namespace {

Data bytes(std::string_view text) {
    return Data(text.begin(), text.end());
}

std::vector<std::string> texts(const std::vector<Data>& replies) {
    std::vector<std::string> out;
    for (const auto& reply : replies) {
        out.emplace_back(reply.begin(), reply.end());
    }
    return out;
}

struct CutCase {
    const char* name;
    std::vector<std::string> notifications;
    std::vector<std::string> replies; // all complete replies, in order
    std::string pending;              // what stays in the buffer at the end
};

class ReplyAssemblerCuts : public testing::TestWithParam<CutCase> {};

TEST_P(ReplyAssemblerCuts, GivesEveryCompleteReplyOnceAndKeepsTheOpenOne) {
    const auto& c = GetParam();
    ReplyAssembler assembler;
    std::vector<std::string> replies;
    for (const auto& notification : c.notifications) {
        const auto got = texts(assembler.append(bytes(notification)).replies);
        replies.insert(replies.end(), got.begin(), got.end());
    }
    EXPECT_EQ(replies, c.replies);
    EXPECT_EQ(std::string(assembler.pending().begin(), assembler.pending().end()), c.pending);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ReplyAssemblerCuts,
    testing::Values(
        CutCase{"two_in_one", {"A\r\n\fB\r\n\f"}, {"A\r\n", "B\r\n"}, ""},
        CutCase{"over_three",
                {"@PJL IN", "QUIRE BAT", "TERY\r\n9\r\n\f"},
                {"@PJL INQUIRE BATTERY\r\n9\r\n"},
                ""},
        CutCase{"end_and_start", {"A\fB"}, {"A"}, "B"},
        CutCase{"double_form_feed", {"A\f\fB\f"}, {"A", "B"}, ""},
        CutCase{"leading_form_feed", {"\fA\f"}, {"A"}, ""},
        CutCase{"only_form_feeds", {"\f\f\f"}, {}, ""},
        CutCase{"empty_notification", {"", "A", "", "\f"}, {"A"}, ""},
        CutCase{"open_reply_only", {"@PJL USTATUS"}, {}, "@PJL USTATUS"},
        // A multi-byte character cut between notifications is joined before anyone decodes it.
        CutCase{"split_character", {"N=\xE3\x81", "\x82\f"}, {"N=\xE3\x81\x82"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyAssembler, ReportsBufferAndPieceSizesForTheConsole) {
    ReplyAssembler assembler;
    assembler.append(bytes("abc"));
    const auto values = assembler.append(bytes("de\f1234"));
    EXPECT_EQ(values.bufferSize, 10u);
    EXPECT_EQ(values.pieceSizes, (std::vector<std::size_t>{5, 4}));
    EXPECT_EQ(values.dropped, 0u);
}

// A peer that never sends a form feed must not make the buffer grow without bound, and the
// replies after the oversized one must still come through whole.
TEST(ReplyAssembler, DropsAnOversizedReplyUpToItsEndAndGoesOnWithTheNext) {
    ReplyAssembler assembler;
    const Data chunk(1000, 'x');
    std::size_t dropped = 0;
    std::size_t sent = 0;
    while (sent <= ReplyAssembler::maxReplySize + 5000) {
        const auto values = assembler.append(chunk);
        EXPECT_TRUE(values.replies.empty());
        dropped += values.dropped;
        sent += chunk.size();
        EXPECT_LE(assembler.pending().size(), ReplyAssembler::maxReplySize);
    }
    EXPECT_GT(dropped, ReplyAssembler::maxReplySize);

    // The tail of the oversized reply, then a good one, in one notification.
    const auto values = assembler.append(bytes("tail of it\f@PJL INQUIRE BITSW1\r\n0\r\n\f"));
    dropped += values.dropped;
    EXPECT_EQ(dropped, sent + 10);
    EXPECT_EQ(texts(values.replies), (std::vector<std::string>{"@PJL INQUIRE BITSW1\r\n0\r\n"}));
    EXPECT_TRUE(assembler.pending().empty());
}

TEST(ReplyAssembler, ACompleteReplyJustAtTheLimitIsKeptAndOneByteMoreIsNot) {
    ReplyAssembler assembler;
    Data atLimit(ReplyAssembler::maxReplySize, 'y');
    atLimit.push_back(ReplyAssembler::formFeed);
    const auto kept = assembler.append(atLimit);
    ASSERT_EQ(kept.replies.size(), 1u);
    EXPECT_EQ(kept.replies[0].size(), ReplyAssembler::maxReplySize);

    Data over(ReplyAssembler::maxReplySize + 1, 'y');
    over.push_back(ReplyAssembler::formFeed);
    over.push_back('z');
    over.push_back(ReplyAssembler::formFeed);
    const auto dropped = assembler.append(over);
    EXPECT_EQ(dropped.dropped, ReplyAssembler::maxReplySize + 1);
    EXPECT_EQ(texts(dropped.replies), (std::vector<std::string>{"z"}));
}

} // namespace
} // namespace zem
