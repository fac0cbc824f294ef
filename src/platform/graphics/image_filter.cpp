/*
 * Maps names to factories in one process-wide table behind a mutex, so that filters can be
 * registered and created by name from different threads.
 */
#include "zemkit/graphics.hpp"

#include <map>
#include <mutex>

namespace zem {
namespace {

struct FilterRegistry {
    std::mutex mutex;
    std::map<std::string, ImageFilter::Factory, std::less<>> factories;
};

FilterRegistry& registry() {
    static FilterRegistry filters;
    return filters;
}

} // namespace

std::shared_ptr<ImageFilter> ImageFilter::filterWithName(std::string_view name) {
    Factory factory;
    {
        auto& filters = registry();
        std::lock_guard lock(filters.mutex);
        const auto found = filters.factories.find(name);
        if (found == filters.factories.end()) {
            return nullptr;
        }
        factory = found->second;
    }
    // The factory is a copy and runs after the lock is released, so it may itself look up or
    // register filters without deadlock.
    return factory();
}

void ImageFilter::registerFilter(std::string name, Factory factory) {
    auto& filters = registry();
    std::lock_guard lock(filters.mutex);
    // An empty factory removes the name.
    if (!factory) {
        filters.factories.erase(name);
        return;
    }
    filters.factories.insert_or_assign(std::move(name), std::move(factory));
}

} // namespace zem
