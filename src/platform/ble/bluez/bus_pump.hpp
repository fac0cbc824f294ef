// Runs a D-Bus connection from the main queue: its descriptor and its timeout are watched by the
// Asio context behind zem::MainQueue, and every pending message is processed there, so reply and
// signal handlers run on the main queue, one at a time, and the connection needs no thread.
//
// Threads: construct, use and destroy on the main queue (the thread that runs it). A connection
// pumped this way must only be used there.
#pragma once

#include <sdbus-c++/IConnection.h>

#include <functional>
#include <memory>
#include <string>

namespace zem::ble::bluez {

class BusPump {
public:
    // `onFailure` runs once, on the main queue, when the connection breaks (the bus went away);
    // the pump stops then.
    BusPump(sdbus::IConnection& connection, std::function<void(const std::string&)> onFailure);
    ~BusPump();
    BusPump(const BusPump&) = delete;
    BusPump& operator=(const BusPump&) = delete;

    // Processes what is pending now and re-arms the watch: call after sending, so that a new
    // reply timeout is watched and queued output is flushed.
    void kick();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace zem::ble::bluez
