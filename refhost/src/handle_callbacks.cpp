// Handles: zeroed blocks the module may keep across commands; and the arithmetic utility.
#include <algorithm>
#include <cmath>

#include "host_state.h"

namespace refhost::detail {

// The command comes from the thread's tCurrent; outside one the answer is null. The handle points
// into a heap block, so moving its owner into the map leaves it valid.
Handle uNewHandle(std::size_t size) {
    CommandContext* c = tCurrent;
    if (c == nullptr) return nullptr;
    try {
        auto block = std::make_unique<HandleBlock>();
        // Rounds up, with one unit as the least: if max_align_t has 32 bytes, 33 bytes take two
        // units and 0 take one.
        const std::size_t units = std::max<std::size_t>(
            1, (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
        block->storage = std::make_unique<std::max_align_t[]>(units);
        block->block = block->storage.get();
        Handle h = &block->block;
        std::lock_guard lock(c->host.mutex);
        c->host.handles.emplace(h, std::move(block));
        ++c->handleDelta;
        return h;
    } catch (...) {
        return nullptr;
    }
}

void uDisposeHandle(Handle handle) {
    CommandContext* c = tCurrent;
    if (c == nullptr) return;
    try {
        std::lock_guard lock(c->host.mutex);
        const auto it = c->host.handles.find(handle);
        if (it == c->host.handles.end()) {
            // With no return value to carry an error, misuse goes into the command's faults.
            c->faults.push_back("disposed of a handle the host did not make");
            return;
        }
        c->host.handles.erase(it);
        --c->handleDelta;
    } catch (...) {
    }
}

double uPow(double x, double y) { return std::pow(x, y); }

}  // namespace refhost::detail
