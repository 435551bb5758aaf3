#pragma once
// Names a thread, as shown in /proc/<pid>/task/<tid>/comm and by debuggers.
#include <pthread.h>

// Uses pthread_setname_np when the C library has it (looked up once per process);
// otherwise only the calling thread can be named, through prctl(PR_SET_NAME).
// Names longer than 15 bytes are refused or cut by the system, silently.
void setThreadName(pthread_t thread, const char* name);

// The naming function setThreadName looks up; null when the C library lacks it.
using ThreadNamer = int (*)(pthread_t, const char*);
// setThreadName with the naming function given rather than looked up.
void setThreadNameWith(ThreadNamer namer, pthread_t thread, const char* name);
