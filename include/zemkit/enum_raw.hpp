// Raw values of the kit's enumerations: `rawValue(x)` gives a case's raw value and
// `fromRawValue<E>(raw)` the case whose raw value equals `raw` exactly, or nothing.
#pragma once

#include <optional>

#include "zemkit/export_begin.hpp"
namespace zem {

// Specialised for each enumeration with raw values: `Raw` is the raw value's type and `cases`
// lists every case in declaration order.
template <class E> struct EnumCases;

template <class E> constexpr const auto& allCases() {
    return EnumCases<E>::cases;
}

template <class E> constexpr std::optional<E> fromRawValue(const typename EnumCases<E>::Raw& raw) {
    for (const E value : EnumCases<E>::cases) {
        if (rawValue(value) == raw) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace zem

#include "zemkit/export_end.hpp"
