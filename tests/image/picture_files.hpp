// Picture files made on the spot for the loader suites: PNGs of any colour type with chunks of
// our choosing (stored, uncompressed deflate), EXIF blocks, and a temporary resource folder.
#pragma once

#include "zemkit/data.hpp"
#include "zemkit/graphics.hpp"

#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zem::test {

inline std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

inline void putBe32(Data& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

// One chunk; `badCrc` spoils its check value.
inline Data pngChunk(const std::string& type, const Data& data, bool badCrc = false) {
    Data out;
    putBe32(out, static_cast<std::uint32_t>(data.size()));
    Data body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    putBe32(out, crc32(body.data(), body.size()) ^ (badCrc ? 1u : 0u));
    return out;
}

// A zlib stream of stored blocks.
inline Data storedZlib(const Data& raw) {
    Data out = {0x78, 0x01};
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        out.push_back(at + n == raw.size() ? 1 : 0);
        out.insert(out.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                               static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)});
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                   raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < raw.size());
    std::uint32_t a = 1, b = 0;
    for (const std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    putBe32(out, b << 16 | a);
    return out;
}

// An 8-bit PNG of the colour type (0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA) with the
// samples row after row, and the chunks given before its image data.
inline Data pngFile(int width, int height, int colourType, const Data& samples,
                    const std::vector<Data>& chunks = {}) {
    const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    const std::size_t rowBytes = static_cast<std::size_t>(width * channels[colourType]);
    Data raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0); // no filter
        const auto row = samples.begin() + static_cast<std::ptrdiff_t>(rowBytes * y);
        raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(rowBytes));
    }
    Data header;
    putBe32(header, static_cast<std::uint32_t>(width));
    putBe32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, static_cast<std::uint8_t>(colourType), 0, 0, 0});
    Data file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto add = [&](const Data& chunk) {
        file.insert(file.end(), chunk.begin(), chunk.end());
    };
    add(pngChunk("IHDR", header));
    for (const Data& chunk : chunks) {
        add(chunk);
    }
    add(pngChunk("IDAT", storedZlib(raw)));
    add(pngChunk("IEND", {}));
    return file;
}

// An EXIF block (a big-endian TIFF structure) holding only the orientation.
inline Data exifOrientationBlock(int orientation) {
    return {'M',  'M',  0, 42, 0, 0, 0, 8, 0, 1,
            0x01, 0x12, 0, 3,  0, 0, 0, 1, 0, static_cast<std::uint8_t>(orientation),
            0,    0,    0, 0,  0, 0};
}

// A JPEG's bytes with an APP1 EXIF segment after its start marker.
inline Data withExif(const Data& jpeg, const Data& exif) {
    Data app = {0xFF, 0xE1};
    const std::size_t length = exif.size() + 8;
    app.insert(app.end(), {static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length), 'E', 'x', 'i', 'f', 0, 0});
    app.insert(app.end(), exif.begin(), exif.end());
    Data out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), app.begin(), app.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

inline Data encoded(const std::string& extension, const cv::Mat& mat,
                    const std::vector<int>& params = {}) {
    std::vector<std::uint8_t> bytes;
    cv::imencode(extension, mat, bytes, params);
    return bytes;
}

// A BGR matrix of noise, the same on every run.
inline cv::Mat noiseMat(int width, int height, unsigned seed = 5) {
    cv::Mat mat(height, width, CV_8UC3);
    std::mt19937 random(seed);
    for (auto it = mat.begin<cv::Vec3b>(); it != mat.end<cv::Vec3b>(); ++it) {
        *it = cv::Vec3b(random() & 0xFF, random() & 0xFF, random() & 0xFF);
    }
    return mat;
}

// A fresh folder made the resource folder while it lives, with the files written into it.
class ResourceFolder {
public:
    ResourceFolder() {
        char name[] = "/tmp/zemkit_pictures_XXXXXX";
        root_ = ::mkdtemp(name);
        folder_ = root_ / "resources";
        std::filesystem::create_directories(folder_);
        previous_ = Resources::path();
        Resources::setPath(folder_);
    }
    ~ResourceFolder() {
        Resources::setPath(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ResourceFolder(const ResourceFolder&) = delete;
    ResourceFolder& operator=(const ResourceFolder&) = delete;

    // Writes the bytes at a path relative to the resource folder ("../x" lands beside it).
    void write(const std::string& name, const Data& bytes) const {
        const auto path = folder_ / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path root_;
    std::filesystem::path folder_;
    std::filesystem::path previous_;
};

// Captures what is written to the standard error descriptor while it lives.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = ::dup(2);
        ::dup2(::fileno(file_), 2);
    }
    ~StderrCapture() { text(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Ends the capture and gives what was written.
    std::string text() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
            std::rewind(file_);
            char chunk[256];
            std::size_t got = 0;
            while ((got = std::fread(chunk, 1, sizeof chunk, file_)) > 0) {
                text_.append(chunk, got);
            }
            std::fclose(file_);
        }
        return text_;
    }

private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
    std::string text_;
};

} // namespace zem::test
