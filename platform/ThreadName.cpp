/*
 * Builds a thread name from prefix, id and role, cut to fifteen characters, and applies it to a
 * thread with pthread_setname_np.
 */
#include "platform/ThreadName.h"

#include <cstdio>

namespace vvplatform {

std::string ThreadRoleName(const char* prefix, int id, const char* role) {
  char name[64];
  snprintf(name, sizeof name, "%s%d-%s", prefix ? prefix : "", id, role ? role : "");
  std::string s(name);
  // Longer names make pthread_setname_np fail; for example "source123-reader" (16 characters)
  // becomes "source123-reade".
  if (s.size() > 15) s.resize(15);
  return s;
}

void NameThread(pthread_t thread, const char* prefix, int id, const char* role) {
  pthread_setname_np(thread, ThreadRoleName(prefix, id, role).c_str());
}

}  // namespace vvplatform
