// Platform: sleeps behind the spin lock's back-off.
#include "platform/vnSync.h"

#include <chrono>
#include <thread>

namespace vantle {

void SleepMs(uint32_t ms) {
  if (ms == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace vantle
