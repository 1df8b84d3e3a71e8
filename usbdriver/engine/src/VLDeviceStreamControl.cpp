// The streaming pipes and the streaming state that device requests suspend and resume.
#include "engine/VLDevice.h"
#include "nt/Irql.h"
#include "vncore/Trace.h"

UsbEndpoint* VLDevice::pipe(StreamPipe which) const {
  switch (which) {
    case StreamPipe::feedback:
      return mpFeedbackPipe;
    case StreamPipe::keepAlive:
      return m_pcOutPipeKeepAlive;
    case StreamPipe::isocIn:
      return mpIsocInPipe;
    case StreamPipe::isocOut:
      return m_pcOutPipe;
    case StreamPipe::interruptIn:
      return mpInterruptInPipe;
    case StreamPipe::interruptOut:
      return mpInterruptOutPipe;
    case StreamPipe::bulkIn:
      return mpBulkInPipe;
    case StreamPipe::bulkOut:
      return m_pcBulkOutPipe;
  }
  return nullptr;
}

void VLDevice::setPipe(StreamPipe which, UsbEndpoint* endpoint) {
  switch (which) {
    case StreamPipe::feedback:
      mpFeedbackPipe = endpoint;
      break;
    case StreamPipe::keepAlive:
      m_pcOutPipeKeepAlive = endpoint;
      break;
    case StreamPipe::isocIn:
      mpIsocInPipe = endpoint;
      break;
    case StreamPipe::isocOut:
      m_pcOutPipe = endpoint;
      break;
    case StreamPipe::interruptIn:
      mpInterruptInPipe = endpoint;
      break;
    case StreamPipe::interruptOut:
      mpInterruptOutPipe = endpoint;
      break;
    case StreamPipe::bulkIn:
      mpBulkInPipe = endpoint;
      break;
    case StreamPipe::bulkOut:
      m_pcBulkOutPipe = endpoint;
      break;
  }
}

bool VLDevice::suspendStreaming() {
  if (m_bStreamingStarted == 0 || mbSuspended != 0) {
    return false;
  }
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
    Core::debugPrint("VLDevice::suspendStreaming() - invalid IRQ Level %d", static_cast<int>(KeGetCurrentIrql()));
    return false;
  }
  mbSuspended = 1;
  m_bStreamingStarted = 0;
  return true;
}

void VLDevice::resumeStreaming() {
  if (mbSuspended == 0) {
    return;
  }
  mbSuspended = 0;
  m_bStreamingStarted = 1;
}

void VLDevice::stopStreaming(ULONG, const char* origin) {
  if (m_bStreamingStarted != 0 || mbSuspended != 0) {
    Core::debugPrint("VLDevice::stopStreaming - %s\n", origin);
  }
  m_bStreamingStarted = 0;
  mbSuspended = 0;
}
