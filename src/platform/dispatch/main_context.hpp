// The Asio context behind the main queue, for the dispatch layer's own timers.
#pragma once

#include <asio/io_context.hpp>

namespace zem::dispatch {
asio::io_context& mainContext();
} // namespace zem::dispatch
