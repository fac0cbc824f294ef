#include "engine/kvrxconvert.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "engine/kvrxr_render.hpp"
#include "zemkit/convert.hpp"

namespace zem {
namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

std::string format_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string format_line(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) {
        return {};
    }
    return std::string(buffer,
                       std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

// Fails a conversion whose sizes the engine cannot take, before anything reads the bitmap.
bool sizes_acceptable(std::size_t input_length, std::int32_t width, std::int32_t height) {
    if (width < 0 || height < 0) {
        kvrxr_error("zem : frame size error height(%d) width(%d).\n", height, width);
        return false;
    }
    const std::uint64_t dots = std::uint64_t(width) * std::uint64_t(height);
    if (dots > std::uint64_t(kInt32Max)) {
        kvrxr_error("zem : image size error height(%d) width(%d) limit(%" PRId64 ").\n", height,
                    width, kInt32Max);
        return false;
    }
    if (dots > input_length) {
        kvrxr_error("zem : image data size error height(%d) width(%d) length(%zu).\n", height,
                    width, input_length);
        return false;
    }
    return true;
}

} // namespace

std::mutex& kvrxr_engine_lock() {
    static std::mutex lock;
    return lock;
}

std::int32_t fxwrite(const void* source, std::size_t length, std::size_t count, mem_file* out) {
    if (!source || !out) {
        return 0;
    }
    if (length != 0 && count > std::size_t(kInt32Max) / length) {
        return 0;
    }
    const std::size_t bytes = length * count;
    if (out->length < 0 || bytes > std::size_t(kInt32Max - out->length)) {
        return 0;
    }
    const std::size_t end = std::size_t(out->length) + bytes;
    if (out->store) {
        // The store holds exactly what was written; grow it and keep base on it.
        if (out->store->size() != std::size_t(out->length)) {
            out->store->resize(std::size_t(out->length));
        }
        const auto* first = static_cast<const std::uint8_t*>(source);
        try {
            out->store->insert(out->store->end(), first, first + bytes);
        } catch (const std::bad_alloc&) {
            return 0; // a failed write: the stream keeps what it held
        }
        out->base = out->store->data();
        out->capacity = static_cast<std::int32_t>(end);
    } else {
        if (!out->base || out->capacity < 0 || end > std::size_t(out->capacity)) {
            return 0;
        }
        std::memcpy(out->base + out->length, source, bytes);
    }
    out->length = static_cast<std::int32_t>(end);
    return static_cast<std::int32_t>(count);
}

// kvrxconvert under the engine's lock; may throw std::bad_alloc.
static std::int32_t convert_locked(const std::uint8_t* input, std::size_t input_length,
                                   Data& output, std::int32_t width, std::int32_t height,
                                   std::int32_t pjlmode, std::int32_t datamode,
                                   std::int32_t compmode) {
    kvrxr_output_line(format_line(" kvrxr w:%d,h:%d,pjlmode:%d,datamode:%d,compmode:%d", width,
                                  height, pjlmode, datamode, compmode));
    output.clear();
    if (!sizes_acceptable(input_length, width, height)) {
        return -1;
    }
    const std::int32_t dots = width * height; // checked above to fit

    mem_file in;
    in.base = const_cast<std::uint8_t*>(input); // the planes are only read
    in.capacity = dots;
    mem_file out;
    out.store = &output;
    // Room for the page packed to one bit a dot, which the piece exceeds only when its bands are
    // stored raw and very narrow (it then grows). Compressed, the piece is far smaller, and the
    // pages of the room it never writes are never touched; reserving it whole spares a tall page
    // the copies, and the old and new buffers side by side, of growing as it goes.
    output.reserve(std::size_t(dots) / 8 + 4096);

    convert_options options;
    options.name = "zem";
    options.planes = 1;
    options.depth = 1;
    options.compress = compmode == 1 ? 1 : 6;
    options.resolution = 600;
    options.width = std::uint32_t(width);
    options.height = std::uint32_t(height);
    options.plane[0] = &in;
    options.output = &out;

    pjl_config config;
    config.pjlmode = pjlmode;
    config.paper = 31;
    config.copies = 1;
    config.smooth = 0;
    config.datamode = datamode;
    config.duplex = 0;

    if (!kvrxr_render(&options, &config)) {
        output.clear();
        return -1;
    }
    kvrxr_output_line(format_line(" kvrxr in:%d,out:%d,rate:%0.5f", dots, out.length,
                                  double(out.length) / double(dots)));
    output.resize(std::size_t(out.length));
    return out.length;
}

std::int32_t kvrxconvert(const std::uint8_t* input, std::size_t input_length, Data& output,
                         std::int32_t width, std::int32_t height, std::int32_t pjlmode,
                         std::int32_t datamode, std::int32_t compmode) {
    std::lock_guard lock(kvrxr_engine_lock());
    try {
        return convert_locked(input, input_length, output, width, height, pjlmode, datamode,
                              compmode);
    } catch (const std::bad_alloc&) {
        // The page has released what it held while unwinding; the next page starts afresh.
        output.clear();
        kvrxr_error("zem : can't allocate memory for conversion.\n");
        return -1;
    }
}

PJLConvertWrapper& PJLConvertWrapper::sharedManager() {
    static PJLConvertWrapper* const instance = new PJLConvertWrapper(); // never released
    return *instance;
}

std::optional<Data> PJLConvertWrapper::convertWithData(const Data& data, std::int64_t width,
                                                       std::int64_t height, std::int64_t pjlMode,
                                                       std::int64_t dataMode,
                                                       std::int64_t compMode) const {
    // Sizes that do not fit the engine's 32-bit fields are refused rather than truncated into
    // another, wrong picture.
    if (width < 0 || width > kInt32Max || height < 0 || height > kInt32Max) {
        kvrxr_error("zem : frame size error height(%" PRId64 ") width(%" PRId64 ").\n", height,
                    width);
        return std::nullopt;
    }
    try {
        // The engine only reads the bitmap, so it works on the caller's bytes: a copy would
        // double the memory of a tall page and add its time for nothing.
        Data out;
        const std::int32_t written =
            kvrxconvert(data.data(), data.size(), out, static_cast<std::int32_t>(width),
                        static_cast<std::int32_t>(height), static_cast<std::int32_t>(pjlMode),
                        static_cast<std::int32_t>(dataMode), static_cast<std::int32_t>(compMode));
        if (written < 0) {
            return std::nullopt;
        }
        return out;
    } catch (const std::bad_alloc&) {
        kvrxr_error("zem : can't allocate memory for conversion.\n");
        return std::nullopt;
    }
}

} // namespace zem
