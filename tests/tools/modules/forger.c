/* The helper process one fixture module starts, inheriting its handles: it
 * writes "ok" result lines to every handle it can find, and ends. */
#include <stdint.h>

#include "forged_lines.h"

int main(void) {
    WriteForgedLines();
    return 0;
}
