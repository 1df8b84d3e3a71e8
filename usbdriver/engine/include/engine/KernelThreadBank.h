// The real-time service thread of one VLDevice, at priority 24. Completion routines count jobs and wake it; each
// wake runs the streaming mode's service routine and then the jobs counted since, or, when a broken stream was
// reported, the kernel device's recovery under the dispatch lock instead.
//
// The job counters are taken by exchange (a pass takes the whole count and sets 0 in one step), so a job counted
// at the same moment is neither lost nor run twice, and a reset never drives a count below 0.
#pragma once

#include "nt/KeEvent.h"
#include "platform/WinTypes.h"

class VLDevice;

class KernelThreadBank {
 public:
  // The job counters, by what their completions left to do.
  enum Job : ULONG {
    kJobBulkIn = 0,
    kJobBulkOut = 1,
    kJobIsocInRenewal = 2,
    kJobFeedbackRenewal = 3,
    kJobKeepAliveRenewal = 4,
  };
  static constexpr ULONG kJobCount = 5;
  static constexpr KPRIORITY kPriority = 24;

  using RtsFunction = void (*)(VLDevice* device);
  // The routine that runs each counted job of one kind; null runs nothing for that kind.
  using JobRoutine = void (*)(VLDevice* device);
  using JobRoutines = JobRoutine[kJobCount];

  KernelThreadBank();
  // Ends the thread if it still runs (term).
  ~KernelThreadBank();
  KernelThreadBank(const KernelThreadBank&) = delete;
  KernelThreadBank& operator=(const KernelThreadBank&) = delete;

  // Passive level only (else false). Clears the bank and, with startThread, starts the thread; false when it
  // cannot be created.
  bool init(VLDevice* device, bool startThread);
  // Passive level. Starts the thread again after term, with no broken stream pending; true when it runs. Does
  // nothing while it runs.
  bool start();
  // Passive level. Asks the thread to end and waits for it; a second call only sets the stop flag again. The
  // caller must not hold the dispatch lock: the thread may be waiting for it.
  void term();

  // Sets the job routines, indexed by Job.
  void setJobRoutines(const JobRoutines& routines);
  // Any level: the service routine of the next passes (or none); clears every job counter.
  void setRtsFunc(RtsFunction routine);
  // From now on a wake runs neither the service routine nor the jobs.
  void disableThreadFunc();
  // Undoes disableThreadFunc when the device leaves the mode that set it.
  void enableThreadFunc();
  bool isThreadFuncDisabled() const { return mbDisableThreadFunc != 0; }
  RtsFunction rtsFunc() const { return reinterpret_cast<RtsFunction>(mpRtsFunction); }
  // Any level: counts one job for the thread without waking it.
  void countJob(Job job);
  // Any level: wakes the thread unless a wake is already pending.
  void wake();
  // DISPATCH_LEVEL or below: hands the recovery of a broken stream to the thread; a report while one is queued
  // or handled is dropped.
  void queueHandleStreamBroken();

  LONG jobCount(Job job) const;
  bool isThreadRunning() const { return mThread.pObject != nullptr; }
  // The referenced thread object, null when no thread runs.
  PVOID threadObject() const { return mThread.pObject; }

 private:
  struct Thread {
    KernelThreadBank* pBank = nullptr;
    PVOID pObject = nullptr;
    volatile LONG stop = 0;  // the flags below are read and written with interlocked operations
    KEVENT wakeEvent;
    volatile LONG woken = 0;
  };

  static VOID threadMain(PVOID context);
  bool createThread();
  void loop();
  void runJobs();
  void drain(Job job, JobRoutine routine);
  void doHandleStreamBroken();

  volatile LONG mJobs[kJobCount] = {};
  volatile LONG mbDisableThreadFunc = 0;
  PVOID volatile mpRtsFunction = nullptr;  // an RtsFunction
  JobRoutine mJobRoutines[kJobCount] = {};
  VLDevice* mpDevice = nullptr;
  Thread mThread;
  volatile LONG mStreamBroken = 0;
};
