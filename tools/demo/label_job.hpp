// The demo's second job: a label of three code images, printed to the simulated printer,
// its pages rebuilt, compared with what was sent and read back with zbar.
#pragma once

#include "simulated_printer.hpp"

#include "zemkit/printer.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace demo {

struct LabelJob {
    std::shared_ptr<zem::ZemPrinter> printer;
    std::shared_ptr<zem::sim::SimPrinter> device;
    std::filesystem::path folder; // where label-1.png ... are written
    std::function<void(const std::string&)> say;
};

// Prints the label and checks it: true when the job ended, every page was rebuilt equal to the
// bitmap sent, and zbar read from every page exactly the symbology and text it was made of.
bool printLabelJob(const LabelJob& job);

} // namespace demo
