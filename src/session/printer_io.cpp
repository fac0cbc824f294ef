// A printer's two directions: the paced chunked writer and the reassembly of notifications
// into replies for the parser.
#include "zemkit/printer.hpp"

#include "protocol/reply_text.hpp"
#include "session/reply_assembler.hpp"
#include "session/text_values.hpp"

#include "zemkit/config.hpp"

#include <algorithm>
#include <chrono>
#include <string>

namespace zem {
namespace {

constexpr auto chunkPause = std::chrono::microseconds(60000);

std::string describe(const std::shared_ptr<ble::Peripheral>& peripheral) {
    return peripheral ? peripheral->description() : std::string("nil");
}

std::string describe(const std::shared_ptr<ble::Characteristic>& characteristic) {
    return characteristic ? characteristic->description() : std::string("nil");
}

} // namespace

// --- Receiving ---

void ZemPrinter::peripheralDidUpdateValueFor(
    const std::shared_ptr<ble::Peripheral>& peripheral,
    const std::shared_ptr<ble::Characteristic>& characteristic, const ble::OptionalError& error) {
    Console::line("didUpdateValueFor\uFF1A" + describe(peripheral) + describe(characteristic) +
                  "[" + ble::describe(error) + "]");
    const std::optional<Data> bytes = characteristic ? characteristic->value() : std::nullopt;
    if (!bytes || error) {
        Console::line("DidUpdateValueForCharacteristic: error=" + ble::describe(error));
        return;
    }
    const ReassembledValues values = assembler_->append(*bytes);
    Console::line("Watching values.map: \n value: " + bytesDescription(values.bufferSize) +
                  " \n values: " + piecesDescription(values.pieceSizes));
    if (values.dropped > 0) {
        Console::line("dropped " + std::to_string(values.dropped) +
                      " bytes of a reply longer than " +
                      std::to_string(ReplyAssembler::maxReplySize) + " bytes");
    }
    for (const Data& reply : values.replies) {
        parseReply(reply);
    }
    if (connection_ == Connection::connecting) {
        onConnectionChange(Connection::connected);
        post(ZemPrinterEvent::connectionConnected);
    }
}

void ZemPrinter::parseReply(const Data& reply) {
    // Bytes that are not UTF-8 become replacement characters, so that a damaged reply can
    // neither stop the parse nor hide the replies after it.
    std::string text = decodeReplyText(reply);
    text.push_back('\f');
    ZemCommand::reciveWithCommand(text, *this);
}

// --- Writing ---

void ZemPrinter::writeWithData(const Data& data, const Progress& progress) {
    const auto [target, link] = writeTarget();
    if (!target) {
        Console::line("characteristic is not ready!");
        return;
    }
    if (MainQueue::isCurrent()) {
        std::unique_lock lock(writeMutex_, std::try_to_lock);
        if (lock.owns_lock()) {
            writeChunks(target, link, data, progress);
            return;
        }
        // The job queue is writing (a pass, firmware). Waiting here would freeze the host's
        // main thread for as long as that write takes; the job queue writes this one next.
        onJobQueue(
            [data, progress](ZemPrinter& printer) { printer.writeWithData(data, progress); });
        return;
    }
    std::lock_guard lock(writeMutex_);
    writeChunks(target, link, data, progress);
}

void ZemPrinter::writeChunks(const std::shared_ptr<ble::Characteristic>& characteristic,
                             std::uint64_t link, const Data& data, const Progress& progress) {
    const std::size_t window = static_cast<std::size_t>(windowSize);
    std::size_t offset = 0;
    Data chunk;
    chunk.reserve(std::min(window, data.size()));
    while (offset < data.size()) {
        const std::size_t end = std::min(offset + window, data.size());
        // A link that ended and came back during the pause is another link: the rest of
        // these bytes belonged to the old one, and would reach the printer out of context.
        if (peripheral_->state() != ble::PeripheralState::connected || !sameLink(link)) {
            Console::line("peripheral is not connected!");
            return;
        }
        chunk.assign(data.begin() + static_cast<std::ptrdiff_t>(offset),
                     data.begin() + static_cast<std::ptrdiff_t>(end));
        peripheral_->writeValue(chunk, characteristic, ble::WriteType::withResponse);
        Clock::sleepFor(chunkPause);
        if (progress) {
            progress(static_cast<std::int64_t>(data.size()), static_cast<std::int64_t>(end));
        }
        offset = end;
    }
}

void ZemPrinter::onJobQueue(std::function<void(ZemPrinter&)> work) {
    jobQueue_->async([self = shared_from_this(), work = std::move(work)]() mutable {
        work(*self);
        // This may be the last hold on the printer (the work may hold a job, which holds its
        // printer). Release both on the main queue, where the timers live, rather than on this
        // queue's own thread.
        MainQueue::async([printer = std::move(self), work = std::move(work)] {});
    });
}

} // namespace zem
