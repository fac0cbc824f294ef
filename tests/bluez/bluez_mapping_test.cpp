// How BlueZ's answers become the kit's terms: reply errors, bus errors and identifiers.
#include "platform/ble/bluez/bluez_mapping.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zem::ble::bluez {
namespace {

// One row pairs a D-Bus error name and text with the domain and code the kit must report. The code
// is an ATT error number in the att domain and a CentralErrorCode turned into an int in the
// central one, so a code has meaning only together with its domain.
struct ReplyCase {
    const char* name;
    const char* message;
    ErrorDomain domain;
    int code;
};

class ReplyErrors : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyErrors, MapOntoTheAttOrCentralError) {
    const auto& c = GetParam();
    const Error error = errorFromReply(c.name, c.message);
    EXPECT_EQ(error.domain, c.domain) << c.name << " " << c.message;
    EXPECT_EQ(error.code, c.code) << c.name << " " << c.message;
    // Found anywhere in the message is enough: errorFromReply may put its own words around the
    // reply's text, but may not drop it.
    EXPECT_NE(error.message.find(c.message), std::string::npos) << "the reply's text is kept";
}

// Error::code is compared as a plain int, and a scoped enum does not convert to one by itself.
constexpr int central(CentralErrorCode code) {
    return static_cast<int>(code);
}

// The name alone does not settle the result. NotPermitted gives 15, 3 or 2 by its text, and Failed
// gives 14 when the text ends in 0x0e, because the hex digits are read as the ATT code. With no
// digit after 0x there is no code to read, so that row falls back to connectionFailed in the
// central domain.
INSTANTIATE_TEST_SUITE_P(
    BlueZ, ReplyErrors,
    ::testing::Values(
        // The ATT errors BlueZ folds into "Not paired" (authentication, encryption, key size)
        // must reach the session as insufficient encryption.
        ReplyCase{"org.bluez.Error.NotPermitted", "Not paired", ErrorDomain::att, 15},
        ReplyCase{"org.bluez.Error.NotPermitted", "Write not permitted", ErrorDomain::att, 3},
        ReplyCase{"org.bluez.Error.NotPermitted", "Read not permitted", ErrorDomain::att, 2},
        ReplyCase{"org.bluez.Error.NotAuthorized", "Not Authorized", ErrorDomain::att, 8},
        ReplyCase{"org.bluez.Error.NotSupported", "Operation is not supported", ErrorDomain::att,
                  6},
        ReplyCase{"org.bluez.Error.InvalidArguments", "Invalid Length", ErrorDomain::att, 13},
        ReplyCase{"org.bluez.Error.InvalidArguments", "Invalid offset", ErrorDomain::att, 7},
        ReplyCase{"org.bluez.Error.Failed", "Operation failed with ATT error: 0x0e",
                  ErrorDomain::att, 14},
        ReplyCase{"org.bluez.Error.Failed", "Operation failed with ATT error: 0x80",
                  ErrorDomain::att, 0x80},
        ReplyCase{"org.bluez.Error.Failed", "Operation failed with ATT error: 0x",
                  ErrorDomain::central, central(CentralErrorCode::connectionFailed)},
        ReplyCase{"org.freedesktop.DBus.Error.NoReply", "Did not receive a reply",
                  ErrorDomain::central, central(CentralErrorCode::connectionTimeout)},
        ReplyCase{"org.bluez.Error.Failed", "Not connected", ErrorDomain::central,
                  central(CentralErrorCode::peripheralDisconnected)},
        ReplyCase{"org.freedesktop.DBus.Error.UnknownObject", "Unknown object",
                  ErrorDomain::central, central(CentralErrorCode::peripheralDisconnected)},
        ReplyCase{"org.bluez.Error.Failed", "le-connection-abort-by-local", ErrorDomain::central,
                  central(CentralErrorCode::connectionFailed)},
        ReplyCase{"org.bluez.Error.InProgress", "In Progress", ErrorDomain::central,
                  central(CentralErrorCode::connectionFailed)},
        ReplyCase{"org.example.Error.Strange", "strange", ErrorDomain::central,
                  central(CentralErrorCode::unknown)}));

// The first two names mean that a bus is there and refuses; the other three mean that the service
// or the bus itself cannot be found.
TEST(BusErrors, RefusedAccessIsUnauthorizedAndAnAbsentServiceUnsupported) {
    EXPECT_EQ(stateForBusError("org.freedesktop.DBus.Error.AccessDenied"),
              ManagerState::unauthorized);
    EXPECT_EQ(stateForBusError("org.freedesktop.DBus.Error.AuthFailed"),
              ManagerState::unauthorized);
    EXPECT_EQ(stateForBusError("org.freedesktop.DBus.Error.ServiceUnknown"),
              ManagerState::unsupported);
    EXPECT_EQ(stateForBusError("org.freedesktop.DBus.Error.NameHasNoOwner"),
              ManagerState::unsupported);
    EXPECT_EQ(stateForBusError("org.freedesktop.DBus.Error.FileNotFound"),
              ManagerState::unsupported);
}

// A host stores a printer's identifier to retrieve it in a later run: the derivation is fixed.
TEST(Identifiers, AreFixedForAnAdapterAndDevicePair) {
    // The literal pins every step of the derivation. A change of the hashed input, its order or
    // the byte layout fails here, before it orphans identifiers that hosts have stored.
    EXPECT_EQ(identifierFor("00:1A:7D:DA:71:13", "C0:12:34:56:78:9A").uuidString(),
              "11CC4960-33CF-83C7-8D83-EC9A3351F938");
    EXPECT_EQ(identifierFor("00:1a:7d:da:71:13", "c0:12:34:56:78:9a"),
              identifierFor("00:1A:7D:DA:71:13", "C0:12:34:56:78:9A"));
}

// Two adapters and three devices make six pairs. The third device carries the first adapter's
// address, so one pair holds the same address twice.
TEST(Identifiers, DifferForEveryOtherPair) {
    const std::string adapters[] = {"00:1A:7D:DA:71:13", "00:1A:7D:DA:71:14"};
    const std::string devices[] = {"C0:12:34:56:78:9A", "C0:12:34:56:78:9B", "00:1A:7D:DA:71:13"};
    std::set<Uuid> seen;
    for (const auto& adapter : adapters) {
        for (const auto& device : devices) {
            const Uuid id = identifierFor(adapter, device);
            EXPECT_TRUE(seen.insert(id).second) << adapter << " " << device;
            // The high four bits of byte 6 are the version and the top two bits of byte 8 the
            // variant. In the fixed identifier above they are 0x83 >> 4 = 8 and 0x8D >> 6 = 2.
            EXPECT_EQ(id.bytes()[6] >> 4, 8) << "version 8";
            EXPECT_EQ(id.bytes()[8] >> 6, 2) << "RFC 4122 variant";
        }
    }
    // The order of the two addresses matters.
    EXPECT_NE(identifierFor("00:1A:7D:DA:71:13", "C0:12:34:56:78:9A"),
              identifierFor("C0:12:34:56:78:9A", "00:1A:7D:DA:71:13"));
}

} // namespace
} // namespace zem::ble::bluez
