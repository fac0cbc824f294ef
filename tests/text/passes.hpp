// Runs a text cut and collects its passes as they arrive on the main queue.
#pragma once

#include "zemkit/dispatch.hpp"
#include "zemkit/image.hpp"
#include "zemkit/text.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zem::test {

struct Pass {
    std::shared_ptr<ZemImage> image;
    float progress = 0;
    Clock::time_point arrived;
};

struct Cut {
    std::vector<Pass> passes;
    std::vector<std::string> console;
    // Completion calls made before the cutting call returned.
    std::size_t duringCall = 0;
    Clock::time_point start;
};

// Calls `generate` with a completion that records each pass, then runs the main queue until at
// least `expected` passes have come and a quiet spell (longer than the 0.05 s between two
// passes) brings no more.
inline Cut collect(const std::function<void(ZemImage::TextCompletion)>& generate,
                   std::size_t expected) {
    Cut cut;
    auto passes = std::make_shared<std::vector<Pass>>();
    auto previous =
        Console::setSink([&cut](std::string_view line) { cut.console.emplace_back(line); });
    cut.start = Clock::now();
    generate([passes](std::shared_ptr<ZemImage> image, float progress) {
        passes->push_back({std::move(image), progress, Clock::now()});
    });
    cut.duringCall = passes->size();
    using namespace std::chrono_literals;
    MainQueue::runUntil([&] { return passes->size() >= expected; }, 60s);
    std::size_t seen = 0;
    do {
        seen = passes->size();
        MainQueue::runFor(300ms);
    } while (passes->size() != seen);
    Console::setSink(std::move(previous));
    cut.passes = *passes;
    return cut;
}

// Cuts the text one way: down a page `page` millimetres high with the alignment, or across a page
// `page` millimetres wide; collects its passes as `collect` does.
inline Cut cutText(const AttributedString& text, bool vertical, double page, std::size_t expected,
                   TextAlignment alignment = TextAlignment::LEFT) {
    return collect(
        [&](ZemImage::TextCompletion completion) {
            if (vertical) {
                ZemImage::generateVerticalTextImageWithText(text, page, alignment,
                                                            std::move(completion));
            } else {
                ZemImage::generateTextImageWithText(text, page, std::move(completion));
            }
        },
        expected);
}

} // namespace zem::test
