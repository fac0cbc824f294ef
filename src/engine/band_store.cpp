#include "engine/band_store.hpp"

#include <cinttypes>
#include <new>

#include "engine/band_record.hpp"
#include "engine/kvrxr_render.hpp"

namespace zem {

bframe_entry bframe[QarnBandTableSize];
std::unique_ptr<std::uint8_t[]> alloc_tbl[QarnBandTableSize];
std::int32_t NumSaveScan = -1;
bool QarnBandStoreFailed = false;

namespace {

// Where finished bands go at once while the page streams them; none while they are kept.
mem_file* stream_out = nullptr;
// Bands already in the output (streamed as soon as they were finished), by band number.
bool band_written[QarnBandTableSize];
// Sizes of the buffers in alloc_tbl, slot by slot.
std::int64_t alloc_bytes[QarnBandTableSize];
// Buffers handed out this page. Each is a band of the page, so the band table bounds them even
// when streamed bands give their slots back.
int buffers_given = 0;

// Buffers given back during the page, kept for its next bands: the bands of one page ask for
// buffers of one size (under the full-width rule), so a streamed page reuses two buffers
// whatever its height instead of allocating one per band.
struct SpareBuffer {
    std::unique_ptr<std::uint8_t[]> buffer;
    std::int64_t size = 0;
};
SpareBuffer spares[2];

std::unique_ptr<std::uint8_t[]> take_spare(std::int64_t size) {
    for (SpareBuffer& spare : spares) {
        if (spare.buffer && spare.size >= size) {
            spare.size = 0;
            return std::move(spare.buffer);
        }
    }
    return nullptr;
}

void keep_spare(std::unique_ptr<std::uint8_t[]> buffer, std::int64_t size) {
    SpareBuffer* smallest = &spares[0];
    for (SpareBuffer& spare : spares) {
        if (!spare.buffer) {
            smallest = &spare;
            break;
        }
        if (spare.size < smallest->size) {
            smallest = &spare;
        }
    }
    if (!smallest->buffer || smallest->size < size) {
        smallest->buffer = std::move(buffer);
        smallest->size = size;
    }
}

bool valid_band(std::int32_t band_no) {
    return band_no >= 0 && band_no < QarnBandTableSize;
}

std::uint16_t user_page_flags(void* user) {
    return user ? static_cast<const ReqPcb*>(user)->page_flags : 0;
}

void refuse_band(const char* message) {
    VuskFatal(message);
    QarnBandStoreFailed = true;
}

} // namespace

void QarnResetBandStore() {
    for (int i = 0; i < QarnBandTableSize; ++i) {
        bframe[i] = {};
        band_written[i] = false;
        alloc_tbl[i].reset();
        alloc_bytes[i] = 0;
    }
    for (SpareBuffer& spare : spares) {
        spare = {};
    }
    stream_out = nullptr;
    buffers_given = 0;
    NumSaveScan = -1;
    QarnBandStoreFailed = false;
}

void QarnStreamBands(mem_file* out) {
    stream_out = out;
}

void QarnReleaseBandStore() {
    QarnResetBandStore();
}

void VuskFatal(const char* message) {
    kvrxr_error("[FATAL ERROR] : %s", message ? message : "");
}

std::uint8_t* QarnAllocCompressMap(void* /*user*/, std::int64_t* size, void* /*scratch*/,
                                   std::int64_t /*data_size*/) {
    if (!size || *size <= 0) {
        refuse_band("QarnAllocCompressMap::CAN'T ALLOCATE !\n");
        return nullptr;
    }
    int slot = 0;
    while (slot < QarnBandTableSize && alloc_tbl[slot]) {
        ++slot;
    }
    if (slot == QarnBandTableSize || buffers_given == QarnBandTableSize) {
        // A page with more bands than the tables hold cannot be written whole.
        refuse_band("QarnAllocCompressMap::OVERFLOW TABLE !\n");
        return nullptr;
    }
    // Neither a fresh nor a reused buffer is cleared: the record writer clears the header and the
    // padding itself and the coders write every byte they count, so no byte of the stream comes
    // from what the buffer held before. Left uncleared, the pages of a buffer that the band's
    // code never reaches are not even touched.
    std::unique_ptr<std::uint8_t[]> buffer = take_spare(*size);
    if (!buffer) {
        buffer.reset(new (std::nothrow) std::uint8_t[std::size_t(*size)]);
    }
    if (!buffer) {
        refuse_band("QarnAllocCompressMap::CAN'T ALLOCATE !\n");
        return nullptr;
    }
    alloc_tbl[slot] = std::move(buffer);
    alloc_bytes[slot] = *size;
    ++buffers_given;
    return alloc_tbl[slot].get();
}

void QarnFreeCompressMap(void* /*user*/, std::uint8_t* pointer, std::int64_t /*count*/,
                         std::uint8_t* /*start*/) {
    if (!pointer) {
        return;
    }
    for (int slot = 0; slot < QarnBandTableSize; ++slot) {
        if (alloc_tbl[slot].get() == pointer) {
            keep_spare(std::move(alloc_tbl[slot]), alloc_bytes[slot]);
            alloc_tbl[slot].reset();
            alloc_bytes[slot] = 0;
            return;
        }
    }
}

void QarnAdjustSaveBand(void* /*user*/, std::int32_t band_no, std::uint8_t* record,
                        std::int64_t length) {
    if (!valid_band(band_no) || length < 0 || length > INT32_MAX) {
        refuse_band("QarnAdjustSaveBand::OVERFLOW TABLE !\n");
        return;
    }
    bframe[band_no].data = record;
    bframe[band_no].size = static_cast<std::uint32_t>(length);
    NumSaveScan = band_no;
}

std::int32_t QarnAdjustFinishBand(void* user, std::int32_t band_no) {
    if (!valid_band(band_no)) {
        refuse_band("QarnAdjustFinishBand::OVERFLOW TABLE !\n");
        return band_no;
    }
    bframe_entry& entry = bframe[band_no];
    if (entry.size == 0) {
        entry.flags = BAND_FINISHED | BAND_LAST;
    } else if (user_page_flags(user) & PRM_FLAG_REVERSE) {
        entry.flags = BAND_FINISHED | BAND_REVERSE_WAIT | BAND_DATA;
    } else {
        entry.flags = BAND_FINISHED | BAND_READY | BAND_DATA;
    }
    if (band_no == NumSaveScan) {
        entry.flags |= BAND_LAST;
    }
    if (stream_out && (entry.flags & BAND_READY) && entry.size != 0 && !band_written[band_no]) {
        // The record is complete: the band after it, the only one to write into it, is made.
        if (fxwrite(entry.data, entry.size, 1, stream_out) != 1) {
            QarnBandStoreFailed = true; // the render driver reports the failed write
            return band_no;
        }
        band_written[band_no] = true;
        QarnFreeCompressMap(user, entry.data, entry.size, entry.data);
    }
    return band_no;
}

std::int32_t QarnWriteBands(mem_file* out) {
    if (NumSaveScan == -1) {
        return 1;
    }
    for (int i = 0; i < QarnBandTableSize; ++i) {
        bframe_entry& entry = bframe[i];
        if (!(entry.flags & (BAND_READY | BAND_LAST))) {
            break;
        }
        if ((entry.flags & BAND_READY) && entry.size != 0) {
            kvrxr_error("fwrite2 [%d][0x%x] addr=0x%" PRIxPTR " size=0x%x\n", i, entry.flags,
                        reinterpret_cast<std::uintptr_t>(entry.data), entry.size);
            if (!band_written[i]) {
                if (fxwrite(entry.data, entry.size, 1, out) != 1) {
                    return 0;
                }
                QarnFreeCompressMap(&reqpcb, entry.data, entry.size, entry.data);
            }
        }
        if (entry.flags & BAND_LAST) {
            break;
        }
    }
    return 1;
}

std::int32_t QarnReverseScanBand(PrmFrameRec* frame, IJBandDesc* band, std::int32_t /*band_no*/) {
    int last = 0;
    while (last < QarnBandTableSize && !(bframe[last].flags & BAND_LAST)) {
        ++last;
    }
    if (last == QarnBandTableSize) {
        VuskFatal("DRAW:NO END SCAN BAND !\n");
        return 0;
    }
    // A reverse band is followed by one band without nozzle rows; it is made and released, not
    // saved, so its entry stays empty and is passed over at the write-out.
    if (frame && band && bframe[last].data && bframe[last].size >= IJBandHeaderSize &&
        PrmIJReverseDirection(bframe[last].data) && last + 1 < QarnBandTableSize) {
        band->top = band->bottom;
        band->inked = -1;
        std::int64_t size = PrmIJBandSize(frame, band, nullptr, nullptr);
        std::uint8_t* buffer =
            frame->alloc ? frame->alloc(frame->user, &size, nullptr, size - IJBandHeaderSize)
                         : nullptr;
        if (buffer) {
            band->out = buffer;
            band->size = size;
            band->alloc_size = size;
            PrmIJMakeBand(frame, band, last + 1, nullptr);
            if (frame->release) {
                frame->release(frame->user, buffer, size, buffer);
            }
        }
        ++last;
    }
    for (int lo = 0, hi = last; lo < hi; ++lo, --hi) {
        std::swap(bframe[lo], bframe[hi]);
    }
    for (int k = 0; k <= last; ++k) {
        bframe_entry& entry = bframe[k];
        if (entry.size != 0) {
            const std::uint32_t end_offset = IJGetWord(entry.data + 4) + 8;
            IJPutWord(entry.data, IJBandTag | std::uint32_t(k));
            if (end_offset + 4 <= entry.size) {
                IJPutWord(entry.data + end_offset, IJBandEndTag | std::uint32_t(k));
            }
        }
        entry.flags = static_cast<std::uint8_t>((entry.flags & 0xCF) | BAND_READY);
        if (k == last) {
            entry.flags |= BAND_LAST;
        }
    }
    return last + 1;
}

} // namespace zem
