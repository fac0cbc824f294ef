// Feeds arbitrary notification bytes, decoded as the receive path decodes them, to the reply
// parser. Besides crashes it checks what the parser promises of any text: every text it reports
// was taken from the reply, and a reply with one form feed, at its end, gives at most one call.
#include "protocol/reply_text.hpp"
#include "zemkit/command.hpp"
#include "zemkit/dispatch.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

class Checker : public zem::CommandDelegate {
public:
    explicit Checker(const std::string& reply) : reply_(reply) {}
    int calls = 0;

    void onReceivePrintState(zem::DeviceStatus, const std::string& display,
                             const std::string& online) override {
        taken(display);
        taken(online);
        ++calls;
    }
    void onReceivePageEvent(std::int64_t) override { ++calls; }
    void onReceiveJobEvent(zem::JobState, const std::string& name,
                           std::optional<std::int64_t>) override {
        taken(name);
        ++calls;
    }
    void updateInkAmount(const std::string& amount) override { text(amount); }
    void updateChargeState(zem::ChargeState) override { ++calls; }
    void updateBatteryLevel(const std::string& level) override { text(level); }
    void updateFirmwareVersion(const std::string& version) override { text(version); }
    void updateAutoOff(std::int64_t) override { ++calls; }
    void updateBuzzer(bool) override { ++calls; }
    void updateDecap(std::int64_t) override { ++calls; }
    void updateSerialNumber(const std::string& serialNumber) override { text(serialNumber); }

private:
    void text(const std::string& value) {
        taken(value);
        ++calls;
    }
    // A reported text is a piece of the reply, never anything else.
    void taken(const std::string& value) const {
        if (reply_.find(value) == std::string::npos) {
            std::abort();
        }
    }
    const std::string& reply_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        zem::Console::setSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;

    const std::string reply = zem::decodeReplyText({data, size});
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(reply.data());
    if (zem::decodeReplyText({bytes, reply.size()}) != reply) {
        std::abort(); // the decoded text must already be valid UTF-8
    }

    Checker checker(reply);
    zem::ZemCommand::reciveWithCommand(reply, checker);
    const bool oneFormFeedAtEnd =
        !reply.empty() && reply.back() == '\f' && std::count(reply.begin(), reply.end(), '\f') == 1;
    if (oneFormFeedAtEnd && checker.calls > 1) {
        std::abort();
    }

    // A caller that skips the decoding hands over raw bytes: the parser must take them the same
    // way, as the decoded text.
    Checker raw(reply);
    zem::ZemCommand::reciveWithCommand({reinterpret_cast<const char*>(data), size}, raw);
    if (raw.calls != checker.calls) {
        std::abort();
    }
    return 0;
}
