// Hand-made pieces of what a printer is sent: PJL command frames and the raster job stream of
// a pass, byte for byte, written here independently of the kit's own writers.
#pragma once

#include "zemkit/data.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zem::simtest {

inline Data bytes(const std::string& text) {
    return Data(text.begin(), text.end());
}

inline Data cat(std::initializer_list<Data> parts) {
    Data all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

inline const std::string uel = "\x1B%-12345X";

// A PJL command frame: UEL, "@PJL", the line, UEL.
inline Data frame(const std::string& line) {
    return bytes(uel + "@PJL\r\n" + line + "\r\n" + uel);
}

// The opening of a printer job as the converter writes it (paper 31, one plane, "zem").
inline Data pjlHeader() {
    const char* lines[] = {
        "@PJL JOB NAME = \"TEST\"",
        "@PJL SET JOB NAME = \"TEST\"",
        "@PJL SET COPIES = 1",
        "@PJL SET QTY = 1",
        "@PJL SET FRONTCOVERPRINT = OFF",
        "@PJL SET BACKCOVERPRINT = OFF",
        "@PJL SET SLIPSHEETPRINT = OFF",
        "@PJL SET IMAGEDIRECTION = NORMAL",
        "@PJL SET HOSTCHARSET = \"shift_jis\"",
        "@PJL SET DISPCHARSET = \"shift_jis\"",
        "@PJL SET HOSTPRINTERNAME = \"zem\"",
        "@PJL SET DUPLEX = OFF",
        "@PJL SET AUTOTRAYCHANGE = OFF",
        "@PJL SET PAPERERRORCHECK = OFF",
        "@PJL SET TRAY = TRAY3",
        "@PJL SET MEDIATYPE = PLANE",
        "@PJL SET WHITEPAPERSUPPRESS= ON",
        "@PJL SET DRAWLINEBOLD = OFF",
        "@PJL SET SMOOTHING = 0",
        "@PJL SET ECONOMODE = OFF",
        "@PJL SET DATAMODE = 0",
        "@PJL SET PLANESELECTK = ON",
        "@PJL SET PLANESELECTC = OFF",
        "@PJL SET PLANESELECTM = OFF",
        "@PJL SET PLANESELECTY = OFF",
        "@PJL SET DRAWMODE = TEXT",
        "@PJL ENTER LANGUAGE = KVRQ",
    };
    std::string text = uel;
    for (const char* line : lines) {
        text += line;
        text += "\r\n";
    }
    return bytes(text);
}

inline Data jobHeader() {
    return {0x20, 0x80, 0x01, 0x00, 0x04, 0x02, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00};
}

// The page header of a 1000 x 320 bitmap (frame 1024 x 320) with data mode 0x56.
inline Data pageHeader() {
    return {0x22, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x1F, 0x03, 0x01, 0x00,
            0x00, 0x00, 0x02, 0x58, 0x02, 0x58, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01,
            0x40, 0x80, 0x00, 0x00, 0x15, 0x6D, 0x02, 0x70, 0x01, 0x69, 0x01, 0x63, 0x00,
            0x00, 0x00, 0x56, 0x77, 0x00, 0x00, 0x01, 0xB1, 0x68, 0x00, 0x00, 0x00, 0x87};
}

inline void word(Data& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// The 376-byte band record of one line of 32 black dots, stored raw, as band `number`.
inline Data bandRecord(std::uint32_t number = 0) {
    Data out;
    for (std::uint32_t w : {0x27000000u | number, 364u, 0x02580258u, 1u, 0u, 1u, 0u, 1u, 0u, 0u, 0u,
                            0u, 0u, 1u, 4u}) {
        word(out, w);
    }
    for (std::uint32_t w :
         {4u, 364u, 0u, 4u, 320u, 600u, 32u, 0u, 0u, 0u, 0u, 0u, 0u, 1u, 0u, 0u, 0u, 1u, 0u}) {
        word(out, w);
    }
    for (int plane = 1; plane < 4; ++plane) {
        for (std::uint32_t w : {0u, 0u, 0u, 0u, 320u, 600u, 0u, 0u, 0u, 0u, 4u, 0xFFFFFFFFu, 0u, 0u,
                                0u, 0u, 0u, 1u, 0u}) {
            word(out, w);
        }
    }
    word(out, 4);
    word(out, 0xFFFFFFFF);
    word(out, 0x28000000u | number);
    return out;
}

inline Data pageTail() {
    return {0x23, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x01};
}

inline Data jobTail() {
    return {0x04};
}

inline Data pjlTail() {
    return bytes(uel + "@PJL EOJ NAME = \"TEST\"\r\n");
}

// The end-of-job command of a cancel: 0x04, UEL, its EOJ line (no blanks around "=").
inline Data endOfJobCommand() {
    return cat({{0x04}, bytes(uel + "@PJL EOJ NAME=\"TEST\"\r\n")});
}

inline Data page(std::uint32_t bands = 1) {
    Data out = pageHeader();
    for (std::uint32_t n = 0; n < bands; ++n) {
        const Data record = bandRecord(n);
        out.insert(out.end(), record.begin(), record.end());
    }
    const Data tail = pageTail();
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// The pieces of the passes of one copy: the first opens the job, the last closes it.
inline std::vector<Data> passes(int count) {
    std::vector<Data> out;
    for (int i = 0; i < count; ++i) {
        Data pass;
        if (i == 0) {
            pass = cat({pjlHeader(), jobHeader()});
        }
        const Data body = page();
        pass.insert(pass.end(), body.begin(), body.end());
        if (i == count - 1) {
            const Data closing = cat({jobTail(), pjlTail()});
            pass.insert(pass.end(), closing.begin(), closing.end());
        }
        out.push_back(std::move(pass));
    }
    return out;
}

} // namespace zem::simtest
