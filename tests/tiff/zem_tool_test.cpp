// Runs the stand-alone converter as a user would and compares its stream with the library's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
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
#include "shadow_memory.hpp"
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

struct LimitedRun {
    int status = -1;   // exit status, or -1 when zem did not exit
    long peak_kib = 0; // the largest resident set zem had
    std::string err;
    std::size_t out_bytes = 0;
};

// Runs zem directly (no shell, so that the resource figures are zem's own), with standard input
// fed from `input` when given and its address space capped at `cap` bytes when not 0.
LimitedRun run_zem_measured(const std::vector<std::string>& args, const std::string* input,
                            std::size_t cap) {
    LimitedRun run;
#ifndef ZEM_TOOL_PATH
    ADD_FAILURE() << "the zem program's path is not configured";
    (void)args, (void)input, (void)cap;
#else
    static std::atomic<int> counter{0};
    const fs::path dir = fs::temp_directory_path() / ("zem-measured-" + std::to_string(::getpid()) +
                                                      "-" + std::to_string(counter++));
    fs::create_directories(dir);
    const std::string out = (dir / "out").string(), err = (dir / "err").string();
    int feed[2] = {-1, -1};
    if (input && pipe(feed) != 0) {
        ADD_FAILURE() << "no pipe";
        return run;
    }
    std::vector<std::string> argv_strings = {ZEM_TOOL_PATH};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_strings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (input) {
            dup2(feed[0], 0);
            close(feed[0]);
            close(feed[1]);
        }
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) {
            _exit(126);
        }
        if (cap != 0) {
            const rlimit limit{cap, RLIM_INFINITY};
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(125);
            }
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (input) {
        close(feed[0]);
        const ssize_t put = write(feed[1], input->data(), input->size()); // fits a pipe's buffer
        EXPECT_EQ(put, static_cast<ssize_t>(input->size()));
        close(feed[1]);
    }
    int status = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.peak_kib = usage.ru_maxrss;
    }
    const Data e = read_file(err);
    run.err.assign(e.begin(), e.end());
    run.out_bytes = read_file(out).size();
    fs::remove_all(dir);
#endif
    return run;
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

// --help and --version answer on standard output with status 0, with the kit's version; the
// converter's own -help and -version keep their summary or version on standard error and their
// status -1.
TEST(ZemTool, LongOptionsAnswerOnStandardOutputAndTheShortOnesKeepTheirWay) {
    const std::string kit = "ZemKit [0-9]+\\.[0-9]+\\.[0-9]+\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err; // patterns of the whole text
    };
    const std::vector<Case> cases = {
        {{"--help"},
         0,
         "usage: zem \\[-options\\] RAW-name > JOB\n(.|\n)*--version(.|\n)*" + kit,
         ""},
        {{"-width", "96", "--help", kFixture}, 0, "usage: zem (.|\n)*" + kit, ""},
        {{"--version"}, 0, "zem : version 1\\.7\n" + kit, ""},
        {{"-version"}, 255, "", "zem : version 1\\.7\n"},
        {{"-vers"}, 255, "", "zem : version 1\\.7\n"},
        {{"-help"}, 255, "", "usage: zem \\[-options\\] RAW-name\n(.|\n)*"},
        {{"--"}, 255, "", "zem : illegal option --\\.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ToolRun run = run_zem(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_THAT(std::string(run.out.begin(), run.out.end()), testing::MatchesRegex(c.out));
        EXPECT_THAT(run.err, testing::MatchesRegex(c.err));
    }
}

// A size far beyond the file's is reported from the file's size alone: no memory is taken for a
// bitmap the file cannot fill, whether the file is a regular one or a pipe.
TEST(ZemTool, SizeIsComparedBeforeTheBitmapTakesMemory) {
    const fs::path small = fs::temp_directory_path() / ("zem-small-" + std::to_string(::getpid()));
    const std::string hundred(100, '\xFF');
    { std::ofstream(small, std::ios::binary) << hundred; }
    struct Case {
        const char* name;
        std::string file;
        const std::string* input;
    };
    for (const Case& c :
         {Case{"regular file", small.string(), nullptr}, Case{"pipe", "/dev/stdin", &hundred}}) {
        SCOPED_TRACE(c.name);
        const LimitedRun run =
            run_zem_measured({"-width", "46340", "-height", "46340", c.file}, c.input, 0);
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.err, "zem : RAW file size error " + c.file +
                               " size(100) width(46340) height(46340).\n");
        EXPECT_EQ(run.out_bytes, 0u);
        // The bitmap would be 2 GiB; the program itself needs a few MiB.
        EXPECT_LT(run.peak_kib, 256 * 1024);
    }
    fs::remove(small);
}

// With too little memory for the bitmap the program says so in one line and ends with status
// -1; under the same cap a pass it can hold converts.
TEST(ZemTool, ExhaustedMemoryEndsWithOneLineAndStatusMinusOne) {
#ifdef ZEM_SHADOW_MEMORY
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space cap";
#else
    constexpr std::size_t kCap = std::size_t{32} << 20;
    const LimitedRun fits =
        run_zem_measured({"-width", "96", "-height", "40", kFixture}, nullptr, kCap);
    ASSERT_EQ(fits.status, 0) << fits.err;
    EXPECT_GT(fits.out_bytes, 775u);

    // 64 MiB of RAW file, without the disk space: the size is right, the memory is not there.
    const fs::path big = fs::temp_directory_path() / ("zem-big-" + std::to_string(::getpid()));
    { std::ofstream(big, std::ios::binary); }
    fs::resize_file(big, std::uintmax_t{8192} * 8192);
    const LimitedRun run =
        run_zem_measured({"-width", "8192", "-height", "8192", big.string()}, nullptr, kCap);
    fs::remove(big);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "zem : can't allocate memory for conversion.\n");
    EXPECT_EQ(run.out_bytes, 0u);
#endif
}

} // namespace
} // namespace zem
