#pragma once
// Names a thread by its role, so that top -H, perf and a debugger tell the
// threads apart: the kind of object and its id, a dash and the role
// ("src12-read", "ch34-enc", "out56-pump"), cut to the 15 characters the
// kernel keeps.
#include <pthread.h>

#include <string>

namespace vvplatform {

// The name NameThread gives: prefix, id, "-", role, at most 15 characters.
std::string ThreadRoleName(const char* prefix, int id, const char* role);
// Names the thread (a failure only leaves the name it had).
void NameThread(pthread_t thread, const char* prefix, int id, const char* role);

}  // namespace vvplatform
