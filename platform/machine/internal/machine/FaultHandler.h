// The machine's page-fault handler (SIGSEGV and SIGBUS): each fault is offered to the classifiers in the order
// they were added. One that knows the address either bug-checks (and never returns) or makes the access possible
// and asks for a retry. A fault no classifier claims goes on to the handler that was installed before (a
// sanitizer's) or to the default action, so an ordinary crash stays an ordinary crash.
//
// Classifiers run inside the signal handler of the faulting thread: they read only lock-free state and take no
// lock that the faulting code may hold.
#pragma once

namespace machine {

struct Fault {
  void* address;
  bool write;               // false when the host does not tell
  const void* instruction;  // the faulting instruction; null when unknown
};

enum class FaultVerdict { notMine, retry };

using FaultClassifier = FaultVerdict (*)(const Fault& fault);

// Adds a classifier, installing the handler on first use. At most 8 classifiers; adding one twice adds it once.
void addFaultClassifier(FaultClassifier classifier);

}  // namespace machine
