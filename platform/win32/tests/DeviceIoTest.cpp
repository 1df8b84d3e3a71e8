/*
 * Opens a simulated device through its interface path and checks what the driver receives and what
 * the caller gets back. The fixture builds a stack of two devices, enables an interface on the
 * lower one and handles requests in the upper one. Each request is logged in mEvents, so tests can
 * compare the order of create, control, cleanup and close. Tests steer the answers through
 * mCreateStatus, mControlStatus and mControlInformation, or replace the control handling with
 * mControl.
 */
#include "win32/DeviceIo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/AddressSpace.h"
#include "machine/Clock.h"
#include "machine/Event.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "machine/Wait.h"
#include "nt/DeviceInterface.h"
#include "nt/FileObject.h"
#include "nt/GuardedAccess.h"
#include "nt/IoControl.h"
#include "nt/RtlString.h"
#include "nt/SystemBufferFill.h"
#include "testing/DeviceStack.h"
#include "testing/MachineThreads.h"
#include "win32/Errors.h"
#include "win32/HandleDuplication.h"

namespace {

// kDevicePath ends in the text form of this GUID and contains the instance id given to mStack, so
// these three must change together.
constexpr GUID kInterface = {0x5e1f7c2a, 0x0b3d, 0x4a61, {0x9c, 0x20, 0x7d, 0x4e, 0x11, 0x58, 0xa6, 0x3b}};
// The interface path as user mode spells it: lower case, where the kernel's has upper case.
const std::u16string kDevicePath = u"\\\\?\\usb#vid_1234&pid_5678#0001#{5e1f7c2a-0b3d-4a61-9c20-7d4e1158a63b}";

// Builds a control code. The tests use function numbers from 0x800 up, the range left to device
// vendors.
constexpr ULONG code(ULONG function, ULONG access, ULONG method = METHOD_BUFFERED) {
  return CTL_CODE(FILE_DEVICE_UNKNOWN, function, method, access);
}

constexpr ULONG kAnyCode = code(0x800, FILE_ANY_ACCESS);

// Length counts bytes, not characters, hence the division. A null Buffer gives an empty string,
// since a string must not be built from a null pointer.
std::u16string textOf(const UNICODE_STRING& string) {
  return string.Buffer == nullptr ? std::u16string() : std::u16string(string.Buffer, string.Length / sizeof(WCHAR));
}

// Cuts each UTF-16 unit to one char, which is enough for the ASCII names used here.
std::string narrow(const std::u16string& text) {
  return std::string(text.begin(), text.end());
}

// A function driver above a physical device with an enabled interface. It records the requests of its files and
// answers device control as the test sets it up.
class DeviceIo : public ::testing::Test {
 protected:
  void SetUp() override {
    UNICODE_STRING link{};
    ASSERT_EQ(IoRegisterDeviceInterface(mStack.device(0), &kInterface, nullptr, &link), STATUS_SUCCESS);
    // Keeps a copy of the link, because the returned string is freed below while setInterface
    // needs the name again later.
    mLink = textOf(link);
    ASSERT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
    RtlFreeUnicodeString(&link);
    // Index 1 is the driver above the device that owns the interface, so requests are seen there
    // first.
    mStack.setHandler(1, [this](PDEVICE_OBJECT, PIRP irp) { return onRequest(irp); });
  }

  void TearDown() override { setInterface(FALSE); }

  void setInterface(BOOLEAN enable) {
    // Both lengths are in bytes, two for each character, without a terminator.
    UNICODE_STRING link{static_cast<USHORT>(mLink.size() * 2), static_cast<USHORT>(mLink.size() * 2), mLink.data()};
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, enable), STATUS_SUCCESS);
  }

  NTSTATUS onRequest(PIRP irp) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT file = location->FileObject;
    mFile = file;
    // The driver runs in the context of the requesting thread, so the current process is the
    // caller's. Each request overwrites this and mFile, so they describe the latest one.
    mProcess = &machine::Process::current();
    switch (location->MajorFunction) {
      case IRP_MJ_CREATE:
        mEvents.push_back("create " + narrow(textOf(file->FileName)));
        return testkit::complete(irp, mCreateStatus);
      case IRP_MJ_CLEANUP:
        mEvents.push_back("cleanup");
        // A request still pending at cleanup is completed here; otherwise its DeviceIoControl
        // would never return. The exchange clears mHeld before completion, so the same request
        // cannot be completed a second time.
        if (mHeld != nullptr) {
          testkit::complete(std::exchange(mHeld, nullptr), STATUS_CANCELLED);
        }
        return testkit::complete(irp, STATUS_SUCCESS);
      case IRP_MJ_CLOSE:
        mEvents.push_back("close");
        // Lets a test check that the close has arrived, for example after a process is gone.
        mClosed.set();
        return testkit::complete(irp, STATUS_SUCCESS);
      case IRP_MJ_DEVICE_CONTROL:
        mEvents.push_back("control");
        return onControl(irp, location);
      default:
        return testkit::complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
  }

  // Records the buffers, writes 0xA0, 0xA1 ... over the output part of the system buffer and completes as set up.
  NTSTATUS onControl(PIRP irp, PIO_STACK_LOCATION location) {
    mInputLength = location->Parameters.DeviceIoControl.InputBufferLength;
    mOutputLength = location->Parameters.DeviceIoControl.OutputBufferLength;
    mSystemBuffer = irp->AssociatedIrp.SystemBuffer;
    mUserBuffer = irp->UserBuffer;
    // Null when both lengths are zero; mSystemBytes then keeps the content from an earlier
    // request.
    if (auto* buffer = static_cast<BYTE*>(mSystemBuffer)) {
      // Buffered requests share one buffer for input and output, so it is as long as the larger of
      // the two.
      const ULONG bytes = std::max(mInputLength, mOutputLength);
      // The copy must be taken before the loop below overwrites the input.
      mSystemBytes.assign(buffer, buffer + bytes);
      // The value of each byte tells its index, so a test can see exactly which bytes were copied
      // back to the caller.
      for (ULONG i = 0; i < mOutputLength; ++i) {
        buffer[i] = static_cast<BYTE>(0xA0 + i);
      }
    }
    // A test's own handler takes over completion entirely; the two preset values are then not
    // used.
    if (mControl) {
      return mControl(irp);
    }
    return testkit::complete(irp, mControlStatus, mControlInformation);
  }

  // The suffix is the part after the interface path, which the driver sees as the file name.
  HANDLE open(const std::u16string& suffix = u"", DWORD access = GENERIC_READ | GENERIC_WRITE) {
    const std::u16string path = kDevicePath + suffix;
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }

  // Declared before mStack, so virtual time is set before the devices are built and stays until
  // they are destroyed.
  machine::ScopedClockMode mVirtualTime{machine::ClockMode::Virtual};
  testkit::DeviceStack mStack{2, u"USB\\VID_1234&PID_5678\\0001"};
  std::u16string mLink;
  std::vector<std::string> mEvents;
  machine::Event mClosed{machine::Event::Reset::Manual, false};
  NTSTATUS mCreateStatus = STATUS_SUCCESS;
  NTSTATUS mControlStatus = STATUS_SUCCESS;
  ULONG_PTR mControlInformation = 0;
  std::function<NTSTATUS(PIRP)> mControl;
  PIRP mHeld = nullptr;
  // Not a reference to the file: it may be used only while a handle keeps the file open.
  PFILE_OBJECT mFile = nullptr;
  machine::Process* mProcess = nullptr;
  ULONG mInputLength = 0;
  ULONG mOutputLength = 0;
  PVOID mSystemBuffer = nullptr;
  PVOID mUserBuffer = nullptr;
  std::vector<BYTE> mSystemBytes;
};

TEST_F(DeviceIo, TheOpenNameArrivesInFileNameAfterTheInterfacePath) {
  for (const std::u16string suffix : {u"", u"\\IO_ASIO", u"\\CONTROL", u"\\io_asio", u"\\FW_UPDATE\\more"}) {
    SCOPED_TRACE(narrow(suffix));
    // Also drops the cleanup and close of the file from the previous round.
    mEvents.clear();
    HANDLE file = open(suffix);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    ASSERT_EQ(mEvents.size(), 1u);
    // The suffix arrives unchanged, with its backslash and its case; an open without suffix gives
    // an empty name.
    EXPECT_EQ(mEvents[0], "create " + narrow(suffix));
    // The file belongs to the device that registered the interface, although the driver above it
    // answered the create.
    EXPECT_EQ(mFile->DeviceObject, mStack.device(0));
    EXPECT_EQ(mFile->Process, &machine::Process::current());
    EXPECT_TRUE(CloseHandle(file));
  }
}

TEST_F(DeviceIo, APathThatNamesNoEnabledInterfaceIsNotFound) {
  // Differs from the real path only in the first group of the GUID.
  const std::u16string other = u"\\\\?\\usb#vid_1234&pid_5678#0001#{00000000-0b3d-4a61-9c20-7d4e1158a63b}";
  // The path must match up to its end or up to a backslash: a letter added after the closing brace
  // already makes it a different name.
  for (const std::u16string& path :
       {kDevicePath + u"X", other, std::u16string(u"C:\\device"), u"\\\\.\\" + kDevicePath.substr(4) + u"x\\IO_ASIO"}) {
    SCOPED_TRACE(narrow(path));
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
  // A disabled interface gives the same error as one that does not exist.
  setInterface(FALSE);
  EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(mEvents.empty());
  setInterface(TRUE);
  // Skips the four characters of the prefix, to show that the dotted prefix opens the same device.
  const std::u16string dotted = u"\\\\.\\" + kDevicePath.substr(4);
  HANDLE file = CreateFileW(dotted.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
}

TEST_F(DeviceIo, ARefusedCreateLeavesNoFileAndSendsNoCleanupOrClose) {
  mCreateStatus = STATUS_DELETE_PENDING;
  EXPECT_EQ(open(u"\\IO_ASIO"), INVALID_HANDLE_VALUE);
  // The driver's status reaches the caller as a Win32 error: STATUS_DELETE_PENDING becomes
  // ERROR_ACCESS_DENIED.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A file whose create failed was never open, so the driver must not expect a cleanup to undo its
  // work.
  EXPECT_EQ(mEvents, (std::vector<std::string>{"create \\IO_ASIO"}));
}

TEST_F(DeviceIo, CleanupComesWithTheLastHandleAndCloseWithTheLastReference) {
  HANDLE first = open(u"\\CONTROL");
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  HANDLE second = nullptr;
  ASSERT_TRUE(
      DuplicateHandle(GetCurrentProcess(), first, GetCurrentProcess(), &second, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_NE(second, first);
  EXPECT_TRUE(CloseHandle(first));
  // The second handle still refers to the file, so closing the first sends nothing to the driver.
  EXPECT_EQ(mEvents, (std::vector<std::string>{"create \\CONTROL"}));
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(second, kAnyCode, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_TRUE(CloseHandle(second));
  // With no request in progress, the close follows the cleanup directly.
  EXPECT_EQ(mEvents, (std::vector<std::string>{"create \\CONTROL", "control", "cleanup", "close"}));
  EXPECT_FALSE(CloseHandle(second));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceIo, ARequestInProgressHoldsTheFileUntilItEnds) {
  machine::Event pending(machine::Event::Reset::Manual, false);
  // The request must be marked and stored before the event is set, because the test's thread may
  // close the handle as soon as it wakes.
  mControl = [&](PIRP irp) {
    IoMarkIrpPending(irp);
    mHeld = irp;
    pending.set();
    return STATUS_PENDING;
  };
  HANDLE file = open();
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Starts as TRUE so that the FALSE expected later must come from the request.
  BOOL result = TRUE;
  DWORD error = 0;
  auto requester = machine::Thread::start(machine::Process::defaultProcess(), [&] {
    DWORD returned = 0;
    result = DeviceIoControl(file, kAnyCode, nullptr, 0, nullptr, 0, &returned, nullptr);
    error = GetLastError();
    return 0u;
  });
  ASSERT_TRUE(requester);
  // Without this wait the handle could be closed before the request has reached the driver.
  machine::wait(pending, machine::kNoDeadline);
  // Closes the only handle while the other thread is still inside its request. The cleanup then
  // completes that request as cancelled.
  EXPECT_TRUE(CloseHandle(file));
  machine::wait(*requester, machine::kNoDeadline);
  EXPECT_FALSE(result);
  // STATUS_CANCELLED reaches the requester as ERROR_OPERATION_ABORTED.
  EXPECT_EQ(error, ERROR_OPERATION_ABORTED);
  // The close comes last, since the pending request held a reference to the file until it ended.
  EXPECT_EQ(mEvents, (std::vector<std::string>{"create ", "control", "cleanup", "close"}));
}

struct CopyBackCase {
  const char* what;
  NTSTATUS status;
  ULONG_PTR information;
  BOOL result;
  DWORD returned;
  DWORD error;
};

TEST_F(DeviceIo, BufferedOutputComesBackOnSuccessOnlyAndOnlyInformationBytes) {
  // Information counts only with success. The error and the warning both claim 4 bytes, yet the
  // caller gets none and a count of 0.
  const CopyBackCase cases[] = {
      {"success with 4 bytes", STATUS_SUCCESS, 4, TRUE, 4, ERROR_SUCCESS},
      {"success with 8 bytes", STATUS_SUCCESS, 8, TRUE, 8, ERROR_SUCCESS},
      {"success without data", STATUS_SUCCESS, 0, TRUE, 0, ERROR_SUCCESS},
      {"error with information", STATUS_IO_DEVICE_ERROR, 4, FALSE, 0, ERROR_IO_DEVICE},
      {"warning with information", STATUS_BUFFER_OVERFLOW, 4, FALSE, 0, ERROR_MORE_DATA},
      {"refusal", STATUS_INVALID_PARAMETER_3, 0, FALSE, 0, ERROR_INVALID_PARAMETER},
  };
  HANDLE file = open();
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  for (const CopyBackCase& test : cases) {
    SCOPED_TRACE(test.what);
    mControlStatus = test.status;
    mControlInformation = test.information;
    BYTE output[8];
    // A pattern the driver never writes, so bytes that were not copied can be recognised.
    std::memset(output, 0x11, sizeof output);
    // A value no case expects, which proves that the count is written on failure too.
    DWORD returned = 99;
    EXPECT_EQ(DeviceIoControl(file, kAnyCode, nullptr, 0, output, sizeof output, &returned, nullptr), test.result);
    EXPECT_EQ(GetLastError(), test.error);
    EXPECT_EQ(returned, test.returned);
    for (DWORD i = 0; i < sizeof output; ++i) {
      // With 4 bytes returned, the output holds 0xA0 to 0xA3 followed by four times 0x11.
      EXPECT_EQ(output[i], i < test.returned ? 0xA0 + i : 0x11) << "byte " << i;
    }
  }
  CloseHandle(file);
}

TEST_F(DeviceIo, TheSystemBufferHoldsTheInputAndUserBufferIsTheCallersOutput) {
  machine::AddressSpace& space = machine::Process::current().addressSpace();
  auto* output = static_cast<BYTE*>(space.allocate(16));
  ASSERT_NE(output, nullptr);
  const BYTE input[3] = {7, 8, 9};
  HANDLE file = open();
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(file, kAnyCode, const_cast<BYTE*>(input), sizeof input, output, 8, &returned, nullptr));
  EXPECT_EQ(mInputLength, 3u);
  EXPECT_EQ(mOutputLength, 8u);
  // The driver also sees the caller's own output pointer, although the code is a buffered one.
  EXPECT_EQ(mUserBuffer, output);
  // The buffer is 8 bytes, the larger of 3 and 8. The five bytes after the input hold the fill
  // value and not zeros.
  EXPECT_EQ(mSystemBytes, (std::vector<BYTE>{7, 8, 9, nt::kSystemBufferFill, nt::kSystemBufferFill,
                                             nt::kSystemBufferFill, nt::kSystemBufferFill, nt::kSystemBufferFill}));

  // With no input and no output there is nothing to buffer, so the driver gets a null system
  // buffer.
  EXPECT_TRUE(DeviceIoControl(file, kAnyCode, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(mSystemBuffer, nullptr);
  CloseHandle(file);
  EXPECT_TRUE(space.free(output));
}

struct AccessCase {
  DWORD handleAccess;
  ULONG codeAccess;
  bool allowed;
};

TEST_F(DeviceIo, TheAccessOfTheCodeIsCheckedAgainstTheHandle) {
  // Every access bit in the code must be granted by the handle. A code that asks for any access
  // passes even on a handle opened with none, and FILE_READ_DATA alone is enough for a read code.
  const AccessCase cases[] = {
      {GENERIC_READ, FILE_ANY_ACCESS, true},
      {GENERIC_READ, FILE_READ_ACCESS, true},
      {GENERIC_READ, FILE_WRITE_ACCESS, false},
      {GENERIC_WRITE, FILE_READ_ACCESS, false},
      {GENERIC_WRITE, FILE_WRITE_ACCESS, true},
      {GENERIC_READ | GENERIC_WRITE, FILE_READ_ACCESS | FILE_WRITE_ACCESS, true},
      {GENERIC_READ, FILE_READ_ACCESS | FILE_WRITE_ACCESS, false},
      {0, FILE_ANY_ACCESS, true},
      {0, FILE_READ_ACCESS, false},
      {FILE_READ_DATA, FILE_READ_ACCESS, true},
  };
  for (const AccessCase& test : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << test.handleAccess << " " << test.codeAccess);
    HANDLE file = open(u"", test.handleAccess);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Removes the create, so that only the control request is counted below.
    mEvents.clear();
    DWORD returned = 0;
    EXPECT_EQ(DeviceIoControl(file, code(0x801, test.codeAccess), nullptr, 0, nullptr, 0, &returned, nullptr),
              test.allowed ? TRUE : FALSE);
    if (!test.allowed) {
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    // A refused request is stopped before it reaches the driver.
    EXPECT_EQ(mEvents.size(), test.allowed ? 1u : 0u);
    CloseHandle(file);
  }
}

TEST_F(DeviceIo, ADuplicateGrantsNoMoreThanItsSource) {
  HANDLE file = open(u"", GENERIC_READ | GENERIC_WRITE);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE reader = nullptr;
  // Options are 0 here, so the requested access applies: the copy can read only, though its source
  // can also write.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &reader, GENERIC_READ, FALSE, 0));
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(reader, code(0x802, FILE_WRITE_ACCESS), nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(DeviceIoControl(reader, code(0x802, FILE_READ_ACCESS), nullptr, 0, nullptr, 0, &returned, nullptr));

  HANDLE writer = nullptr;
  // The limit is the handle being duplicated, not the file: the file was opened for writing, but
  // the reader cannot pass that on.
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), reader, GetCurrentProcess(), &writer, GENERIC_WRITE, FALSE, 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(reader);
  CloseHandle(file);
  EXPECT_EQ(mEvents.back(), "close");
}

TEST_F(DeviceIo, ABufferTheProcessCannotReachIsRefusedBeforeTheDriver) {
  machine::AddressSpace& space = machine::Process::current().addressSpace();
  // Two pages: the first becomes read-only and the second loses its memory, giving one that cannot
  // be written and one that cannot be read.
  auto* pages = static_cast<BYTE*>(space.allocate(2 * 4096));
  ASSERT_NE(pages, nullptr);
  ASSERT_TRUE(space.protect(pages, 4096, machine::AddressSpace::Protection::readOnly));
  ASSERT_TRUE(space.decommit(pages + 4096, 4096));
  HANDLE file = open();
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  mEvents.clear();
  DWORD returned = 0;
  // An output buffer must be writable, so the read-only page is refused.
  EXPECT_FALSE(DeviceIoControl(file, kAnyCode, nullptr, 0, pages, 16, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
  EXPECT_FALSE(DeviceIoControl(file, kAnyCode, pages + 4096, 16, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
  EXPECT_TRUE(mEvents.empty());
  // The same read-only page is accepted as input, which only has to be readable.
  EXPECT_TRUE(DeviceIoControl(file, kAnyCode, pages, 16, nullptr, 0, &returned, nullptr));
  CloseHandle(file);
  EXPECT_TRUE(space.free(pages));
}

struct Record {
  ULONG request;
  ULONG answer;
};

TEST_F(DeviceIo, TheDriverWorksOnTheCallersOutputBufferInTheCallersThreadAndProcess) {
  // Reads the record straight from the caller's memory and writes the answer back there; the
  // guarded calls report a bad address as a status.
  mControl = [](PIRP irp) {
    auto* record = static_cast<Record*>(irp->UserBuffer);
    Record value{};
    NTSTATUS status = nt::guardedRead(record, &value);
    if (NT_SUCCESS(status)) {
      value.answer = value.request * 2;
      status = nt::guardedWrite(record, value);
    }
    return testkit::complete(irp, status);
  };
  const std::shared_ptr<machine::Process> client = machine::Process::create();
  Record record{21, 0};
  BOOL result = FALSE;
  testkit::runIn(client, [&] {
    HANDLE file = open(u"\\IO_ASIO");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD returned = 1;
    result = DeviceIoControl(file, kAnyCode, nullptr, 0, &record, sizeof record, &returned, nullptr);
    // The driver reports no bytes, so nothing is copied from the system buffer. The 42 in the
    // record can only come from the direct write.
    EXPECT_EQ(returned, 0u);
    EXPECT_TRUE(CloseHandle(file));
  });
  EXPECT_TRUE(result);
  EXPECT_EQ(record.answer, 42u);
  // The last request was the close, which also ran in the client process.
  EXPECT_EQ(mProcess, client.get());
  EXPECT_EQ(client->handles().size(), 0u);
}

TEST_F(DeviceIo, TheFilesOfAProcessCloseWhenItGoes) {
  std::shared_ptr<machine::Process> client = machine::Process::create();
  // The handle is left open on purpose; nothing but the end of the process will close it.
  testkit::runIn(client, [&] { ASSERT_NE(open(u"\\IO_ASIO"), INVALID_HANDLE_VALUE); });
  // The end of the thread alone does not close the file, since the handle belongs to the process.
  EXPECT_EQ(mEvents, (std::vector<std::string>{"create \\IO_ASIO"}));
  // The process goes with its last reference, which its ending host thread may hold a little longer; that thread
  // is no machine thread any more, so the test stays runnable while it waits for it. The test then drops the last
  // reference itself, so the rundown is complete when reset returns.
  while (client.use_count() > 1) {
    machine::yield();
  }
  client.reset();
  EXPECT_TRUE(mClosed.isSet());
  EXPECT_EQ(mEvents, (std::vector<std::string>{"create \\IO_ASIO", "cleanup", "close"}));
}

TEST_F(DeviceIo, OverlappedRequestsAndOtherMethodsAreNotSupported) {
  HANDLE file = open();
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  // Only the transfer method sets this code apart from ones that work: the access is unrestricted
  // and the handle is valid.
  EXPECT_FALSE(
      DeviceIoControl(file, code(0x803, FILE_ANY_ACCESS, METHOD_NEITHER), nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // A process handle is valid but is not a file, so the error is about the handle and not about
  // the request.
  EXPECT_FALSE(DeviceIoControl(GetCurrentProcess(), kAnyCode, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(file);
  const std::u16string path = kDevicePath;
  // Overlapped use is refused when the file is opened, not at the first request.
  EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

class DeviceIoDeathTest : public DeviceIo {
 protected:
  void SetUp() override {
    // This style starts the test program anew for the child instead of continuing from a fork,
    // which matters in a process that has several threads. It must be set before EXPECT_DEATH
    // runs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DeviceIo::SetUp();
  }
};

TEST_F(DeviceIoDeathTest, ARequestCompletedTwiceIsABugCheck) {
  // The second completion touches a request that is already finished, which must stop the machine
  // and not pass unnoticed.
  mControl = [](PIRP irp) {
    testkit::complete(irp, STATUS_SUCCESS);
    return testkit::complete(irp, STATUS_SUCCESS);
  };
  // The block runs in a child process, and the pattern is matched against what that child writes
  // to standard error: first the bug check code, then the broken rule.
  EXPECT_DEATH(
      {
        HANDLE file = open();
        DWORD returned = 0;
        DeviceIoControl(file, kAnyCode, nullptr, 0, nullptr, 0, &returned, nullptr);
      },
      "BUG CHECK 0x00000044 .*\n    rule: completing an IRP that has completed \\(completed twice\\)");
}

}  // namespace
