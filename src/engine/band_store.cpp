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
        alloc_tbl[i].reset();
    }
    NumSaveScan = -1;
    QarnBandStoreFailed = false;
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
    if (slot == QarnBandTableSize) {
        // A page with more bands than the tables hold cannot be written whole.
        refuse_band("QarnAllocCompressMap::OVERFLOW TABLE !\n");
        return nullptr;
    }
    // Cleared, so that no byte of the stream is ever left unset.
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[std::size_t(*size)]());
    if (!buffer) {
        refuse_band("QarnAllocCompressMap::CAN'T ALLOCATE !\n");
        return nullptr;
    }
    alloc_tbl[slot] = std::move(buffer);
    return alloc_tbl[slot].get();
}

void QarnFreeCompressMap(void* /*user*/, std::uint8_t* pointer, std::int64_t /*count*/,
                         std::uint8_t* /*start*/) {
    if (!pointer) {
        return;
    }
    for (auto& buffer : alloc_tbl) {
        if (buffer.get() == pointer) {
            buffer.reset();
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
            if (fxwrite(entry.data, entry.size, 1, out) != 1) {
                return 0;
            }
            QarnFreeCompressMap(&reqpcb, entry.data, entry.size, entry.data);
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
