// What the demo's three jobs do alike: print and wait for the job's end, and check every page
// the simulated printer rebuilt against the bitmap sent in its place.
#pragma once

#include "page_dots.hpp"
#include "simulated_printer.hpp"

#include "zemkit/dispatch.hpp"
#include "zemkit/image.hpp"
#include "zemkit/printer.hpp"
#include "zemkit/settings.hpp"

#include <opencv2/core.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zem::demo {

using Say = std::function<void(const std::string&)>;
using Images = std::vector<std::shared_ptr<ZemImage>>;

enum class JobEnd {
    refused,  // the printer did not take the job
    ended,    // the printer ended it
    notEnded, // it was canceled, aborted or lost with the link, or the time ran out
};

// Prints the images as one job and runs the main queue until the job ends, fails or `timeout`
// has passed.
JobEnd printAndWait(const std::shared_ptr<ZemPrinter>& printer, const Images& images,
                    const ZemSettings& settings, Clock::duration timeout);

// The page as ink on white paper, with a white border of `border` dots around it.
cv::Mat paperOf(const sim::PageDots& page, int border);

// Dots of the rebuilt page that differ from the bitmap sent; the page's padding of the frame to
// whole 32-dot units must stay white. More than the page's dots when the sizes do not fit.
std::size_t wrongDots(const sim::PageDots& page, const ZemImage& image);

// Whether the printer received one complete job of `pages` pages.
bool oneJobOf(const std::vector<sim::ReceivedJob>& jobs, std::size_t pages);

struct PageCheck {
    // The PNG file of page `i` (from 0) in the output folder.
    std::function<std::string(std::size_t)> fileName;
    // How a page that cannot be rebuilt is called; its file name when unset.
    std::function<std::string(std::size_t)> pageName;
    // A further check of a rebuilt page, which may add to its line; false fails the page.
    std::function<bool(std::size_t, const sim::PageDots&, std::string& line)> more;
};

// Rebuilds every page of the one job received, writes it into `folder`, compares it with the
// image sent in its place and says a line for it. True when the printer received one complete
// job of the images and every page equals its bitmap and passed `check.more`.
bool checkPages(const std::vector<sim::ReceivedJob>& jobs, const Images& images,
                const std::filesystem::path& folder, const Say& say, const PageCheck& check);

} // namespace zem::demo
