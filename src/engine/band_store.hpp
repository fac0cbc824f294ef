// The band store: keeps the compressed band records of one page until the page is complete, then
// writes them into the job stream in band order. The band driver reaches it through the four
// callbacks of its resource block.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/kvrxconvert.hpp"
#include "engine/prm_band_driver.hpp"

namespace zem {

inline constexpr int QarnBandTableSize = 192;

// Flag bits of a band entry.
inline constexpr std::uint8_t BAND_FINISHED = 0x80;
inline constexpr std::uint8_t BAND_READY = 0x40;
inline constexpr std::uint8_t BAND_LAST = 0x20;
inline constexpr std::uint8_t BAND_REVERSE_WAIT = 0x10;
inline constexpr std::uint8_t BAND_DATA = 0x01;

struct bframe_entry {
    std::uint8_t* data; // start of the band record in its buffer
    std::uint32_t size; // record length in bytes
    std::uint8_t flags;
};

extern bframe_entry bframe[QarnBandTableSize];
// Buffers handed out by QarnAllocCompressMap and not yet freed.
extern std::unique_ptr<std::uint8_t[]> alloc_tbl[QarnBandTableSize];
extern std::int32_t NumSaveScan; // band saved last, -1 while none
// Set when the store refused to keep a band (tables full, no memory, a band number beyond the
// table): the page cannot be written whole and the conversion fails.
extern bool QarnBandStoreFailed;

// Clears the tables for a new page, freeing whatever a previous page left; the page's bands are
// kept until QarnWriteBands unless QarnStreamBands is called.
void QarnResetBandStore();
// From now on until the page ends, each band goes into out as soon as it is finished (its record
// is then complete: the next band has filled its links) and its buffer serves the next band, so
// that a page holds two band buffers whatever its height. QarnWriteBands then only writes its
// lines. Not for reverse pages, whose bands are reordered once all are made.
void QarnStreamBands(mem_file* out);
// Frees every buffer still held (after a failed page) and clears the tables.
void QarnReleaseBandStore();

// The band driver's callbacks; user is the page request (reqpcb).
std::uint8_t* QarnAllocCompressMap(void* user, std::int64_t* size, void* scratch,
                                   std::int64_t data_size);
void QarnFreeCompressMap(void* user, std::uint8_t* pointer, std::int64_t count,
                         std::uint8_t* start);
void QarnAdjustSaveBand(void* user, std::int32_t band_no, std::uint8_t* record,
                        std::int64_t length);
std::int32_t QarnAdjustFinishBand(void* user, std::int32_t band_no);

// The engine's message for trouble it survives: "[FATAL ERROR] : " and the message, no line end
// of its own.
void VuskFatal(const char* message);

// Reorders the bands of a page printed in reverse; returns the entries reordered.
std::int32_t QarnReverseScanBand(PrmFrameRec* frame, IJBandDesc* band, std::int32_t band_no);

// Writes the stored bands out in band order and frees them. Returns 1, or 0 when a write fails.
std::int32_t QarnWriteBands(mem_file* out);

} // namespace zem
