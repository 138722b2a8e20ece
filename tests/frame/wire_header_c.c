/* The kit's wire headers compiled as C, as a module written in C includes
 * them: the records, codes and exports must be plain C, and their layouts
 * hold there too (the headers' static assertions run in this unit). */
#include "SEModuleProperties.h"
#include "se_types.h"

/* The sizes as C sees them, for the frame tests to compare with C++'s. */
uint32_t WireSizesSeenFromC(void) {
    SEEvent event = {0};
    event.event_type = EVENT_DEFERRED_CALL;
    (void)event;
    return (uint32_t)(sizeof(SEModStruct) + sizeof(SEGuiStruct) + sizeof(SEPinProperties) + sizeof(SEEvent) +
                      sizeof(ProcessFunctionInfo) + sizeof(SEModuleProperties));
}
