// Runs the stand-alone converter `zem` in-process on an argument list and a RAW file from the
// input. The input is the arguments, one per line, then a NUL byte, then the RAW file's bytes;
// an argument "@" stands for the RAW file's path (so seeds can be written by hand). The option
// reader ends the program on a bad option; the exit is caught (this target is linked with
// --wrap=exit) and taken as the status.
//
// Besides crashes it checks what the program promises:
// - it ends with status 0 or -1;
// - a failure writes not a byte of the stream;
// - a success writes exactly the job that the library makes of the same bitmap with the sizes,
//   print mode and compression code that the options gave;
// - a RAW file that holds exactly the sizes the options gave converts as the library converts
//   it (or is refused as the library refuses it).
#include "engine/get_options.hpp"
#include "engine/kvrxconvert.hpp"
#include "engine/kvrxr_render.hpp"
#include "fuzz_support.hpp"
#include "zem_tool.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

const char* const zem::fuzz::targetName = "fuzz_zem";

namespace {

using zem::fuzz::check;

struct Exited {
    int status;
};

bool inside = false; // an exit now comes from the program under test

} // namespace

extern "C" [[noreturn]] void __real_exit(int status);

// Every call of exit in this program lands here (--wrap=exit): inside a run it unwinds back to
// the target, anywhere else it is the real exit.
extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (inside) {
        inside = false;
        throw Exited{status};
    }
    __real_exit(status);
}

namespace {

const std::string& rawPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/fuzz_zem_" + std::to_string(::getpid()) +
               ".raw";
    }();
    return path;
}

// The program starts with the render driver's values as a new process has them.
void freshProcess() {
    zem::kvrxr::fwidth = 0;
    zem::kvrxr::fheight = 0;
    zem::kvrxr::prinmode = 0;
    zem::kvrxr::compress = 1;
    zem::kvrxr::planes = 4;
    zem::kvrxr::Verbose = 0;
    zem::infname = nullptr;
    zem::Reverse = 0;
    zem::bidata_bk = 0;
    zem::bidata_wh = 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zem::fuzz::quiet();
    const auto* end = data + size;
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::uint8_t* rawStart = nul ? nul + 1 : end;

    std::vector<std::string> args = {"zem"};
    const std::string text(reinterpret_cast<const char*>(data),
                           static_cast<std::size_t>((nul ? nul : end) - data));
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t line = std::min(text.find('\n', at), text.size());
        const std::string arg = text.substr(at, line - at);
        args.push_back(arg == "@" ? rawPath() : arg);
        at = line + 1;
    }
    // Registered once the path exists, so that it is removed before the path is destroyed.
    static const int removal = (rawPath(), std::atexit([] { std::remove(rawPath().c_str()); }));
    (void)removal;
    const std::vector<std::uint8_t> raw(rawStart, end);
    {
        std::FILE* f = std::fopen(rawPath().c_str(), "wb");
        check(f != nullptr, "no RAW file");
        check(std::fwrite(raw.data(), 1, raw.size(), f) == raw.size() && std::fclose(f) == 0,
              "the RAW file was not written");
    }

    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    char* jobBytes = nullptr;
    std::size_t jobSize = 0;
    std::FILE* job = open_memstream(&jobBytes, &jobSize);
    check(job != nullptr, "no stream for the job");
    freshProcess();
    int status = 0;
    bool exited = false;
    inside = true;
    try {
        status = zem_tool(static_cast<int>(args.size()), argv.data(), job);
    } catch (const Exited& e) {
        status = e.status;
        exited = true;
    }
    inside = false;
    std::fclose(job);
    const std::vector<std::uint8_t> written(jobBytes, jobBytes + jobSize);
    std::free(jobBytes);

    check(status == 0 || status == -1, "an exit status other than 0 and -1");
    if (status != 0) {
        check(written.empty(), "a failure that wrote part of a stream");
    }
    if (exited) {
        return 0; // the option reader refused the arguments
    }
    // The arguments read: what the library makes of the file with the values they gave.
    const std::uint64_t dots = std::uint64_t{zem::kvrxr::fwidth} * zem::kvrxr::fheight;
    const bool fits = zem::infname != nullptr && args.size() > 1 &&
                      std::strcmp(zem::infname, rawPath().c_str()) == 0 && dots != 0 &&
                      dots <= INT32_MAX && dots == raw.size();
    if (!fits) {
        return 0;
    }
    zem::Data expected;
    const std::int32_t n = zem::kvrxconvert(raw.data(), raw.size(), expected,
                                            static_cast<std::int32_t>(zem::kvrxr::fwidth),
                                            static_cast<std::int32_t>(zem::kvrxr::fheight), 1,
                                            static_cast<std::int32_t>(zem::kvrxr::prinmode),
                                            static_cast<std::int32_t>(zem::kvrxr::compress));
    if (n < 0) {
        check(status != 0, "zem converted what the library refuses");
        return 0;
    }
    check(status == 0, "a RAW file that holds its sizes, refused by zem");
    check(written == expected, "a job other than the library's");
    return 0;
}
