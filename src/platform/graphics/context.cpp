#include "platform/graphics/cairo_context.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zem {
namespace {

// Cairo refuses image surfaces wider or higher than this.
constexpr int maxPixelSide = 32767;

// Pixels for a length in points; a fraction of a pixel takes a whole one (with a little slack for
// lengths such as 21 x 10.000000001 that are whole in intent).
int pixelsFor(double points, double scale) {
    const double pixels = std::ceil(points * scale - 1e-6);
    if (!std::isfinite(pixels) || pixels < 1 || pixels > maxPixelSide) {
        return 0;
    }
    return static_cast<int>(pixels);
}

void setSource(cairo_t* cr, const Color& color) {
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
}

bool isFinite(const Rect& rect) {
    return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) &&
           std::isfinite(rect.height);
}

// Cairo's ARGB32 and RGB24 pixels are native-endian 32-bit words (B, G, R, A in memory on a
// little-endian machine); pictures keep R, G, B, A bytes. Going through whole words keeps the
// conversion right on either byte order.
template <PixelFormat format> std::uint32_t wordOf(const std::uint8_t* p) {
    if constexpr (format == PixelFormat::grey) {
        return 0xFF000000u | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[0]} << 8) | p[0];
    } else if constexpr (format == PixelFormat::rgb) {
        return 0xFF000000u | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    } else {
        return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) |
               (std::uint32_t{p[1]} << 8) | p[2];
    }
}

template <PixelFormat format> void copyIntoSurface(const Image& image, cairo_surface_t* surface) {
    auto* base = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    constexpr int channels = format == PixelFormat::grey ? 1 : 4;
    for (int y = 0; y < image.pixelHeight(); ++y) {
        auto* row =
            reinterpret_cast<std::uint32_t*>(base + static_cast<std::ptrdiff_t>(y) * stride);
        const std::uint8_t* source = image.pixel(0, y);
        for (int x = 0; x < image.pixelWidth(); ++x, source += channels) {
            row[x] = wordOf<format>(source);
        }
    }
}

// Two of Cairo's native-endian words on a little-endian machine (alpha, red, green, blue from the
// top byte) as the bytes red, green, blue, alpha: red and blue swap places.
std::uint64_t bytesOfWords(std::uint64_t words) {
    return ((words >> 16) & 0x000000FF000000FFu) | (words & 0xFF00FF00FF00FF00u) |
           ((words << 16) & 0x00FF000000FF0000u);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same as below, thirty-two bytes at a time on processors with AVX2: each pixel's bytes put
// in picture order with its top byte all ones, and stored only where that changes them.
__attribute__((target("avx2"))) std::uint8_t* opaqueBytesInPlaceAvx2(std::uint8_t* at,
                                                                     std::uint8_t* end) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2,
                                           1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const __m256i top = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    for (; at + 64 <= end; at += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
        const __m256i bytesA = _mm256_or_si256(_mm256_shuffle_epi8(a, order), top);
        const __m256i bytesB = _mm256_or_si256(_mm256_shuffle_epi8(b, order), top);
        const __m256i same =
            _mm256_and_si256(_mm256_cmpeq_epi8(bytesA, a), _mm256_cmpeq_epi8(bytesB, b));
        if (_mm256_movemask_epi8(same) == -1) {
            continue;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), bytesA);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 32), bytesB);
    }
    return at;
}
#endif

// Cairo's opaque words turned into picture bytes where they lie, a pixel of four bytes each.
// Grey pixels whose top byte is all ones (white and text drawn in black on it) are their own
// picture bytes; sixteen pixels at a time that all are are only read.
void opaqueBytesInPlace(std::vector<std::uint8_t>& pixels) {
    std::uint8_t* at = pixels.data();
    std::uint8_t* const end = at + pixels.size();
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        at = opaqueBytesInPlaceAvx2(at, end);
    }
#endif
#if defined(__SSE2__)
    if constexpr (std::endian::native == std::endian::little) {
        const __m128i ones = _mm_set1_epi32(-1);
        const __m128i top = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        const __m128i low = _mm_set1_epi32(0xFF);
        const __m128i middle = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
        const __m128i third = _mm_set1_epi32(0xFF0000);
        constexpr int block = 4;
        for (; at + 16 * block <= end; at += 16 * block) {
            __m128i v[block];
            for (int i = 0; i < block; ++i) {
                v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
            }
            const __m128i all = _mm_and_si128(_mm_and_si128(v[0], v[1]), _mm_and_si128(v[2], v[3]));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(all, ones)) == 0xFFFF) {
                continue; // white
            }
            __m128i changed = _mm_setzero_si128();
            for (const __m128i w : v) {
                // Red against blue, and a top byte that is not all ones.
                const __m128i redBlue = _mm_and_si128(_mm_xor_si128(w, _mm_srli_epi32(w, 16)), low);
                changed = _mm_or_si128(changed, _mm_or_si128(redBlue, _mm_andnot_si128(w, top)));
            }
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(changed, _mm_setzero_si128())) == 0xFFFF) {
                continue;
            }
            for (int i = 0; i < block; ++i) {
                const __m128i w = v[i];
                const __m128i bytes =
                    _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(w, 16), low),
                                              _mm_and_si128(w, middle)),
                                 _mm_or_si128(_mm_and_si128(_mm_slli_epi32(w, 16), third), top));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16 * i), bytes);
            }
        }
    }
#endif
    for (; at + 4 <= end; at += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, at, 4);
        at[0] = static_cast<std::uint8_t>(word >> 16);
        at[1] = static_cast<std::uint8_t>(word >> 8);
        at[2] = static_cast<std::uint8_t>(word);
        at[3] = 0xFF;
    }
}

} // namespace

cairo_t* GraphicsContext::Impl::cairo() {
    if (!cr) {
        surface.reset(cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
                                                 pixelWidth, pixelHeight));
        cairo_surface_set_device_scale(surface.get(), scale, scale);
        cr.reset(cairo_create(surface.get()));
    }
    return cr.get();
}

cairo_surface_t* GraphicsContext::Impl::drawnSurface() {
    cairo();
    return surface.get();
}

CairoSurfacePtr surfaceFromImage(const Image& image) {
    const int width = image.pixelWidth();
    const int height = image.pixelHeight();
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return nullptr;
    }
    cairo_surface_flush(surface.get());
    switch (image.format()) {
    case PixelFormat::grey:
        copyIntoSurface<PixelFormat::grey>(image, surface.get());
        break;
    case PixelFormat::rgb:
        copyIntoSurface<PixelFormat::rgb>(image, surface.get());
        break;
    case PixelFormat::rgba:
        copyIntoSurface<PixelFormat::rgba>(image, surface.get());
        break;
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

struct ContextFactory {
    static std::unique_ptr<GraphicsContext> make(const Size& size, bool opaque, double scale) {
        if (scale == 0) {
            scale = 1; // the screen's scale
        }
        if (!std::isfinite(scale) || scale < 0) {
            return nullptr;
        }
        const int width = pixelsFor(size.width, scale);
        const int height = pixelsFor(size.height, scale);
        if (width == 0 || height == 0) {
            return nullptr;
        }
        auto impl = std::make_unique<GraphicsContext::Impl>();
        const cairo_format_t format = opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
        impl->surface = reused(format, width, height);
        if (!impl->surface) {
            impl->surface.reset(cairo_image_surface_create(format, width, height));
        }
        if (cairo_surface_status(impl->surface.get()) != CAIRO_STATUS_SUCCESS) {
            return nullptr;
        }
        cairo_surface_set_device_scale(impl->surface.get(), scale, scale);
        impl->cr.reset(cairo_create(impl->surface.get()));
        if (cairo_status(impl->cr.get()) != CAIRO_STATUS_SUCCESS) {
            return nullptr;
        }
        impl->size = size;
        impl->scale = scale;
        impl->opaque = opaque;
        impl->pixelWidth = width;
        impl->pixelHeight = height;
        return std::unique_ptr<GraphicsContext>(new GraphicsContext(std::move(impl)));
    }

    // An opaque context at scale 1 drawing into pixels of its own, white: all ones.
    static std::unique_ptr<GraphicsContext> makeWhite(const Size& size) {
        const int width = pixelsFor(size.width, 1);
        const int height = pixelsFor(size.height, 1);
        if (width == 0 || height == 0) {
            return nullptr;
        }
        // Rows of whole 32-bit words, with no padding, are as Cairo lays out an RGB24 surface
        // of any width, so the pixels can become a picture's as they are.
        const int stride = width * 4;
        if (cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width) != stride) {
            return nullptr;
        }
        auto impl = std::make_unique<GraphicsContext::Impl>();
        impl->pixels.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height),
                            0xFF);
        impl->surface.reset(cairo_image_surface_create_for_data(
            impl->pixels.data(), CAIRO_FORMAT_RGB24, width, height, stride));
        if (cairo_surface_status(impl->surface.get()) != CAIRO_STATUS_SUCCESS) {
            return nullptr;
        }
        impl->cr.reset(cairo_create(impl->surface.get()));
        if (cairo_status(impl->cr.get()) != CAIRO_STATUS_SUCCESS) {
            return nullptr;
        }
        impl->size = size;
        impl->opaque = true;
        impl->pixelWidth = width;
        impl->pixelHeight = height;
        return std::unique_ptr<GraphicsContext>(new GraphicsContext(std::move(impl)));
    }

    // The picture of the context's own pixels, which it gives up; its surface and Cairo context
    // go with them (a new blank surface is made if it is drawn in again).
    static ImagePtr take(GraphicsContext& context) {
        GraphicsContext::Impl& impl = *context.impl_;
        if (impl.pixels.empty() || !impl.surface) {
            return context.makeImage();
        }
        cairo_surface_flush(impl.surface.get());
        impl.cr.reset();
        impl.surface.reset();
        std::vector<std::uint8_t> pixels = std::move(impl.pixels);
        impl.pixels.clear();
        opaqueBytesInPlace(pixels);
        return Image::make(impl.pixelWidth, impl.pixelHeight, PixelFormat::rgb, std::move(pixels),
                           1);
    }

    // Keeps the surface of an ended context for the next context of its size and format on this
    // thread: contexts of one size follow one another (a strip for every pass of a text), and a
    // fresh surface costs all its pages again.
    static void recycle(std::unique_ptr<GraphicsContext> context) {
        // A surface over a context's own pixels goes with them.
        if (context && context->impl_->surface && context->impl_->pixels.empty()) {
            context->impl_->cr.reset();
            spare() = std::move(context->impl_->surface);
        }
    }

private:
    static CairoSurfacePtr& spare() {
        thread_local CairoSurfacePtr surface;
        return surface;
    }

    // The spare surface when it is of the size and format, cleared as a new one starts: black
    // when opaque, else transparent.
    static CairoSurfacePtr reused(cairo_format_t format, int width, int height) {
        CairoSurfacePtr& surface = spare();
        if (!surface || cairo_image_surface_get_format(surface.get()) != format ||
            cairo_image_surface_get_width(surface.get()) != width ||
            cairo_image_surface_get_height(surface.get()) != height ||
            cairo_surface_get_reference_count(surface.get()) != 1) {
            return nullptr;
        }
        cairo_surface_flush(surface.get());
        std::memset(cairo_image_surface_get_data(surface.get()), 0,
                    static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get())) *
                        static_cast<std::size_t>(height));
        cairo_surface_mark_dirty(surface.get());
        return std::move(surface);
    }
};

GraphicsContext::GraphicsContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GraphicsContext::~GraphicsContext() = default;

Size GraphicsContext::size() const {
    return impl_->size;
}
double GraphicsContext::scale() const {
    return impl_->scale;
}
bool GraphicsContext::isOpaque() const {
    return impl_->opaque;
}

void GraphicsContext::setInterpolationQuality(InterpolationQuality quality) {
    impl_->quality = quality;
}
InterpolationQuality GraphicsContext::interpolationQuality() const {
    return impl_->quality;
}

void GraphicsContext::setFillColor(const Color& color) {
    impl_->fill = color;
}

void GraphicsContext::fillRect(const Rect& rect) {
    if (!isFinite(rect)) {
        return;
    }
    cairo_t* cr = impl_->cairo();
    cairo_new_path(cr);
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    setSource(cr, impl_->fill);
    cairo_fill(cr);
}

void GraphicsContext::setStrokeColor(const Color& color) {
    impl_->stroke = color;
}

void GraphicsContext::strokeRectWithWidth(const Rect& rect, double width) {
    if (!isFinite(rect) || !std::isfinite(width) || width <= 0) {
        return;
    }
    cairo_t* cr = impl_->cairo();
    cairo_new_path(cr);
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    cairo_set_line_width(cr, width);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    setSource(cr, impl_->stroke);
    cairo_stroke(cr);
}

void GraphicsContext::translate(double tx, double ty) {
    cairo_translate(impl_->cairo(), tx, ty);
}

void GraphicsContext::rotate(double radians) {
    cairo_rotate(impl_->cairo(), radians);
}

void GraphicsContext::drawImage(const Image& image, const Rect& rect) {
    if (image.pixelWidth() == 0 || image.pixelHeight() == 0 || !isFinite(rect) || rect.width == 0 ||
        rect.height == 0) {
        return;
    }
    auto source = surfaceFromImage(image);
    if (!source) {
        return;
    }
    cairo_t* cr = impl_->cairo();
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    cairo_clip(cr);
    cairo_translate(cr, rect.x, rect.y);
    cairo_scale(cr, rect.width / image.pixelWidth(), rect.height / image.pixelHeight());
    cairo_set_source_surface(cr, source.get(), 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    cairo_pattern_set_filter(pattern, impl_->quality == InterpolationQuality::none
                                          ? CAIRO_FILTER_NEAREST
                                          : CAIRO_FILTER_GOOD);
    // Edge pixels repeat outwards, so smoothing does not fade the border into transparency.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
}

ImagePtr GraphicsContext::makeImage() const {
    cairo_surface_t* surface = impl_->drawnSurface();
    cairo_surface_flush(surface);
    const int width = impl_->pixelWidth;
    const int height = impl_->pixelHeight;
    const std::uint8_t* base = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    if (base == nullptr) {
        return nullptr;
    }
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) *
                                     static_cast<std::size_t>(height) * 4);
    const bool opaque = impl_->opaque;
    std::uint8_t* out = pixels.data();
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = base + static_cast<std::ptrdiff_t>(y) * stride;
        int x = 0;
        if constexpr (std::endian::native == std::endian::little) {
            // Two pixels a word: Cairo's native-endian words (alpha, red, green, blue from the
            // top byte) become the bytes red, green, blue, alpha by swapping red and blue.
            const std::uint64_t alpha = opaque ? 0xFF000000FF000000u : 0;
            for (; x + 2 <= width; x += 2, out += 8) {
                std::uint64_t words = 0;
                std::memcpy(&words, row + 4 * x, 8);
                words = bytesOfWords(words | alpha);
                std::memcpy(out, &words, 8);
            }
        }
        for (; x < width; ++x, out += 4) {
            std::uint32_t word = 0;
            std::memcpy(&word, row + 4 * x, 4);
            out[0] = static_cast<std::uint8_t>(word >> 16);
            out[1] = static_cast<std::uint8_t>(word >> 8);
            out[2] = static_cast<std::uint8_t>(word);
            out[3] = opaque ? 0xFF : static_cast<std::uint8_t>(word >> 24);
        }
    }
    return Image::make(width, height, impl_->opaque ? PixelFormat::rgb : PixelFormat::rgba,
                       std::move(pixels), impl_->scale);
}

namespace {

// Per thread, like the platform's: each thread draws into the contexts it began.
thread_local std::vector<std::unique_ptr<GraphicsContext>> contextStack;

} // namespace

void beginImageContextWithOptions(const Size& size, bool opaque, double scale) {
    contextStack.push_back(ContextFactory::make(size, opaque, scale));
}

void beginImageContext(const Size& size) {
    beginImageContextWithOptions(size, false, 1);
}

GraphicsContext* currentContext() {
    return contextStack.empty() ? nullptr : contextStack.back().get();
}

ImagePtr imageFromCurrentImageContext() {
    GraphicsContext* context = currentContext();
    return context ? context->makeImage() : nullptr;
}

void beginWhiteImageContext(const Size& size) {
    contextStack.push_back(ContextFactory::makeWhite(size));
}

ImagePtr takeImageFromCurrentImageContext() {
    GraphicsContext* context = currentContext();
    return context ? ContextFactory::take(*context) : nullptr;
}

void endImageContext() {
    if (!contextStack.empty()) {
        ContextFactory::recycle(std::move(contextStack.back()));
        contextStack.pop_back();
    }
}

} // namespace zem
