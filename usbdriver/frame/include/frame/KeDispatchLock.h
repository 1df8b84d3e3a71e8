// KeDispatchLock: the device dispatch lock held for one scope, with the holder's name for diagnosis. The lock is
// the kernel device's mutex; a thread that holds it may take it again (the outer holder's name stays).
#pragma once

class VLKernelDevice;

class KeDispatchLock {
 public:
  KeDispatchLock() = default;
  // Passive level: locks at once (see lock).
  KeDispatchLock(VLKernelDevice* kernelDevice, const char* holder) { lock(kernelDevice, holder); }
  ~KeDispatchLock();
  KeDispatchLock(const KeDispatchLock&) = delete;
  KeDispatchLock& operator=(const KeDispatchLock&) = delete;

  // Passive level. Refuses, with a log line only, a null device, a record that already holds a device and a
  // raised IRQL; the caller then goes on without the lock.
  void lock(VLKernelDevice* kernelDevice, const char* holder);
  // Releases the lock when this record holds it.
  void unlock();

  bool isLocked() const { return mpKernelDevice != nullptr; }

 private:
  VLKernelDevice* mpKernelDevice = nullptr;
  const char* mpszHolder = nullptr;
};
