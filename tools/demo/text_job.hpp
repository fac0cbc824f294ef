// The demo's text job: a horizontal and a vertical text cut into passes and printed as one job
// to the simulated printer, every page it rebuilt written as a PNG and checked against the
// bitmap sent.
#pragma once

#include "simulated_printer.hpp"

#include "zemkit/printer.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace zem::demo {

// Whether the job ended and every page the printer rebuilt equals, dot for dot, the bitmap
// sent. `say` shows a line to the user.
bool printTextPages(const std::shared_ptr<ZemPrinter>& printer,
                    const std::shared_ptr<sim::SimPrinter>& device,
                    const std::filesystem::path& folder,
                    const std::function<void(const std::string&)>& say);

} // namespace zem::demo
