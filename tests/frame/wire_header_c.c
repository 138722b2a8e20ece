/* The kit's wire headers compiled as C, as a module written in C includes
 * them: the records, codes and exports must be plain C, and their layouts
 * hold there too (the headers' static assertions run in this unit). */
#include "SEModuleProperties.h"
#include "se_types.h"

/* ISO C wants a unit to declare something; the build stops on any layout
 * that differs in C, so no test needs to run. */
const uint32_t kWireRecordBytesSeenFromC = (uint32_t)(sizeof(SEModStruct) + sizeof(SEGuiStruct) +
                                                      sizeof(SEPinProperties) + sizeof(SEEvent) +
                                                      sizeof(ProcessFunctionInfo) + sizeof(SEModuleProperties));
