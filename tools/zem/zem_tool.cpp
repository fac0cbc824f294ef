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

namespace {

constexpr std::int32_t kPjlBoth = 1;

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
