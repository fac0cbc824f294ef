// The engine's diagnostics sink: a host that sets it receives every console line and error
// message of the engine, with its stream and its exact text, and the standard destinations get
// nothing; without a sink they go where they always went.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine_test_support.hpp"
#include "zemkit/convert.hpp"
#include "zemkit/diagnostics.hpp"

namespace zem {
namespace {

using Stream = EngineDiagnostics::Stream;
using Message = std::pair<Stream, std::string>;
using test::SinkCapture;

std::optional<Data> convert(const test::Bitmap& b, std::int64_t pjlMode = 1) {
    return PJLConvertWrapper::sharedManager().convertWithData(b.dots, b.width, b.height, pjlMode,
                                                              86, 6);
}

TEST(EngineDiagnostics, SinkReceivesEveryLineOfAPassInOrder) {
    test::ConsoleCapture console;
    test::ErrorCapture errors;
    SinkCapture sink;
    const auto piece = convert(test::solidBitmap(64, 320));
    ASSERT_TRUE(piece);
    EXPECT_TRUE(console.lines.empty());
    EXPECT_EQ(errors.text(), "");

    ASSERT_GE(sink.messages.size(), 4u);
    EXPECT_EQ(sink.messages.front(),
              Message(Stream::output, " kvrxr w:64,h:320,pjlmode:1,datamode:86,compmode:6\n"));
    EXPECT_EQ(sink.messages[1], Message(Stream::error, "     paper id      -> 31\n"));
    char last[128];
    std::snprintf(last, sizeof last, " kvrxr in:20480,out:%zu,rate:%0.5f\n", piece->size(),
                  double(piece->size()) / 20480.0);
    EXPECT_EQ(sink.messages.back(), Message(Stream::output, last));
    EXPECT_EQ(sink.text(Stream::output),
              std::string(" kvrxr w:64,h:320,pjlmode:1,datamode:86,compmode:6\n") +
                  "pjl_config->pjlmode :1\n" + last);
    // The same messages as on the standard streams: whole lines, one message each.
    const std::string masked = test::maskPointers(sink.text(Stream::error));
    EXPECT_EQ(masked.rfind("     paper id      -> 31\n     image size    -> 64, 320\n", 0), 0u);
    EXPECT_NE(masked.find("line=256 bno=1 dparam[1]=0xPTR"), std::string::npos);
    EXPECT_NE(masked.find("fwrite2 [1][0xe1] addr=0xPTR size=0x174\n"), std::string::npos);
    for (const auto& [stream, text] : sink.messages) {
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    }
}

TEST(EngineDiagnostics, FailureMessagesReachTheSink) {
    test::ErrorCapture errors;
    SinkCapture sink;
    EXPECT_FALSE(convert(test::blankBitmap(64, 0)));
    EXPECT_EQ(sink.text(Stream::error), "zem : frame size error height(0) width(64).\n");
    EXPECT_EQ(sink.text(Stream::output), " kvrxr w:64,h:0,pjlmode:1,datamode:86,compmode:6\n");
    EXPECT_EQ(errors.text(), "");
}

TEST(EngineDiagnostics, MessagesLongerThanAnyFixedTextArriveWhole) {
    SinkCapture sink;
    const std::string name(3000, 'n');
    kvrxr_error("%s : can't open RAW file %s.\n", "zem", name.c_str());
    kvrxr_error("[FATAL ERROR] : %s", "no line end");
    ASSERT_EQ(sink.messages.size(), 2u);
    EXPECT_EQ(sink.messages[0].second, "zem : can't open RAW file " + name + ".\n");
    EXPECT_EQ(sink.messages[1].second, "[FATAL ERROR] : no line end");
}

TEST(EngineDiagnostics, ClearingTheSinkRestoresTheStandardDestinations) {
    EngineDiagnostics::Sink first = [](Stream, std::string_view) {};
    const EngineDiagnostics::Sink before = EngineDiagnostics::setSink(first);
    EXPECT_FALSE(before); // no test leaves a sink behind
    const EngineDiagnostics::Sink returned = EngineDiagnostics::setSink(nullptr);
    EXPECT_TRUE(returned);

    test::ConsoleCapture console;
    test::ErrorCapture errors;
    EXPECT_FALSE(convert(test::blankBitmap(0, 3)));
    EXPECT_EQ(console.lines,
              std::vector<std::string>{" kvrxr w:0,h:3,pjlmode:1,datamode:86,compmode:6"});
    EXPECT_EQ(errors.text(), "zem : frame size error height(3) width(0).\n");
}

// Sinks set and cleared while two threads convert: every message goes wholly to one destination,
// none is lost or doubled.
TEST(EngineDiagnostics, SinkChangesDuringConversionsLoseNoMessage) {
    const test::Bitmap b = test::textBitmap(256, 640);
    std::size_t perPass = 0;
    {
        SinkCapture one;
        ASSERT_TRUE(convert(b));
        perPass = one.messages.size();
    }
    ASSERT_GT(perPass, 10u);

    test::ConsoleCapture console;
    test::ErrorCapture errors;
    std::atomic<std::size_t> sunk{0};
    std::atomic<bool> done{false};
    constexpr int kPasses = 6;
    std::thread converters[2];
    std::atomic<int> running{2};
    for (auto& t : converters) {
        t = std::thread([&] {
            for (int i = 0; i < kPasses; ++i) {
                EXPECT_TRUE(convert(b));
            }
            if (--running == 0) {
                done = true;
            }
        });
    }
    while (!done) {
        EngineDiagnostics::setSink([&](Stream, std::string_view) { ++sunk; });
        std::this_thread::yield();
        EngineDiagnostics::setSink(nullptr);
        std::this_thread::yield();
    }
    for (auto& t : converters) {
        t.join();
    }
    const std::string text = errors.text();
    const auto errorLines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(sunk + console.lines.size() + errorLines, perPass * 2 * kPasses);
}

} // namespace
} // namespace zem
