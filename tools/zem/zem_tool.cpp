// The stand-alone converter's work, kept apart from its main function so that a fuzz target can
// run it in-process: see zem_tool.hpp.

#include "zem_tool.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

#include "engine/get_options.hpp"
#include "engine/kvrxconvert.hpp"
#include "engine/kvrxr_render.hpp"
#include "zemkit/data.hpp"
#include "zemkit/dispatch.hpp"
#include "zemkit/version.hpp"

namespace {

constexpr std::int32_t kPjlBoth = 1;
// The converter's own version, the one -version reports.
constexpr double kConverterVersion = 1.7;

// The long forms a user tries first. The engine's own -help and -version keep their behaviour
// (a summary or the version on standard error, status -1); these answer on standard output with
// status 0, as tools do.
const char* const kHelp =
    "usage: zem [-options] RAW-name > JOB\n"
    "Converts a RAW bitmap (one byte per dot, rows from top to bottom, -width x -height bytes; a\n"
    "dot is ink when either of its two lowest bits is set) into one whole printer job, written\n"
    "to standard output. Diagnostics and messages go to standard error; any failure ends with\n"
    "status 255 and nothing on standard output.\n"
    "   -width value       the bitmap's width in dots\n"
    "   -height value      the bitmap's height in dots\n"
    "   -print value       the page header's data mode, in hexadecimal (56: the default settings)\n"
    "   -comp value        band compression: 1 K4 (the default), 6 MMR\n"
    "   -depth, -paper, -pitch, -plane, -reverse, -smooth, -type, -verbose: read as the engine's\n"
    "                      option reader reads them (-paper refuses a paper it has no size for)\n"
    "   -version           the converter's version, on standard error, status 255\n"
    "   -help              the engine's short summary, on standard error, status 255\n"
    "   --version          the converter's and the kit's versions, status 0\n"
    "   --help             this text, status 0\n";

// --help or --version anywhere among the arguments: answered before any option is read.
bool long_option(int argc, char** argv, std::FILE* out, int& status) {
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            std::fputs(kHelp, out);
        } else if (arg == "--version") {
            std::fprintf(out, "%s : version %1.1f\n", zem::kvrxr::pname, kConverterVersion);
        } else {
            continue;
        }
        std::fprintf(out, "ZemKit %s\n", ZEMKIT_VERSION_STR);
        status = std::fflush(out) == 0 && !std::ferror(out) ? 0 : -1;
        return true;
    }
    return false;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

int fail() {
    return -1;
}

// Reads exactly size bytes of the named file; prints why not and returns false otherwise. The
// size is compared before any memory is taken for the bitmap.
bool read_raw(const char* name, std::size_t size, zem::Data& dots) {
    const File file(std::fopen(name, "rb"));
    if (!file) {
        zem::kvrxr_error("%s : can't open RAW file %s.\n", zem::kvrxr::pname, name);
        return false;
    }
    struct stat info {};
    if (fstat(fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode)) {
        zem::kvrxr_error("%s : can't read RAW file %s.\n", zem::kvrxr::pname, name);
        return false;
    }
    auto size_error = [&](long long actual) {
        zem::kvrxr_error("%s : RAW file size error %s size(%lld) width(%u) height(%u).\n",
                         zem::kvrxr::pname, name, actual, zem::kvrxr::fwidth, zem::kvrxr::fheight);
        return false;
    };
    const bool regular = S_ISREG(info.st_mode);
    if (regular && static_cast<std::uint64_t>(info.st_size) != size) {
        return size_error(static_cast<long long>(info.st_size));
    }
    if (regular) {
        dots.reserve(size + 1);
    }
    // A pipe or a device tells its size only by its end: it is read in steps, so that a short one
    // costs no more memory than it holds. One byte more than the size tells a longer file.
    constexpr std::size_t kStep = std::size_t{1} << 20;
    std::size_t got = 0;
    while (got <= size) {
        const std::size_t want = std::min(size + 1 - got, kStep);
        dots.resize(got + want);
        const std::size_t n = std::fread(dots.data() + got, 1, want, file.get());
        got += n;
        if (n < want) {
            break;
        }
    }
    dots.resize(got);
    if (std::ferror(file.get())) {
        zem::kvrxr_error("%s : can't read RAW file %s.\n", zem::kvrxr::pname, name);
        return false;
    }
    if (got != size) {
        return size_error(static_cast<long long>(got));
    }
    return true;
}

bool write_all(const zem::Data& job, std::FILE* out) {
    return std::fwrite(job.data(), 1, job.size(), out) == job.size() && std::fflush(out) == 0;
}

int convert(int argc, char** argv, std::FILE* out) {
    zem::Console::setSink([](std::string_view line) {
        std::FILE* messages = zem::kvrxr_error_stream();
        std::fwrite(line.data(), 1, line.size(), messages);
        std::fputc('\n', messages);
    });
    if (int status = 0; long_option(argc, argv, stdout, status)) {
        return status;
    }
    zem::get_options(argc, argv);
    if (zem::infname == nullptr) {
        zem::usage();
    }
    const std::uint32_t width = zem::kvrxr::fwidth;
    const std::uint32_t height = zem::kvrxr::fheight;
    const std::uint64_t size = std::uint64_t{width} * height;
    if (size == 0 || width > std::numeric_limits<std::int32_t>::max() ||
        height > std::numeric_limits<std::int32_t>::max() ||
        size > std::numeric_limits<std::int32_t>::max()) {
        zem::kvrxr_error("%s : frame size error height(%u) width(%u).\n", zem::kvrxr::pname, height,
                         width);
        return fail();
    }
    zem::Data dots;
    if (!read_raw(zem::infname, static_cast<std::size_t>(size), dots)) {
        return fail();
    }
    zem::Data job;
    const std::int32_t n =
        zem::kvrxconvert(dots.data(), dots.size(), job, static_cast<std::int32_t>(width),
                         static_cast<std::int32_t>(height), kPjlBoth,
                         static_cast<std::int32_t>(zem::kvrxr::prinmode),
                         static_cast<std::int32_t>(zem::kvrxr::compress));
    if (n < 0) {
        return fail(); // the engine has said why
    }
    if (!write_all(job, out)) {
        zem::kvrxr_error("%s : can't write job data (%s).\n", zem::kvrxr::pname,
                         std::strerror(errno));
        return fail();
    }
    return 0;
}

} // namespace

int zem_tool(int argc, char** argv, std::FILE* out) {
    zem::kvrxr::pname = "zem";
    try {
        return convert(argc, argv, out);
    } catch (const std::bad_alloc&) {
        zem::kvrxr_error("%s : can't allocate memory for conversion.\n", zem::kvrxr::pname);
        return fail();
    }
}
