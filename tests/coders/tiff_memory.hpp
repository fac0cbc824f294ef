// libtiff over a byte vector: wraps a coded fax strip in a TIFF and decodes it, or codes packed
// rows with libtiff's own fax encoders. Used to check our planes with code nobody here wrote.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace zem::test {

// The fax flavours as TIFF tags.
enum class Fax { mh, mr, mmr };

// One object carries a TIFF through two sessions: what a "w" handle writes stays in bytes, and a
// later "r" handle reads it back. libtiff holds this object's address as its client handle, so the
// object must neither move nor die while a TIFF is open.
class TiffMemory {
public:
    std::vector<std::uint8_t> bytes;

    // Opens a TIFF over the vector; mode "w" or "r". Null on failure.
    TIFF* open(const char* mode) {
        // Only the position is rewound and the bytes stay, since reading back depends on them.
        position_ = 0;
        return TIFFClientOpen("memory", mode, this, &read, &write, &seek, &close, &size, &map,
                              &unmap);
    }

private:
    toff_t position_ = 0;

    static TiffMemory* self(thandle_t h) { return static_cast<TiffMemory*>(h); }
    static tsize_t read(thandle_t h, tdata_t buffer, tsize_t count) {
        TiffMemory* m = self(h);
        // The sizes are unsigned, so a position past the end has to be caught before the
        // subtraction wraps. With 10 bytes and position 8, a read of 4 finds 2 available and
        // returns 2.
        const auto available =
            m->position_ < m->bytes.size() ? m->bytes.size() - m->position_ : toff_t{0};
        const auto n = std::min<toff_t>(static_cast<toff_t>(count), available);
        std::memcpy(buffer, m->bytes.data() + m->position_, n);
        m->position_ += n;
        return static_cast<tsize_t>(n);
    }
    static tsize_t write(thandle_t h, tdata_t buffer, tsize_t count) {
        TiffMemory* m = self(h);
        const auto end = m->position_ + static_cast<toff_t>(count);
        // The vector grows only when a write passes its end. Going back to patch 4 bytes at
        // position 4 of a 100-byte file gives end 8 and keeps the size at 100.
        if (m->bytes.size() < end) {
            m->bytes.resize(end);
        }
        std::memcpy(m->bytes.data() + m->position_, buffer, static_cast<std::size_t>(count));
        m->position_ = end;
        return count;
    }
    static toff_t seek(thandle_t h, toff_t offset, int whence) {
        TiffMemory* m = self(h);
        if (whence == SEEK_SET) {
            m->position_ = offset;
        } else if (whence == SEEK_CUR) {
            m->position_ += offset;
        } else {
            // toff_t is unsigned, so a backward offset arrives as a huge number and the addition
            // wraps round to the right place.
            m->position_ = m->bytes.size() + offset;
        }
        return m->position_;
    }
    // Closing leaves the bytes alone, which is what lets a second handle read them.
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t h) { return self(h)->bytes.size(); }
    // Zero tells libtiff that the file can't be mapped, so it goes through read and seek instead.
    static int map(thandle_t, tdata_t*, toff_t*) { return 0; }
    static void unmap(thandle_t, tdata_t, toff_t) {}
};

// libtiff's complaints, collected instead of printed.
inline std::string& tiffMessages() {
    // One string serves the whole process, so messages pile up across TIFFs until someone clears
    // them.
    static std::string messages;
    return messages;
}

inline void quietTiff() {
    // The static's initialiser runs on the first call only; libtiff's handlers are global and need
    // setting just once.
    static const bool once = [] {
        auto collect = [](const char* module, const char* format, va_list args) {
            char line[512];
            std::vsnprintf(line, sizeof line, format, args);
            tiffMessages() += std::string(module ? module : "") + ": " + line + "\n";
        };
        // The lambda must stay without captures to convert to libtiff's plain function pointer,
        // hence the shared string.
        TIFFSetErrorHandler(collect);
        // Warnings are dropped, so they can't make decodeFax reject a strip.
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)once;
}

inline void setFaxTags(TIFF* tif, Fax fax, std::uint32_t width, std::uint32_t rows) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
    // All rows go in one strip, so the callers need only strip 0.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    if (fax == Fax::mmr) {
        // The compression comes before its options, because libtiff knows the option tags only
        // once the codec is chosen.
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_GROUP4OPTIONS, 0);
    } else {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, fax == Fax::mr ? GROUP3OPT_2DENCODING : 0);
    }
}

// Decodes one coded strip of rows x width dots into packed rows (width / 8 bytes each); none
// when libtiff reports an error.
inline std::optional<std::vector<std::uint8_t>> decodeFax(const std::uint8_t* code,
                                                          std::size_t length, Fax fax,
                                                          std::uint32_t width, std::uint32_t rows) {
    quietTiff();
    // Success is judged below by this string being empty, so messages of an earlier call must go
    // first.
    tiffMessages().clear();
    TiffMemory memory;
    TIFF* out = memory.open("w");
    if (out == nullptr) {
        return std::nullopt;
    }
    setFaxTags(out, fax, width, rows);
    std::vector<std::uint8_t> copy(code, code + length);
    TIFFWriteRawStrip(out, 0, copy.data(), static_cast<tmsize_t>(copy.size()));
    // Closing writes the directory, without which the bytes can't be opened for reading.
    TIFFClose(out);

    TIFF* in = memory.open("r");
    if (in == nullptr) {
        return std::nullopt;
    }
    // Width is taken as a multiple of 8: 1200 dots by 10 rows make 150 x 10 = 1500 bytes.
    std::vector<std::uint8_t> rowsOut(static_cast<std::size_t>(width / 8) * rows);
    const tmsize_t got =
        TIFFReadEncodedStrip(in, 0, rowsOut.data(), static_cast<tmsize_t>(rowsOut.size()));
    TIFFClose(in);
    // libtiff can report a damaged row and still return the full size, so both signs are checked.
    if (got != static_cast<tmsize_t>(rowsOut.size()) || !tiffMessages().empty()) {
        return std::nullopt;
    }
    return rowsOut;
}

// Codes packed rows with libtiff; returns the strip's bytes. With a TIFF already open the
// caller can time TIFFWriteEncodedStrip alone (see codeFaxInto).
inline std::vector<std::uint8_t> encodeFax(const std::uint8_t* rows_data, Fax fax,
                                           std::uint32_t width, std::uint32_t rows) {
    quietTiff();
    TiffMemory memory;
    TIFF* out = memory.open("w");
    setFaxTags(out, fax, width, rows);
    std::vector<std::uint8_t> copy(rows_data,
                                   rows_data + static_cast<std::size_t>(width / 8) * rows);
    TIFFWriteEncodedStrip(out, 0, copy.data(), static_cast<tmsize_t>(copy.size()));
    TIFFClose(out);

    TIFF* in = memory.open("r");
    // The array belongs to the open TIFF and must be used before TIFFClose; its first entry is the
    // length of the single strip.
    toff_t* counts = nullptr;
    TIFFGetField(in, TIFFTAG_STRIPBYTECOUNTS, &counts);
    std::vector<std::uint8_t> strip(counts != nullptr ? counts[0] : 0);
    // The raw read hands back the coded bytes as they are, without decoding them.
    TIFFReadRawStrip(in, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFClose(in);
    return strip;
}

} // namespace zem::test
