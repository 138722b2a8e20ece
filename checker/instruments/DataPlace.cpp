/*
 * Asks the buffers, host texts, stacks and page heap in turn; the first to know the address
 * supplies the description.
 */
#include "DataPlace.h"

#include "GuardedBuffer.h"
#include "HostTexts.h"
#include "PageHeap.h"
#include "SmallStack.h"

namespace instruments {

void DescribeDataAddress(uintptr_t address, char* text, size_t size) {
    text[0] = '\0';
    if (!DescribeBufferAddress(address, text, size) && !DescribeHostText(address, text, size) &&
        !DescribeStackAddress(address, text, size)) {
        PageHeap::Describe(address, text, size);
    }
}

}  // namespace instruments
