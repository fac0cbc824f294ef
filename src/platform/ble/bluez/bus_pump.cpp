/*
 * Runs an sd-bus connection on the main asio context, without a thread or event loop of its own. A
 * pass first drains the pending messages, then arms waits for the descriptor and for the next
 * timeout, and whichever completes starts the next pass. A kick queues an extra pass. The first
 * bus error ends the cycle and is reported through the failure callback. The state flags have no
 * lock, so calls must not run concurrently with the main context's handlers.
 */
#include "platform/ble/bluez/bus_pump.hpp"

#include "platform/dispatch/main_context.hpp"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <sdbus-c++/Error.h>

#include <poll.h>

#include <chrono>

namespace zem::ble::bluez {

// Held by shared_ptr so that completion handlers can keep weak references: one that runs after the
// pump is gone finds nothing to lock and returns.
struct BusPump::State : std::enable_shared_from_this<BusPump::State> {
    State(sdbus::IConnection& c, std::function<void(const std::string&)> failure)
        : connection(c), onFailure(std::move(failure)), descriptor(dispatch::mainContext()),
          timer(dispatch::mainContext()) {}

    sdbus::IConnection& connection;
    std::function<void(const std::string&)> onFailure;
    asio::posix::stream_descriptor descriptor;
    asio::steady_timer timer;
    // At most one wait per direction is outstanding. Its handler clears the flag, so repeated
    // passes don't stack up waits.
    bool readWaiting = false;
    bool writeWaiting = false;
    bool kickQueued = false;
    bool stopped = false;

    void fail(const std::string& why) {
        if (stopped) {
            return;
        }
        // Sets stopped, so a later failure returns above and the owner hears of one at most.
        stop();
        if (onFailure) {
            // Not from inside the pump: the owner may destroy the pump in its handler.
            asio::post(dispatch::mainContext(), [failure = onFailure, why] { failure(why); });
        }
    }

    void stop() {
        stopped = true;
        std::error_code ignored;
        timer.cancel();
        descriptor.cancel(ignored);
        // sd-bus owns the descriptor.
        if (descriptor.is_open()) {
            // Gives the descriptor up without closing it; otherwise asio would close it on
            // destruction, under the connection still using it.
            descriptor.release();
        }
    }

    void process() {
        if (stopped) {
            return;
        }
        try {
            // Each call handles one message (or one timeout); handlers may send more.
            while (!stopped && connection.processPendingRequest()) {
            }
        } catch (const sdbus::Error& error) {
            fail(error.getMessage().empty() ? error.getName() : error.getMessage());
            return;
        }
        // A message handler may have stopped the pump during the loop; arming now would take the
        // descriptor again.
        if (!stopped) {
            arm();
        }
    }

    void arm() {
        sdbus::IConnection::PollData poll{};
        try {
            poll = connection.getEventLoopPollData();
        } catch (const sdbus::Error& error) {
            fail(error.getMessage());
            return;
        }
        if (!descriptor.is_open()) {
            descriptor.assign(poll.fd);
        }
        const std::weak_ptr<State> weak = weak_from_this();
        if (!readWaiting) {
            readWaiting = true;
            descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                  [weak](const std::error_code& error) {
                                      if (const auto self = weak.lock()) {
                                          self->readWaiting = false;
                                          if (!error) {
                                              self->process();
                                          }
                                      }
                                  });
        }
        // A socket is writable most of the time, so this wait is armed only on request: POLLIN
        // alone arms just the read wait.
        if ((poll.events & POLLOUT) != 0 && !writeWaiting) {
            writeWaiting = true;
            descriptor.async_wait(asio::posix::stream_descriptor::wait_write,
                                  [weak](const std::error_code& error) {
                                      if (const auto self = weak.lock()) {
                                          self->writeWaiting = false;
                                          if (!error) {
                                              self->process();
                                          }
                                      }
                                  });
        }
        const auto relative = poll.getRelativeTimeout();
        // Each pass replaces the previous deadline. With no timeout to wait for, the timer stays
        // idle.
        timer.cancel();
        if (relative) {
            timer.expires_after(*relative);
            timer.async_wait([weak](const std::error_code& error) {
                if (const auto self = weak.lock(); self && !error) {
                    self->process();
                }
            });
        }
    }
};

BusPump::BusPump(sdbus::IConnection& connection, std::function<void(const std::string&)> onFailure)
    : state_(std::make_shared<State>(connection, std::move(onFailure))) {
    state_->process();
}

BusPump::~BusPump() {
    state_->stop();
}

// Output queued since the last pass may have no write wait yet. Three kicks before the context
// runs give one pass.
void BusPump::kick() {
    if (state_->kickQueued || state_->stopped) {
        return;
    }
    state_->kickQueued = true;
    asio::post(dispatch::mainContext(), [weak = std::weak_ptr<State>(state_)] {
        if (const auto self = weak.lock()) {
            // Cleared before the pass, so that a kick from a message handler queues another.
            self->kickQueued = false;
            self->process();
        }
    });
}

} // namespace zem::ble::bluez
