// Where an address of code lies, for reports of crashes and heap misuse:
// the file name of the module whose image holds it and the offset in it.
// Windows only. Safe in an exception filter: no allocation, no lock of ours.
#pragma once

#include <cstddef>
#include <cstdint>

namespace instruments {

// "x.sem+0x1a2b" in `text` and "x.sem" in `module_name`; both "" and false
// when the address lies in no module's image (the loader may answer a module
// for an address below or past its image, as for a jump to 0).
bool CodePlace(uintptr_t address, char* text, size_t size, char* module_name, size_t name_size);

// The same, or "0x0123ABCD" for an address in no module.
void DescribeCodePlace(uintptr_t address, char* text, size_t size);

}  // namespace instruments
