/* The helper process one fixture module starts and leaves running: it only
 * waits, so that it outlives the module, and needs nothing of the machine. */
#include <windows.h>

int main(void) {
    Sleep(20000);
    return 0;
}
