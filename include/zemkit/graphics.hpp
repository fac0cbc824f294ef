// Pictures and the drawing layer that print images are composed with: a picture type with a size
// in points, a scale and its pixels, a per-thread stack of image contexts to draw into, fills,
// strokes, transforms, picture drawing and one-line strings. Coordinates are in points with the
// origin at the top-left corner and y growing downwards; one point of a picture at scale 1 is one
// dot of the print bitmap.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zemkit/export_begin.hpp"
namespace zem {

struct Point {
    double x = 0;
    double y = 0;
};

struct Size {
    double width = 0;
    double height = 0;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The width and height of a rectangle, as positive lengths.
double rectGetWidth(const Rect& rect);
double rectGetHeight(const Rect& rect);

// A colour with components from 0 to 1, not premultiplied.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static Color white() { return {1, 1, 1, 1}; }
    static Color black() { return {0, 0, 0, 1}; }
};

// How the pixels of a picture are laid out in memory, row after row without padding.
enum class PixelFormat {
    grey, // one byte per pixel
    rgb,  // four bytes per pixel: red, green, blue and one unused byte
    rgba, // four bytes per pixel: red, green, blue, alpha; the colours premultiplied by alpha
};

// A picture: pixels with a scale (pixels per point). Its size in points is its pixel size divided
// by its scale. Pictures do not change once made and are shared through `ImagePtr`; a null
// `ImagePtr` is "no picture", which is not the same as the empty 0 x 0 picture.
class Image {
public:
    // The empty picture: 0 x 0 points, scale 1.
    Image();

    // A picture of the given pixels, or none when the buffer does not hold exactly
    // width x height pixels of the format, or when a size is negative or the scale not above 0.
    static std::shared_ptr<const Image> make(int pixelWidth, int pixelHeight, PixelFormat format,
                                             std::vector<std::uint8_t> pixels, double scale = 1);

    Size size() const;
    double scale() const { return scale_; }
    int pixelWidth() const { return pixelWidth_; }
    int pixelHeight() const { return pixelHeight_; }
    PixelFormat format() const { return format_; }
    int channels() const { return format_ == PixelFormat::grey ? 1 : 4; }
    std::size_t bytesPerRow() const {
        return static_cast<std::size_t>(pixelWidth_) * static_cast<std::size_t>(channels());
    }
    bool hasAlpha() const { return format_ == PixelFormat::rgba; }
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }
    // The pixel at column x of row y, one byte per channel.
    const std::uint8_t* pixel(int x, int y) const {
        return pixels_.data() + static_cast<std::size_t>(y) * bytesPerRow() +
               static_cast<std::size_t>(x) * static_cast<std::size_t>(channels());
    }

private:
    Image(int pixelWidth, int pixelHeight, PixelFormat format, std::vector<std::uint8_t> pixels,
          double scale);

    int pixelWidth_ = 0;
    int pixelHeight_ = 0;
    PixelFormat format_ = PixelFormat::rgb;
    double scale_ = 1;
    std::vector<std::uint8_t> pixels_;
};

using ImagePtr = std::shared_ptr<const Image>;

// A font by family and size in points. In a context of scale 1 a font of n points has a line box
// of about n dots per em.
struct Font {
    std::string family;
    double pointSize = 12;

    // The kit's default sans-serif face.
    static Font systemFont(double size);
    Font withSize(double size) const { return {family, size}; }
};

// The size of the line box of a one-line string drawn in the font (UTF-8 text).
Size measureString(std::string_view text, const Font& font);

enum class InterpolationQuality {
    none,   // enlarged pictures keep hard pixel edges (nearest neighbour)
    normal, // smoothing
};

// A drawing context over a raster of the context's size times its scale. Get one with
// beginImageContext() and currentContext().
class GraphicsContext {
public:
    ~GraphicsContext();
    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;

    Size size() const;
    double scale() const;
    bool isOpaque() const;

    void setInterpolationQuality(InterpolationQuality quality);
    InterpolationQuality interpolationQuality() const;

    void setFillColor(const Color& color);
    void fillRect(const Rect& rect);

    void setStrokeColor(const Color& color);
    // Strokes the outline of the rectangle with a line of the given width centred on its edges.
    void strokeRectWithWidth(const Rect& rect, double width);

    // Transforms act on later drawing; the one applied last acts first on the coordinates drawn.
    // A rotation by a maps (x, y) to (x cos a - y sin a, x sin a + y cos a): with y downwards a
    // positive angle turns clockwise as seen.
    void translate(double tx, double ty);
    void rotate(double radians);

    // Draws the whole picture scaled to fill the rectangle; what falls outside is clipped.
    void drawImage(const Image& image, const Rect& rect);
    // Draws a one-line string in black with the top-left corner of its line box at the point.
    void drawString(std::string_view text, const Point& point, const Font& font);

    // A picture of what was drawn: the context's size and scale; without alpha when the context
    // is opaque.
    ImagePtr makeImage() const;

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    friend struct ContextFactory;
    explicit GraphicsContext(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The image-context stack of the calling thread; drawing goes to the context begun last.
//
// Begins a context of the size in points. A scale of 0 stands for the screen's scale, which is 1
// here. An opaque context starts black, another transparent. When no context can be had (a side
// of 0 or less, or too large a raster) an empty entry is pushed all the same, so that
// currentContext() gives none and every begin still pairs with one end.
void beginImageContextWithOptions(const Size& size, bool opaque, double scale);
// Not opaque, scale 1.
void beginImageContext(const Size& size);
// The context begun last, or none.
GraphicsContext* currentContext();
// A picture of the current context, or none without one.
ImagePtr imageFromCurrentImageContext();
// Ends the context begun last; without one it does nothing.
void endImageContext();

// Begins a context for the lifetime of the scope.
class ImageContextScope {
public:
    ImageContextScope(const Size& size, bool opaque, double scale) {
        beginImageContextWithOptions(size, opaque, scale);
    }
    ~ImageContextScope() { endImageContext(); }
    ImageContextScope(const ImageContextScope&) = delete;
    ImageContextScope& operator=(const ImageContextScope&) = delete;
    GraphicsContext* context() const { return currentContext(); }
};

// A generator of pictures looked up by name, such as the symbol generators that image composition
// draws codes with: set its defaults, then its inputs by key, and take its output picture (one
// pixel per module for a symbol, scale 1). Generators are registered by the code that provides
// them.
class ImageFilter {
public:
    using Factory = std::function<std::shared_ptr<ImageFilter>()>;

    virtual ~ImageFilter() = default;

    // A new filter of the name, or none when no filter has the name.
    static std::shared_ptr<ImageFilter> filterWithName(std::string_view name);
    // Makes the name give filters from the factory, in place of any before; an empty factory
    // removes the name.
    static void registerFilter(std::string name, Factory factory);

    virtual void setDefaults() = 0;
    // Sets an input; a value of a type the filter does not take for the key clears that input.
    virtual void setValue(std::any value, std::string_view key) = 0;
    // The picture made from the inputs, or none when they make none.
    virtual ImagePtr outputImage() = 0;
};

// The folder the host's resources are read from (picture files by name). By default the folder
// of the running program.
class Resources {
public:
    static void setPath(std::filesystem::path path);
    static std::filesystem::path path();
    // The resource path with the name appended as a path component: a leading "/" of the name
    // does not make it absolute.
    static std::filesystem::path pathForName(std::string_view name);
};

} // namespace zem

#include "zemkit/export_end.hpp"
