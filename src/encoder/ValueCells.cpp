/*
 * Keeps the addresses of registered 32-bit cells as numbers in one set behind one mutex.
 * Registering and unregistering edit the set, and a number becomes a pointer only after it is
 * found there. Reads and writes hold the lock across both lookup and access, so unregistering
 * waits until they are through.
 */
#include "encoder/ValueCells.h"

#include <atomic>
#include <mutex>
#include <set>

namespace encoder {
namespace {

std::mutex gCellsMutex;
// Kept as numbers: a typed address is compared, never turned into a pointer
// unless it is one of ours.
std::set<int64_t>& Cells() {
    // Built on first use, so a registration made while static objects are still being constructed
    // finds a ready set.
    static std::set<int64_t> cells;
    return cells;
}

int64_t AddressOf(const int32_t* cell) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(cell)); }

// Caller holds gCellsMutex.
int32_t* FindLocked(int64_t address) {
    if (Cells().count(address) == 0) return nullptr;
    return reinterpret_cast<int32_t*>(static_cast<intptr_t>(address));
}

}  // namespace

void RegisterValueCell(int32_t* cell) {
    if (!cell) return;
    std::lock_guard lock(gCellsMutex);
    Cells().insert(AddressOf(cell));
}

void UnregisterValueCell(int32_t* cell) {
    std::lock_guard lock(gCellsMutex);
    Cells().erase(AddressOf(cell));
}

int32_t* FindValueCell(int64_t address) {
    std::lock_guard lock(gCellsMutex);
    return FindLocked(address);
}

bool ReadValueCell(int64_t address, int32_t& value) {
    std::lock_guard lock(gCellsMutex);
    int32_t* cell = FindLocked(address);
    if (!cell) return false;
    value = std::atomic_ref<int32_t>(*cell).load(std::memory_order_acquire);
    return true;
}

bool WriteValueCell(int64_t address, int32_t value) {
    std::lock_guard lock(gCellsMutex);
    int32_t* cell = FindLocked(address);
    if (!cell) return false;
    std::atomic_ref<int32_t>(*cell).store(value, std::memory_order_release);
    return true;
}

}  // namespace encoder
