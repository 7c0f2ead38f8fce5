#pragma once
// Addresses that option strings may name. Some options carry the address of a
// 32-bit value the program changes while a run goes on (the capture device's
// pause flag, the live values of the extra filters). Text can name any address,
// and "vistrel-cli encode" lets anyone type one, so an address is taken only when
// the program itself registered a cell there and the cell is still registered.
// Thread-safe.
#include <cstdint>

namespace encoder {

// Makes `cell` nameable; registering it again does nothing. A cell must stay
// registered (and alive) for as long as any run that names it.
void RegisterValueCell(int32_t* cell);
void UnregisterValueCell(int32_t* cell);

// The cell registered at `address`, or null for any other address.
int32_t* FindValueCell(int64_t address);

// Reads or writes the cell at `address` under the registry's lock, so that a
// cell unregistered meanwhile is never touched. False when none is registered there.
bool ReadValueCell(int64_t address, int32_t& value);
bool WriteValueCell(int64_t address, int32_t value);

// Registers a cell for the life of this object.
class TValueCellRegistration {
public:
    explicit TValueCellRegistration(int32_t* cell) : FCell(cell) { RegisterValueCell(FCell); }
    ~TValueCellRegistration() { UnregisterValueCell(FCell); }
    TValueCellRegistration(const TValueCellRegistration&) = delete;
    TValueCellRegistration& operator=(const TValueCellRegistration&) = delete;

private:
    int32_t* FCell;
};

}  // namespace encoder
