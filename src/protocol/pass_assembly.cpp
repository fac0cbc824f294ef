#include "zemkit/command.hpp"
#include "zemkit/convert.hpp"
#include "zemkit/dispatch.hpp"
#include "zemkit/image.hpp"

#include <mutex>
#include <string>

namespace zem {
namespace {

struct ConverterSlot {
    std::mutex mutex;
    std::shared_ptr<const PJLConvertWrapper> wrapper{&PJLConvertWrapper::sharedManager(),
                                                     [](const PJLConvertWrapper*) {}};
};

ConverterSlot& converterSlot() {
    static ConverterSlot* const slot = new ConverterSlot(); // passes may still run at exit
    return *slot;
}

// One pass is one strip of the head: its 320 nozzle rows.
constexpr int passHeight = 320;

PJLMode pjlMode(bool hasPrevious, bool hasNext) {
    if (hasPrevious) {
        return hasNext ? PJLMode::none : PJLMode::after;
    }
    return hasNext ? PJLMode::before : PJLMode::both;
}

} // namespace

std::shared_ptr<const PJLConvertWrapper> ZemCommand::pjlConvertWrapper() {
    auto& slot = converterSlot();
    std::lock_guard lock(slot.mutex);
    return slot.wrapper;
}

void ZemCommand::setPjlConvertWrapper(std::shared_ptr<const PJLConvertWrapper> wrapper) {
    if (!wrapper) {
        return; // the pass assembly always has a converter
    }
    auto& slot = converterSlot();
    std::lock_guard lock(slot.mutex);
    slot.wrapper = std::move(wrapper);
}

Data ZemCommand::getPrintCommandData(const ZemImage& image, const ZemSettings& settings,
                                     bool hasPrevious, bool hasNext) {
    const auto bitmap = image.getPrintData();
    if (!bitmap || bitmap->empty()) {
        return {};
    }
    const auto width = image.width();
    const auto height = image.height();
    if (height > passHeight) {
        // Still sent as asked, as one pass: the host may mean it, but more often forgot to
        // scale a picture or cut it into passes.
        Console::line("getPrintCommandData: the image is " + std::to_string(width) + " x " +
                      std::to_string(height) + " dots, taller than one pass (" +
                      std::to_string(passHeight) + " dots); it is printed as one pass");
    }
    const auto mode = rawValue(pjlMode(hasPrevious, hasNext));
    const auto dataMode = settings.getDataMode();
    const auto compression = image.getCompression();
    auto piece =
        pjlConvertWrapper()->convertWithData(*bitmap, width, height, mode, dataMode, compression);
    return piece ? std::move(*piece) : Data{};
}

std::vector<Data>
ZemCommand::getPrintCommandData(const std::vector<std::shared_ptr<ZemImage>>& images,
                                const ZemSettings& settings) {
    std::vector<Data> pieces;
    pieces.reserve(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const bool hasPrevious = i > 0;
        const bool hasNext = i + 1 < images.size();
        pieces.push_back(images[i] ? getPrintCommandData(*images[i], settings, hasPrevious, hasNext)
                                   : Data{});
    }
    return pieces;
}

} // namespace zem
