// The empty defaults of the delegate operations: a delegate takes only the results it needs.
#include "zemkit/ble.hpp"

namespace zem::ble {

// The error is dropped with the other arguments, so a delegate that does not override this gets no
// word from here of a failed discovery.
void PeripheralDelegate::peripheralDidDiscoverServices(const std::shared_ptr<Peripheral>&,
                                                       const OptionalError&) {}
void PeripheralDelegate::peripheralDidDiscoverCharacteristicsFor(const std::shared_ptr<Peripheral>&,
                                                                 const std::shared_ptr<Service>&,
                                                                 const OptionalError&) {}
void PeripheralDelegate::peripheralDidUpdateNotificationStateFor(
    const std::shared_ptr<Peripheral>&, const std::shared_ptr<Characteristic>&,
    const OptionalError&) {}
// An override that needs the peripheral or the characteristic after the call must copy the shared
// pointer; this default takes no hold on either.
void PeripheralDelegate::peripheralDidUpdateValueFor(const std::shared_ptr<Peripheral>&,
                                                     const std::shared_ptr<Characteristic>&,
                                                     const OptionalError&) {}
// A failed write passes silently here, since the error is not looked at.
void PeripheralDelegate::peripheralDidWriteValueFor(const std::shared_ptr<Peripheral>&,
                                                    const std::shared_ptr<Characteristic>&,
                                                    const OptionalError&) {}

// The central comes as a plain reference, which keeps nothing alive, while the peripheral can be
// held by copying its pointer.
void CentralDelegate::centralManagerDidDiscover(Central&, const std::shared_ptr<Peripheral>&,
                                                const AdvertisementData&, int) {}
void CentralDelegate::centralManagerDidConnect(Central&, const std::shared_ptr<Peripheral>&) {}
// An override can hand the error straight to describe(), which also takes an absent one.
void CentralDelegate::centralManagerDidFailToConnect(Central&, const std::shared_ptr<Peripheral>&,
                                                     const OptionalError&) {}
// Nothing is retried here: a delegate that wants the connection back has to ask for it in its
// override.
void CentralDelegate::centralManagerDidDisconnectPeripheral(Central&,
                                                            const std::shared_ptr<Peripheral>&,
                                                            const OptionalError&) {}

} // namespace zem::ble
