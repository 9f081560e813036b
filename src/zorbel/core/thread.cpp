#include "zorbel/core/thread.h"

namespace zorbel {

void runThreadStartRecord(const ThreadStartRecord& record) {
  if (record.function != nullptr || record.userData != nullptr) {
    record.function(record.userData);
  } else {
    record.delegateFunction(record.delegateContext, record.argument);
  }
}

int threadPoolWorkerCount(int numThreads, int maxThreads, int onlineProcessors) {
  int n = numThreads != 0 ? numThreads : onlineProcessors;
  if (maxThreads != 0 && n > maxThreads) n = maxThreads;
  // A pool without workers would wait forever in parallelFor.
  return n < 1 ? 1 : n;
}

}  // namespace zorbel
