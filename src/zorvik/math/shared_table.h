// Tables computed from a type's parameters alone (trigonometric factors and
// the like), held once per parameter set rather than once per instance: the
// first build with a key computes the table, every later one with the same
// key shares it, read-only, for as long as any holder keeps it.
#pragma once

#include <map>
#include <memory>
#include <mutex>

namespace zorvik {

template <class T, class Key>
class SharedTables {
public:
    // The table of `key`, made by `make()` (returning a T) when no holder
    // keeps one. Safe from any thread. Out of memory it throws
    // std::bad_alloc and leaves the tables as they were.
    template <class Make>
    static std::shared_ptr<const T> get(const Key& key, Make&& make) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = tables_.find(key);
        if (it != tables_.end()) {
            if (std::shared_ptr<const T> held = it->second.lock()) return held;
        }
        std::shared_ptr<const T> made = std::make_shared<const T>(make());
        if (it != tables_.end()) {
            it->second = made;
        } else {
            // Keys no one holds any more go first, so the index follows the
            // tables in use.
            std::erase_if(tables_, [](const auto& entry) { return entry.second.expired(); });
            tables_.emplace(key, made);
        }
        return made;
    }

private:
    static inline std::mutex mutex_;
    static inline std::map<Key, std::weak_ptr<const T>> tables_;
};

}  // namespace zorvik
