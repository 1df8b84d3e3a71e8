/*
 * Runs a callable on a kernel system thread and lets its creator wait for the end. The constructor
 * trades the thread's handle for an object reference, which join() waits on and the destructor
 * drops.
 */
#include "testing/SystemThread.h"

#include <gtest/gtest.h>

#include <utility>

#include "nt/Ntddk.h"

namespace testkit {

SystemThread::SystemThread(std::function<void()> body) : mBody(std::move(body)) {
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE handle = nullptr;
  // The thread may run entry before this constructor returns; mBody is already in place by then,
  // moved in by the initializer list.
  EXPECT_EQ(PsCreateSystemThread(&handle, 0, &attributes, nullptr, nullptr, entry, this), STATUS_SUCCESS);
  EXPECT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &mpObject, nullptr),
            STATUS_SUCCESS);
  ZwClose(handle);
}

SystemThread::~SystemThread() {
  // Waits first because the thread runs mBody out of this object. A join() made earlier does no
  // harm, since an ended thread's object stays signalled.
  join();
  ObDereferenceObject(mpObject);
}

void SystemThread::join() {
  KeWaitForSingleObject(mpObject, Executive, KernelMode, FALSE, nullptr);
}

VOID SystemThread::entry(PVOID context) {
  static_cast<SystemThread*>(context)->mBody();
}

}  // namespace testkit
