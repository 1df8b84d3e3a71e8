/*
 * Reads the dispatcher's count of threads under the dispatcher lock.
 */
#include "machine/ThreadCensus.h"

#include "Dispatcher.h"
#include "machine/DispatcherLock.h"

namespace machine {

std::size_t machineThreadCount() {
  DispatcherLock lock;
  return Dispatcher::instance().threadCount(lock);
}

}  // namespace machine
