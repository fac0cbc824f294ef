// Runs the stand-alone converter as a user would and compares its stream with the library's.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/kvrxconvert.hpp"
#include "engine/pjl_stream.hpp"
#include "zemkit/dispatch.hpp"

namespace zem {
namespace {

namespace fs = std::filesystem;

const std::string kFixture = std::string(ZEMKIT_TEST_DATA) + "/zem-text-96x40.raw";

Data read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ToolRun {
    int status = -1;
    Data out;
    std::string err;
};

// Runs zem with the arguments (each quoted for the shell), standard output and error to files.
ToolRun run_zem(const std::vector<std::string>& args) {
#ifndef ZEM_TOOL_PATH
    ADD_FAILURE() << "the zem program's path is not configured";
    (void)args;
    return {};
#else
    static std::atomic<int> counter{0};
    const fs::path dir = fs::temp_directory_path() / ("zem-tool-" + std::to_string(::getpid()) +
                                                      "-" + std::to_string(counter++));
    fs::create_directories(dir);
    std::string command = std::string("'") + ZEM_TOOL_PATH + "'";
    for (const std::string& a : args) {
        command += " '" + a + "'";
    }
    command += " >'" + (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
    const int raw = std::system(command.c_str());
    ToolRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = read_file(dir / "out");
    const Data err = read_file(dir / "err");
    run.err.assign(err.begin(), err.end());
    fs::remove_all(dir);
    return run;
#endif
}

// The same bitmap converted through the kit's entry.
Data library_job(const Data& dots, std::int32_t width, std::int32_t height, std::int32_t datamode,
                 std::int32_t compmode) {
    Data job;
    const auto quiet = Console::setSink([](std::string_view) {});
    const std::int32_t n =
        kvrxconvert(dots.data(), dots.size(), job, width, height, 1, datamode, compmode);
    Console::setSink(quiet);
    EXPECT_GT(n, 0);
    return job;
}

TEST(ZemTool, ConvertsTheFixtureAsTheLibraryDoes) {
    const Data dots = read_file(kFixture);
    ASSERT_EQ(dots.size(), 96u * 40u);
    struct Case {
        std::vector<std::string> options;
        std::int32_t datamode, compmode;
    };
    for (const Case& c :
         {Case{{}, 0, 1}, Case{{"-print", "56"}, 0x56, 1},
          Case{{"-comp", "6", "-print", "5a"}, 0x5A, 6}, Case{{"-comp", "262"}, 0, 6}}) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-width", "96", "-height", "40", kFixture});
        SCOPED_TRACE(testing::PrintToString(args));
        const ToolRun run = run_zem(args);
        ASSERT_EQ(run.status, 0) << run.err;
        // The PJL header: 775 bytes up to the language switch.
        const std::string head(run.out.begin(),
                               run.out.begin() + std::min<std::size_t>(775, run.out.size()));
        ASSERT_EQ(head.size(), 775u);
        EXPECT_EQ(head.rfind("\x1B%-12345X@PJL", 0), 0u);
        EXPECT_EQ(head.substr(head.size() - 2), "\r\n");
        const std::string tail(run.out.end() - kPjlTailSize, run.out.end());
        EXPECT_EQ(tail, std::string(pjl_tail, kPjlTailSize));
        EXPECT_EQ(run.out, library_job(dots, 96, 40, c.datamode, c.compmode));
        // The engine's console lines go to standard error, never into the stream.
        EXPECT_NE(run.err.find(" kvrxr w:96,h:40,pjlmode:1"), std::string::npos) << run.err;
    }
}

TEST(ZemTool, FailuresEndWithStatusMinusOneAndNoStream) {
    const fs::path dir = fs::temp_directory_path() / ("zem-tool-dir-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message; // the start of standard error
    };
    const std::vector<Case> cases = {
        {"missing file",
         {"-width", "96", "-height", "40", "/nonexistent/zem.raw"},
         "zem : can't open RAW file /nonexistent/zem.raw.\n"},
        {"file too short for the size",
         {"-width", "96", "-height", "41", kFixture},
         "zem : RAW file size error " + kFixture + " size(3840) width(96) height(41).\n"},
        {"file too long for the size",
         {"-width", "95", "-height", "40", kFixture},
         "zem : RAW file size error " + kFixture + " size(3840) width(95) height(40).\n"},
        {"a directory",
         {"-width", "96", "-height", "40", dir.string()},
         "zem : can't read RAW file " + dir.string() + ".\n"},
        {"no size", {kFixture}, "zem : frame size error height(0) width(0).\n"},
        {"a size beyond the engine",
         {"-width", "65536", "-height", "65536", kFixture},
         "zem : frame size error height(65536) width(65536).\n"},
        {"no file name", {"-width", "96", "-height", "40"}, "usage: zem [-options] RAW-name\n"},
        {"bad option", {"-q", kFixture}, "zem : illegal option -q.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = run_zem(c.args);
        EXPECT_EQ(run.status, 255);
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(run.err.substr(0, c.message.size()), c.message);
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace zem
