// The backend choice, and the central used when none is chosen.
#include "zemkit/ble.hpp"
#include "zemkit/dispatch.hpp"

#include <mutex>

namespace zem::ble {
namespace {

// Bluetooth is unsupported here: the one state report says so, and every request is ignored,
// as the platform ignores requests to a central that is not powered on.
class UnsupportedCentral : public Central, public std::enable_shared_from_this<UnsupportedCentral> {
public:
    explicit UnsupportedCentral(std::weak_ptr<CentralDelegate> delegate)
        : delegate_(std::move(delegate)) {}

    void reportState() {
        Console::line("Bluetooth LE: the host chose no backend; Bluetooth LE is unsupported");
        MainQueue::async([self = shared_from_this()] {
            if (auto delegate = self->delegate_.lock()) {
                delegate->centralManagerDidUpdateState(*self);
            }
        });
    }

    ManagerState state() const override { return ManagerState::unsupported; }
    void scanForPeripherals(const std::optional<std::vector<Uuid>>&) override {}
    void stopScan() override {}
    bool isScanning() const override { return false; }
    void connect(const std::shared_ptr<Peripheral>&) override {}
    void cancelPeripheralConnection(const std::shared_ptr<Peripheral>&) override {}
    std::vector<std::shared_ptr<Peripheral>>
    retrievePeripherals(const std::vector<Uuid>&) override {
        return {};
    }

private:
    std::weak_ptr<CentralDelegate> delegate_;
};

struct Registry {
    std::mutex mutex;
    // Until a host chooses, centrals come from BlueZ (which reports unsupported when absent).
    bool chosen = false;
    std::shared_ptr<Backend> backend;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

} // namespace

void setBackend(std::shared_ptr<Backend> backend) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.chosen = true;
    r.backend = std::move(backend);
}

void clearBackendChoice() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.chosen = false;
    r.backend.reset();
}

std::shared_ptr<Backend> currentBackend() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.backend;
}

std::shared_ptr<Central> makeCentral(std::weak_ptr<CentralDelegate> delegate) {
    bool chosen = false;
    std::shared_ptr<Backend> backend;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        chosen = r.chosen;
        backend = r.backend;
    }
    if (!chosen) {
        backend = bluez::makeBackend();
    }
    if (backend) {
        return backend->makeCentral(std::move(delegate));
    }
    auto central = std::make_shared<UnsupportedCentral>(std::move(delegate));
    central->reportState();
    return central;
}

} // namespace zem::ble
