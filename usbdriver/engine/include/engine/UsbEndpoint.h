// One endpoint descriptor of an alternate setting, with what follows it: a SuperSpeed companion (passed over)
// and a class-specific audio endpoint descriptor (its attributes and lock delay kept). The configuration request
// fills the pipe handle; the pipe set-up of the streaming code keeps a transfer size here.
#pragma once

#include "kernel/ByteReader.h"
#include "kernel/RefObject.h"
#include "platform/WinTypes.h"
#include "records/HWDeviceInfo.h"

class UsbInterface;

class UsbEndpoint : public RefObject {
 public:
  explicit UsbEndpoint(UsbInterface* interface);

  // Clears, then reads an endpoint descriptor of at least 7 bytes and the descriptors that belong to it. False
  // for a shorter descriptor or another type, and for an isochronous endpoint of 16 bytes or more whose bInterval
  // is neither 1 nor 4.
  virtual bool parse(ByteReader& reader);

  UCHAR address() const { return mAddress; }
  // bEndpointAddress & 15.
  UCHAR number() const { return mNumber; }
  UCHAR attributes() const { return mAttributes; }
  // wMaxPacketSize as read, with the high-bandwidth bits 11-12.
  USHORT rawPacketSize() const { return mRawPacketSize; }
  // Transactions per microframe, 1 to 3.
  USHORT transactions() const { return mTransactions; }
  // wMaxPacketSize & 0x7FF.
  USHORT packetSize() const { return mPacketSize; }
  USHORT workingPacketSize() const { return mWorkingPacketSize; }
  UCHAR interval() const { return mInterval; }
  // 0 for a 7-byte descriptor.
  UCHAR refresh() const { return mRefresh; }
  UCHAR synchAddress() const { return mSynchAddress; }
  // 0 none, 1 asynchronous, 2 adaptive, 3 synchronous.
  ULONG synchronisation() const { return mSynchronisation; }
  // Bits 0-1 of the class-specific endpoint's bmAttributes: sampling-frequency and pitch control.
  ULONG classAttributes() const { return mClassAttributes; }
  // Bit 7 of the class-specific endpoint's bmAttributes; 1 for a 7-byte descriptor without one.
  UCHAR maxPacketsOnly() const { return mMaxPacketsOnly; }
  UCHAR lockDelayUnits() const { return mLockDelayUnits; }
  USHORT lockDelay() const { return mLockDelay; }
  // The alternate setting the endpoint belongs to.
  UsbInterface* parentInterface() const { return mpInterface; }

  ULONG transferSize() const { return mTransferSize; }
  void setTransferSize(ULONG size) { mTransferSize = size; }
  HANDLE pipeHandle() const { return mPipeHandle; }
  void setPipeHandle(HANDLE handle) { mPipeHandle = handle; }

  // An isochronous endpoint becomes a bulk endpoint; others stay as they are.
  void useAsBulk();

  bool isIn() const { return (mAddress & 0x80) != 0; }
  bool isBulkIn() const;
  bool isBulkOut() const;
  bool isInterruptIn() const;
  bool isInterruptOut() const;
  // Isochronous with a packet size of at least 16.
  bool isIsocIn() const;
  bool isIsocOut() const;
  // Isochronous OUT with min <= packet size <= max.
  bool isIsocOutInRange(ULONG min, ULONG max) const;

  // Fills an endpoint of a device-image entry: wMaxPacketSize as read and bEndpointAddress.
  void describe(HWEndpointEntry& entry) const;

 protected:
  ~UsbEndpoint() override = default;

 private:
  void clear();
  UCHAR transferType() const { return mAttributes & 3; }
  void readClassEndpoint(ByteReader& reader);

  UCHAR mAddress = 0;
  UCHAR mNumber = 0;
  UCHAR mAttributes = 0;
  USHORT mRawPacketSize = 0;
  USHORT mTransactions = 0;
  USHORT mPacketSize = 0;
  UCHAR mInterval = 0;
  UCHAR mRefresh = 0;
  UCHAR mSynchAddress = 0;
  ULONG mSynchronisation = 0;
  ULONG mClassAttributes = 0;
  UCHAR mMaxPacketsOnly = 0;
  UCHAR mLockDelayUnits = 0;
  USHORT mLockDelay = 0;
  UsbInterface* mpInterface;
  ULONG mTransferSize = 0;
  USHORT mWorkingPacketSize = 0;
  HANDLE mPipeHandle = nullptr;
};
