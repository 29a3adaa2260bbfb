/*
 * Sets the calling thread's name, first cutting it to the length Linux accepts.
 */
#include "platform/threads/ThreadName.h"

#include <pthread.h>

#include <cstring>

void NameThisThread(const char* name) {
    char kept[16] = {};
    // Linux allows 16 bytes including the terminator; a longer name would make pthread_setname_np
    // fail rather than shorten it.
    std::strncpy(kept, name, sizeof kept - 1);
    pthread_setname_np(pthread_self(), kept);
}
