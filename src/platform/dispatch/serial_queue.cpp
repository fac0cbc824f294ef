#include "zemkit/dispatch.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <future>
#include <optional>
#include <thread>

namespace zem {

// Shared between the owner and the queue's thread, so that the thread can finish its work after
// the last owner let go, also when that happened on the thread itself.
struct SerialQueue::State {
    explicit State(std::string name) : label(std::move(name)) {}
    std::string label;
    asio::io_context context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{
        context.get_executor()};
    std::thread thread;
    std::thread::id threadId;
};

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<State>(std::move(label))) {
    std::promise<void> started;
    auto ready = started.get_future();
    state_->thread = std::thread([state = state_, &started] {
        state->threadId = std::this_thread::get_id();
        started.set_value();
        state->context.run();
    });
    ready.wait();
}

SerialQueue::~SerialQueue() {
    // Work already queued still runs; the thread ends once the queue is empty.
    asio::post(state_->context, [state = state_] { state->guard.reset(); });
    if (isCurrent()) {
        state_->thread.detach();
    } else {
        state_->thread.join();
    }
}

void SerialQueue::async(std::function<void()> work) {
    // The work may hold the queue's last owner and release it on the queue's thread before
    // post() has returned here: our own hold keeps the context alive until then.
    const auto state = state_;
    asio::post(state->context, std::move(work));
}

void SerialQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    asio::post(state_->context, [&] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

bool SerialQueue::isCurrent() const {
    return state_->threadId == std::this_thread::get_id();
}

const std::string& SerialQueue::label() const {
    return state_->label;
}

} // namespace zem
