// Exhausted memory at the converter entries: the conversion gives none with one line and the
// host goes on. Each case runs in a child process whose address space is capped a little above
// what it already uses, so that the conversion's first large allocation fails.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine_test_support.hpp"
#include "shadow_memory.hpp"
#include "zemkit/convert.hpp"
#include "zemkit/diagnostics.hpp"

namespace zem {
namespace {

#ifndef ZEM_SHADOW_MEMORY

// Exit codes of a case.
constexpr int kOk = 0;
constexpr int kNoLimit = 10;
constexpr int kEscaped = 11;
constexpr int kNoCase = 12;

constexpr const char* kCaseVariable = "ZEM_EXHAUSTED_MEMORY_CASE";
constexpr const char* kMemoryLine = "zem : can't allocate memory for conversion.\n";

// What the engine said in a case, kept without allocating.
char said[512];
std::size_t saidLength = 0;

bool saidExactly(const char* text) {
    return saidLength == std::strlen(text) && std::memcmp(said, text, saidLength) == 0;
}

std::size_t addressSpaceInUse() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (!statm) {
        return 0;
    }
    const int got = std::fscanf(statm, "%lu", &pages);
    std::fclose(statm);
    return got == 1 ? pages * std::size_t(sysconf(_SC_PAGESIZE)) : 0;
}

bool capAddressSpace(std::size_t headroom) {
    const std::size_t used = addressSpaceInUse();
    const rlimit limit{used + headroom, RLIM_INFINITY};
    return used != 0 && setrlimit(RLIMIT_AS, &limit) == 0;
}

// Lifts the cap again, as the host's memory comes back.
void liftCap() {
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &unlimited);
}

// Memory back, the same process converts again: nothing of the failed page is left held,
// neither the engine's lock nor its state.
int convertsAgain() {
    liftCap();
    const test::Bitmap small = test::solidBitmap(64, 320);
    const auto piece = PJLConvertWrapper::sharedManager().convertWithData(small.dots, small.width,
                                                                          small.height, 1, 0, 1);
    return piece && !piece->empty() ? kOk : 3;
}

// The cases, each under a cap of 1 MiB above what the process uses once its input is in memory.
// A pass of 4096 x 8192 dots (32 MiB): the entry's first large allocation cannot be had.
int entryCase(bool wrapper) {
    const test::Bitmap big = test::solidBitmap(4096, 8192);
    if (!capAddressSpace(std::size_t{1} << 20)) {
        return kNoLimit;
    }
    bool none = false;
    if (wrapper) {
        none = !PJLConvertWrapper::sharedManager().convertWithData(big.dots, big.width, big.height,
                                                                   1, 0, 1);
    } else {
        Data out;
        none = kvrxconvert(big.dots.data(), big.dots.size(), out, big.width, big.height, 1, 0, 1) ==
                   -1 &&
               out.empty();
    }
    if (!none) {
        return 1;
    }
    if (!saidExactly(kMemoryLine)) {
        return 2;
    }
    return convertsAgain();
}

// 32 MiB appended to a growing output that cannot grow.
int fxwriteCase() {
    const Data source(std::size_t{32} << 20, 0x5A);
    Data grown = {1, 2, 3};
    mem_file out;
    out.store = &grown;
    out.length = 3;
    if (!capAddressSpace(std::size_t{1} << 20)) {
        return kNoLimit;
    }
    if (fxwrite(source.data(), 1, source.size(), &out) != 0) {
        return 1;
    }
    if (out.length != 3 || grown != Data{1, 2, 3}) {
        return 2;
    }
    const std::uint8_t more[2] = {4, 5};
    return fxwrite(more, 1, 2, &out) == 2 && grown == Data{1, 2, 3, 4, 5} ? kOk : 3;
}

int runCase(std::string_view name) {
    EngineDiagnostics::setSink([](EngineDiagnostics::Stream stream, std::string_view text) {
        if (stream == EngineDiagnostics::Stream::error && saidLength + text.size() <= sizeof said) {
            std::memcpy(said + saidLength, text.data(), text.size());
            saidLength += text.size();
        }
    });
    try {
        if (name == "PJLConvertWrapper") {
            return entryCase(true);
        }
        if (name == "kvrxconvert") {
            return entryCase(false);
        }
        if (name == "fxwrite") {
            return fxwriteCase();
        }
        return kNoCase;
    } catch (...) {
        return kEscaped;
    }
}

// A case runs in a fresh copy of this program, before any test: a process that has run tests
// keeps freed memory that a capped allocation could still be served from.
[[maybe_unused]] const bool caseRun = [] {
    if (const char* name = std::getenv(kCaseVariable)) {
        _exit(runCase(name));
    }
    return false;
}();

// Runs the case in a fresh copy of this program; its exit code, or -1 when it did not exit.
int runInFreshProcess(const char* name) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv(kCaseVariable, name, 1);
        execl("/proc/self/exe", "/proc/self/exe", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif // ZEM_SHADOW_MEMORY

TEST(ExhaustedMemory, EntriesGiveNoneWithOneLineAndTheHostGoesOn) {
#ifdef ZEM_SHADOW_MEMORY
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space cap";
#else
    for (const char* name : {"PJLConvertWrapper", "kvrxconvert", "fxwrite"}) {
        const int code = runInFreshProcess(name);
        ASSERT_NE(code, kNoLimit) << "the address-space cap could not be set";
        EXPECT_EQ(code, kOk) << name
                             << " (1: it converted or wrote, 2: another message or a changed "
                                "stream, 3: nothing more after it, 11: an exception escaped, "
                                "-1: the process died)";
    }
#endif
}

} // namespace
} // namespace zem
