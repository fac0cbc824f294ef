/*
 * Passes TIFF data through libtiff by way of temporary files and returns plain structs and byte
 * vectors, so the tests never handle a libtiff object. One function reads a finished file, another
 * lets libtiff code a single row, and the last packs dots by hand to give the expected pixels.
 * libtiff's message handlers are global to the process, so a global pointer leads their text to
 * the result being filled.
 */
#include "tiff/tiff_reader.hpp"

#include <tiffio.h>

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace zem::test {
namespace {

std::mutex notice_lock;
// Null while no capture is alive; collect then drops the message.
std::vector<std::string>* notice_sink = nullptr;

// Has the form libtiff asks of a handler. Text beyond 1023 characters is cut, and a null module
// name becomes an empty one.
void collect(const char* module, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> hold(notice_lock);
    if (notice_sink != nullptr) {
        notice_sink->push_back(std::string(module != nullptr ? module : "") + ": " + text);
    }
}

// Routes libtiff's warnings and errors into one list while it lives.
class NoticeCapture {
public:
    // Keeps the handlers it replaces, for the destructor to put back. One capture may live at a
    // time, because the end of a capture sets the list to null and not to an earlier one.
    explicit NoticeCapture(std::vector<std::string>* into) {
        notice_sink = into;
        old_warning_ = TIFFSetWarningHandler(collect);
        old_error_ = TIFFSetErrorHandler(collect);
    }
    ~NoticeCapture() {
        TIFFSetWarningHandler(old_warning_);
        TIFFSetErrorHandler(old_error_);
        notice_sink = nullptr;
    }
    NoticeCapture(const NoticeCapture&) = delete;
    NoticeCapture& operator=(const NoticeCapture&) = delete;

private:
    TIFFErrorHandler old_warning_;
    TIFFErrorHandler old_error_;
};

// A file that exists for one scope.
class TempFile {
public:
    TempFile() {
        static std::atomic<int> counter{0};
        // The process id keeps test programs running side by side apart, and the counter keeps
        // files within one process apart.
        path_ = std::filesystem::temp_directory_path() / ("zem-tiff-" + std::to_string(::getpid()) +
                                                          "-" + std::to_string(counter++) + ".tif");
    }
    ~TempFile() {
        // With an error code the removal doesn't throw, even if the file was never created.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

} // namespace

TiffRead read_tiff(const Bytes& tiff) {
    TiffRead result;
    TempFile file;
    {
        // The inner scope closes the stream, so the bytes are on disk before libtiff opens the
        // file.
        std::ofstream out(file.path(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(tiff.data()),
                  static_cast<std::streamsize>(tiff.size()));
    }
    // Set up before TIFFOpen, which already reads the directory and may warn about it.
    NoticeCapture capture(&result.notices);
    TIFF* t = TIFFOpen(file.path().c_str(), "r");
    if (t == nullptr) {
        return result;
    }
    result.opened = true;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &result.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &result.height);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &result.compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &result.photometric);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &result.samples);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &result.bits);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &result.x_resolution);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &result.y_resolution);
    const tmsize_t size = TIFFScanlineSize(t);
    // A size of 0 reads no rows at all. A row that fails ends the loop, so the caller sees fewer
    // rows than the height.
    for (std::uint32_t y = 0; y < result.height && size > 0; ++y) {
        Bytes row(static_cast<std::size_t>(size));
        if (TIFFReadScanline(t, row.data(), y, 0) != 1) {
            break;
        }
        result.rows.push_back(std::move(row));
    }
    TIFFClose(t);
    return result;
}

Bytes libtiff_ccittrle(const Bytes& row, std::uint32_t width) {
    TempFile file;
    TIFF* t = TIFFOpen(file.path().c_str(), "w");
    if (t == nullptr) {
        return {};
    }
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTRLE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1u);
    // TIFFWriteScanline takes a pointer to non-const data.
    Bytes copy = row;
    const bool wrote = TIFFWriteScanline(t, copy.data(), 0, 0) == 1;
    // Closing writes out the strip and the directory, which the second open depends on.
    TIFFClose(t);
    if (!wrote) {
        return {};
    }
    t = TIFFOpen(file.path().c_str(), "r");
    if (t == nullptr) {
        return {};
    }
    Bytes raw(static_cast<std::size_t>(TIFFRawStripSize(t, 0)));
    const tmsize_t n = TIFFReadRawStrip(t, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
    TIFFClose(t);
    // A failed read returns -1 and becomes an empty vector.
    raw.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return raw;
}

Bytes pack_expected_row(const std::uint8_t* dots, std::size_t width) {
    Bytes row((width + 7) / 8, 0);
    for (std::size_t x = 0; x < width; ++x) {
        // Only the lowest bit decides: 0x81 is ink, 0xFE is not.
        if (dots[x] & 1) {
            row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
    return row;
}

} // namespace zem::test
