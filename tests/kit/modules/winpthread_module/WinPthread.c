/* Module 0 answers its identity and makes no object; what matters is the
 * lock its identity answer takes, from the POSIX thread library. */
#include <pthread.h>

#include "SEModuleProperties.h"

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

int32_t SE_CDECL getModuleProperties(int32_t module_number, SEModuleProperties* properties) {
    pthread_mutex_lock(&lock);
    const int32_t answer = SEDescribeSingleModule(module_number, properties, "Kit WinPthread");
    pthread_mutex_unlock(&lock);
    return answer;
}

void* SE_CDECL makeModule(int32_t module_number, int32_t object_type, SEAudioMasterCallback callback,
                          void* host_value) {
    (void)module_number;
    (void)object_type;
    (void)callback;
    (void)host_value;
    return 0;
}
