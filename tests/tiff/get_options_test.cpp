/*
 * Runs get_options on one argument list at a time in a child process, then checks the exit status,
 * the text on standard error and the global values left behind. The table in cases gives the
 * arguments with the outcome they must have. In the child, reset_values comes first, then the
 * error stream is set, then the options are read, and the case's check runs only if get_options
 * returns. The hex reader behind the print mode is also tested directly.
 */
#include "engine/get_options.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/kvrxr_render.hpp"

namespace zem {
namespace {

// Matched whole against what the program prints, so each space and each odd spelling in it counts.
const std::string kUsage = "usage: zem [-options] RAW-name\n"
                           "   <-depth value>     change depth value (1 or 2)\n"
                           "   <-paper value>     paperid (0-255)\n"
                           "   <-pitch value>     resultion (150,300,600)\n"
                           "   <-plane value>     num of plane (1 or 4)\n"
                           "   <-reverse>         reverse output\n"
                           "   <-comp>            compress mode\n"
                           "   <-version>         show version info\n"
                           "   <-verbose>         verbose mode\n"
                           "   <-help>            show this usage\n";

// The child's standard error, matched whole: every regex character escaped.
std::string exactly(const std::string& text) {
    // The death test looks for its pattern anywhere in the output, so both anchors are needed. An
    // empty text becomes ^$, which makes a successful run prove that it printed nothing.
    std::string re = "^";
    for (char c : text) {
        // The usage text is full of brackets and parentheses, and the option errors end in a dot;
        // unescaped, they would act as operators.
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
            re += '\\';
        }
        re += c;
    }
    return re + "$";
}

// Known values before each run, so that a check sees what get_options changed.
void reset_values() {
    reqpcb = ReqPcb{};
    // A paper id that no case asks for, so the low-8-bits case shows a change.
    reqpcb.paper = 133;
    // The expected error texts begin with this name.
    kvrxr::pname = "zem";
    kvrxr::Verbose = 0;
    kvrxr::fheight = 0;
    kvrxr::fwidth = 0;
    kvrxr::prinmode = 0;
    // Starts at 4 so that a plane option of 1 shows a change.
    kvrxr::planes = 4;
    kvrxr::compress = 1;
    Reverse = 0;
    bidata_bk = 0;
    bidata_wh = 0;
    infname = nullptr;
}

// Rows come in two kinds: status 0 with no text and a check, or status 255 with the printed text
// and a null check. A null check also demands that get_options doesn't return, because the test
// then exits with 1.
struct Case {
    const char* name;
    std::vector<const char*> args; // after the program name
    int status;                    // 255: the program ended with -1
    std::string stderr_text;
    std::function<bool()> check; // for runs that return: the values they set
};

const std::vector<Case>& cases() {
    // Values are cut to 8 bits where the check says so: paper 287 is 256 + 31 and leaves 31,
    // compression 262 leaves 6. A status of 255 is what remains of -1, as a process reports only
    // the low 8 bits.
    static const std::vector<Case> all = {
        {"pitch 150 halves the vertical pitch only",
         {"-pitch", "150"},
         0,
         "",
         [] { return reqpcb.vdpi == 150 && reqpcb.hdpi == 300; }},
        {"pitch 600",
         {"-pitch", "600"},
         0,
         "",
         [] { return reqpcb.vdpi == 600 && reqpcb.hdpi == 600; }},
        {"paper without a size", {"-paper", "46"}, 255, "zem : illegal paper 46\n", nullptr},
        {"paper takes its low 8 bits", {"-paper", "287"}, 0, "", [] { return reqpcb.paper == 31; }},
        {"print mode in hex", {"-print", "5a"}, 0, "", [] { return kvrxr::prinmode == 0x5A; }},
        {"print mode with a stray digit",
         {"-print", "5z"},
         0,
         "",
         [] { return kvrxr::prinmode == 0x50; }},
        {"compression keeps 8 bits", {"-comp", "262"}, 0, "", [] { return kvrxr::compress == 6; }},
        {"compression matched on four letters",
         {"-compress", "1"},
         0,
         "",
         [] { return kvrxr::compress == 1; }},
        {"three letters of comp", {"-com", "1"}, 255, "zem : illegal option -c.\n", nullptr},
        {"h that is not height", {"-hx"}, 255, kUsage, nullptr},
        {"help", {"-help"}, 255, kUsage, nullptr},
        {"any r is reverse",
         {"-rubbish"},
         0,
         "",
         [] { return Reverse == 1 && bidata_bk == 255 && bidata_wh == 0; }},
        {"unknown letter", {"-x"}, 255, "zem : illegal option -x.\n", nullptr},
        {"two file names", {"a.raw", "b.raw"}, 255, kUsage, nullptr},
        {"version", {"-version"}, 255, "zem : version 1.7\n", nullptr},
        {"vers is the version", {"-vers"}, 255, "zem : version 1.7\n", nullptr},
        {"vx is no option", {"-vx"}, 255, "zem : illegal option -v.\n", nullptr},
        {"verbose", {"-verbose"}, 0, "", [] { return kvrxr::Verbose == 1; }},
        {"height 0", {"-height", "0"}, 255, "zem : illegal frame height 0\n", nullptr},
        {"width 0", {"-width", "zero"}, 255, "zem : illegal frame width 0\n", nullptr},
        {"plane 3", {"-plane", "3"}, 255, "zem : illegal plane 3\n", nullptr},
        {"plane 1", {"-plane", "1"}, 0, "", [] { return kvrxr::planes == 1; }},
        {"depth, smooth and type",
         {"-depth", "2", "-smooth", "3", "-type", "9"},
         0,
         "",
         [] { return reqpcb.depth == 2 && reqpcb.smooth == 3 && reqpcb.type == 9; }},
        {"size and file",
         {"-width", "320", "-height", "64", "file.raw"},
         0,
         "",
         [] {
             // The null test has to stand before the std::string, which can't be built from a null
             // pointer. The name is compared as text, not as an address.
             return kvrxr::fwidth == 320 && kvrxr::fheight == 64 && infname != nullptr &&
                    std::string(infname) == "file.raw";
         }},
        {"a value missing at the end", {"-width"}, 255, kUsage, nullptr},
        {"print without its value", {"-width", "8", "-print"}, 255, kUsage, nullptr},
        {"a dash alone", {"-"}, 255, kUsage, nullptr},
        {"nothing at all", {}, 0, "", [] { return infname == nullptr; }},
    };
    return all;
}

// Options write to globals and several of them end the process, so each case needs a process of
// its own; the values of the parent stay as they were.
TEST(GetOptionsDeathTest, EveryOptionInItsOwnProcess) {
    // In this style the child starts the test program afresh instead of going on from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<const char*> argv{"zem"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Laid out as main receives it, with a null after the last argument. The null isn't
        // counted: for -pitch 150 the vector has 4 entries and argc is 3.
        argv.push_back(nullptr);
        const int argc = static_cast<int>(argv.size()) - 1;
        EXPECT_EXIT(
            {
                reset_values();
                kvrxr_set_error_stream(stderr);
                get_options(argc, argv.data());
                if (!c.check || !c.check()) {
                    // Reached when a value is wrong, and also when get_options returns in a case
                    // that should have ended the process. The text shows up in the failure report.
                    std::fprintf(stderr, "values differ\n");
                    // Neither 0 nor 255, so it can't match the status of a row.
                    std::exit(1);
                }
                std::exit(0);
            },
            ::testing::ExitedWithCode(c.status), exactly(c.stderr_text));
    }
}

TEST(AtoHex, ReadsHexDigitsAndZeroesTheRest) {
    // A character that is no hex digit still takes a place as 0: 5z is 5 x 16 + 0 = 0x50, and the
    // x in 0x10 adds nothing. Nine digits lose the first one, as only the last eight fit in 32
    // bits.
    const std::pair<const char*, std::uint32_t> rows[] = {
        {"5a", 0x5A},
        {"5A", 0x5A},
        {"5z", 0x50},
        {"", 0},
        {"deadBEEF", 0xDEADBEEF},
        {"0x10", 0x10},
        {"g", 0},
        {"123456789", 0x23456789},
    };
    for (const auto& [text, value] : rows) {
        EXPECT_EQ(atohex(text), value) << text;
    }
}

} // namespace
} // namespace zem
