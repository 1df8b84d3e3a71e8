/*
 * Runs the create, cleanup and close handlers for client files behind a simulated device stack,
 * with clients that open, map, register and close from processes of their own. A call such as
 * CreateFileW reaches onRequest as an IRP, which passes it to the handler together with FakeHost,
 * and the handler asks the host about the device state and for streams, control slots and I/O
 * counts. The host's count is the shared measure: it rises with open files and must be back at
 * zero when a test ends. Requests sent through DeviceIoControl go to onControl, which works on the
 * KeFile found in the file object.
 */
#include "frame/ClientFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "machine/Clock.h"
#include "machine/HandleTable.h"
#include "machine/LogSink.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "nt/DeviceInterface.h"
#include "nt/DriverContext.h"
#include "nt/IoControl.h"
#include "nt/IoSystemCalls.h"
#include "nt/PsThread.h"
#include "nt/RtlString.h"
#include "testing/DeviceStack.h"
#include "testing/MachineThreads.h"
#include "testing/SoleOwner.h"
#include "win32/DeviceIo.h"
#include "win32/Errors.h"
#include "win32/HandleDuplication.h"
#include "win32/Handles.h"
#include "win32/Synchronization.h"
#include "win32/Threads.h"

namespace {

using machine::Process;
using Token = machine::Process::Token;

constexpr GUID kInterface = {0x7a3e0c11, 0x52d4, 0x4b8e, {0x91, 0x0f, 0x3c, 0x66, 0x2a, 0x1d, 0x70, 0x48}};
// This is the device's instance path with # for each backslash, followed by kInterface written
// out. It must change together with kInterface and the id given to mStack, or no open finds the
// device.
const std::u16string kDevicePath = u"\\\\?\\usb#vid_1234&pid_5678#0001#{7a3e0c11-52d4-4b8e-910f-3c662a1d7048}";

// Test requests of the harness: map the shared part (a VnIOCTL), register the audio client (a ThreadRegistration).
constexpr ULONG kMapCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
// METHOD_BUFFERED makes input and output share the system buffer, which is where onControl reads
// the record and leaves its result.
constexpr ULONG kRegisterAudioCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);

// The device side that the file handlers ask: a healthy started device with four control slots and one
// single-instance stream at a time.
class FakeHost final : public ClientFileHost {
 public:
  bool isPoweredDown() const override { return mPoweredDown; }
  bool hasDevice() const override { return true; }
  bool canAcceptIoRequests() const override { return true; }
  bool isInFirmwareUpdateMode() const override { return mFirmwareUpdateMode; }
  bool hasHardwareFailure() const override { return mHardwareFailure; }
  void checkNotMainThread(const char*) const override {}
  VlDriverSM* driverBlock() const override { return mpBlock; }

  // The stream type itself, cast to a pointer, serves as the device file, so deleteStreamFile can
  // tell from the value alone whether to free the single instance. It is never dereferenced. Null
  // refuses the open, here when a stream of type 2 is already open.
  PVOID createStreamFile(KeFile&, ULONG streamType) override {
    if (streamType == 2 && mSingleInstanceOpen) {
      return nullptr;
    }
    mSingleInstanceOpen = mSingleInstanceOpen || streamType == 2;
    return reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(streamType));
  }
  void deleteStreamFile(PVOID deviceFile) override {
    if (reinterpret_cast<ULONG_PTR>(deviceFile) == 2) {
      mSingleInstanceOpen = false;
    }
  }
  // The slot handed out is the address of its own flag, so releaseControlSlot can clear it without
  // a search. A slot takes an I/O count of its own besides the one for the open file; when all
  // four are taken the answer is null and no count is added.
  PVOID createControlSlot(KeFile&) override {
    for (bool& used : mControlSlots) {
      if (!used) {
        used = true;
        ++mIoCount;
        return &used;
      }
    }
    return nullptr;
  }
  void releaseControlSlot(PVOID slot) override {
    *static_cast<bool*>(slot) = false;
    --mIoCount;
  }
  void onFileClosing(KeFile&, PFILE_OBJECT) override {}
  LONG ioIncrement() override { return ++mIoCount; }
  LONG ioDecrement() override { return --mIoCount; }

  VlDriverSM* mpBlock = nullptr;
  bool mPoweredDown = false;
  bool mFirmwareUpdateMode = false;
  bool mHardwareFailure = false;
  bool mSingleInstanceOpen = false;
  bool mControlSlots[4] = {};
  std::atomic<LONG> mIoCount{0};
};

// tarvusb's function device as far as files go, above a physical device with an enabled interface; clients open
// it with CreateFileW from processes of either token.
class ClientFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UNICODE_STRING link{};
    ASSERT_EQ(IoRegisterDeviceInterface(mStack.device(0), &kInterface, nullptr, &link), STATUS_SUCCESS);
    // The link is copied before its buffer is freed, because TearDown needs the name again to
    // disable the interface. Length is in bytes, hence the division.
    mLink.assign(link.Buffer, link.Length / sizeof(WCHAR));
    ASSERT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
    RtlFreeUnicodeString(&link);
    {
      // The block is created on the account of driver 1, and TearDown enters the same scope to end
      // it.
      nt::DriverScope scope(mStack.driver(1));
      mHost.mpBlock = VlDriverSM::create();
    }
    ASSERT_NE(mHost.mpBlock, nullptr);
    // Requests are let in only after the block exists, since the handlers get it through
    // driverBlock().
    mStack.setHandler(1, [this](PDEVICE_OBJECT, PIRP irp) { return onRequest(irp); });
  }

  void TearDown() override {
    UNICODE_STRING link{static_cast<USHORT>(mLink.size() * 2), static_cast<USHORT>(mLink.size() * 2), mLink.data()};
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, FALSE), STATUS_SUCCESS);
    nt::DriverScope scope(mStack.driver(1));
    VlDriverSM::term(mHost.mpBlock);
    // A count other than zero here means that some open, refused or successful, was not balanced
    // by a close.
    EXPECT_EQ(mHost.mIoCount.load(), 0);
  }

  NTSTATUS onRequest(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MajorFunction) {
      case IRP_MJ_CREATE:
        return testkit::complete(irp, clientFileCreate(mHost, stack));
      // Cleanup comes when the last handle to the file is closed, and close when the last
      // reference to the file object goes, so the two handlers run in this order for every opened
      // file.
      case IRP_MJ_CLEANUP:
        return testkit::complete(irp, clientFileCleanup(mHost, stack));
      case IRP_MJ_CLOSE:
        return testkit::complete(irp, clientFileClose(mHost, stack));
      case IRP_MJ_DEVICE_CONTROL:
        return onControl(irp, stack);
      default:
        return testkit::complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
  }

  NTSTATUS onControl(PIRP irp, PIO_STACK_LOCATION stack) {
    auto* file = static_cast<KeFile*>(stack->FileObject->FsContext);
    void* buffer = irp->AssociatedIrp.SystemBuffer;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
      case kMapCode: {
        auto* record = static_cast<VnIOCTL*>(buffer);
        // The record's size goes along because mapIn reads the mapped address back from the same
        // record; the registration below returns nothing but a status.
        return testkit::complete(irp, VlDriverSM::mapToUser(mHost.mpBlock, file, record), sizeof(VnIOCTL));
      }
      case kRegisterAudioCode: {
        const auto* registration = static_cast<const ThreadRegistration*>(buffer);
        // The handle values belong to the table of the process that sent the request, so they have
        // to be resolved while its thread is still the current one.
        const NTSTATUS status =
            file->registerAudioClient(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(registration->mThreadHandle)),
                                      reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(registration->mEventHandle)));
        return testkit::complete(irp, status);
      }
      default:
        return testkit::complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
  }

  static HANDLE open(const std::u16string& suffix = u"") {
    const std::u16string path = kDevicePath + suffix;
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  }

  // Opens in a new thread of process; the last error is kept in *error.
  static HANDLE openIn(const std::shared_ptr<Process>& process, const std::u16string& suffix, DWORD* error = nullptr) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    testkit::runIn(process, [&] {
      handle = open(suffix);
      // The last error is kept per thread, so it has to be read here, before the thread that made
      // the open ends.
      if (error != nullptr) {
        *error = GetLastError();
      }
    });
    return handle;
  }

  static void closeIn(const std::shared_ptr<Process>& process, HANDLE handle) {
    testkit::runIn(process, [&] { EXPECT_TRUE(CloseHandle(handle)); });
  }

  static void* mapIn(const std::shared_ptr<Process>& process, HANDLE handle) {
    VnIOCTL record{24, VnIOCTL::kMapSharedPart, 1, VlDriverSM::kSharedBytes, 0, 0};
    testkit::runIn(process, [&] {
      DWORD bytes = 0;
      EXPECT_TRUE(DeviceIoControl(handle, kMapCode, &record, sizeof record, &record, sizeof record, &bytes, nullptr));
    });
    // The address comes back in two 32-bit halves: low 0x20000 and high 0x1 give 0x100020000. The
    // high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    const std::uint64_t value = record.mResultLow | static_cast<std::uint64_t>(record.mResultHigh) << 32;
    return reinterpret_cast<void*>(static_cast<ULONG_PTR>(value));
  }

  // Ends the process once the test holds its last reference (its finished threads may hold it a little longer),
  // so that its rundown runs here and is complete on return.
  void endProcess(std::shared_ptr<Process>& process, LONG openFilesLeft) {
    // Without this wait, reset() could drop a reference that is not the last, and the count would
    // be checked before the process's files were closed.
    testkit::awaitSoleOwner(process, "the process");
    process.reset();
    EXPECT_EQ(mHost.mIoCount.load(), openFilesLeft);
  }

  // Declared first, so virtual time is in force before the stack is built and until after it is
  // destroyed.
  machine::ScopedClockMode mVirtualTime{machine::ClockMode::Virtual};
  testkit::DeviceStack mStack{2, u"USB\\VID_1234&PID_5678\\0001"};
  std::u16string mLink;
  FakeHost mHost;
};

TEST_F(ClientFilesTest, EveryOpenNameAsAdministratorAndAsStandardUser) {
  struct Case {
    std::u16string suffix;
    Token token;
    DWORD error;  // ERROR_SUCCESS: opened
  };
  // A standard user gets the generic file and both streams but neither \CONTROL nor \FW_UPDATE.
  // Names are compared with their case, so \control is an unknown name and is refused even to an
  // administrator, with an error different from the one for lacking rights.
  const Case cases[] = {
      {u"", Token::administrator, ERROR_SUCCESS},
      {u"", Token::standardUser, ERROR_SUCCESS},
      {u"\\IO_ASIO", Token::administrator, ERROR_SUCCESS},
      {u"\\IO_ASIO", Token::standardUser, ERROR_SUCCESS},
      {u"\\IO_SINGLE_INSTANCE", Token::administrator, ERROR_SUCCESS},
      {u"\\IO_SINGLE_INSTANCE", Token::standardUser, ERROR_SUCCESS},
      {u"\\CONTROL", Token::administrator, ERROR_SUCCESS},
      {u"\\CONTROL", Token::standardUser, ERROR_ACCESS_DENIED},
      {u"\\FW_UPDATE", Token::administrator, ERROR_SUCCESS},
      {u"\\FW_UPDATE", Token::standardUser, ERROR_ACCESS_DENIED},
      {u"\\control", Token::administrator, ERROR_INVALID_PARAMETER},
      {u"\\IO_ASIO2", Token::standardUser, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.suffix.begin(), c.suffix.end()) +
                 (c.token == Token::administrator ? " administrator" : " standard user"));
    machine::LogSink::instance().clear();
    // A new process for each case gives the open its token and keeps one case's files from
    // counting against the next.
    auto process = Process::create(c.token);
    DWORD error = ERROR_SUCCESS;
    HANDLE handle = openIn(process, c.suffix, &error);
    EXPECT_EQ(error, c.error);
    if (c.error == ERROR_SUCCESS) {
      ASSERT_NE(handle, INVALID_HANDLE_VALUE);
      // The check is only for more than zero because the number depends on the name: a \CONTROL
      // file holds two counts.
      EXPECT_GT(mHost.mIoCount.load(), 0);
      closeIn(process, handle);
    } else {
      EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    }
    if (c.error == ERROR_ACCESS_DENIED) {
      EXPECT_TRUE(machine::LogSink::instance().contains("is no administrator"));
    }
    EXPECT_EQ(mHost.mIoCount.load(), 0) << "a refusal or a close leaves no count behind";
  }
}

TEST_F(ClientFilesTest, SingleInstanceControlSlotsAndDeviceStatesRefuseAsTheyShould) {
  HANDLE single = open(u"\\IO_SINGLE_INSTANCE");
  ASSERT_NE(single, INVALID_HANDLE_VALUE);
  EXPECT_EQ(open(u"\\IO_SINGLE_INSTANCE"), INVALID_HANDLE_VALUE);
  // Here the null from createStreamFile reaches the client as ERROR_NO_MORE_FILES.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  CloseHandle(single);

  std::vector<HANDLE> controls;
  for (int i = 0; i < 4; ++i) {
    controls.push_back(open(u"\\CONTROL"));
    ASSERT_NE(controls.back(), INVALID_HANDLE_VALUE);
  }
  // Four files, each with one count for the open and one for its control slot, make 8.
  EXPECT_EQ(mHost.mIoCount.load(), 8) << "a control file holds two counts";
  EXPECT_EQ(open(u"\\CONTROL"), INVALID_HANDLE_VALUE);
  // The fifth open found no slot, and any count taken on the way must have been given back.
  EXPECT_EQ(mHost.mIoCount.load(), 8);
  for (HANDLE control : controls) {
    CloseHandle(control);
  }
  EXPECT_EQ(mHost.mIoCount.load(), 0);

  // A hardware failure refuses the streams but still lets a control file open.
  mHost.mHardwareFailure = true;
  EXPECT_EQ(open(u"\\IO_ASIO"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_BAD_COMMAND);
  HANDLE control = open(u"\\CONTROL");
  EXPECT_NE(control, INVALID_HANDLE_VALUE);
  CloseHandle(control);
  mHost.mHardwareFailure = false;

  // In firmware update mode the roles turn round: the generic open fails, while \FW_UPDATE is
  // accepted.
  mHost.mFirmwareUpdateMode = true;
  EXPECT_EQ(open(u""), INVALID_HANDLE_VALUE);
  HANDLE update = open(u"\\FW_UPDATE");
  EXPECT_NE(update, INVALID_HANDLE_VALUE);
  CloseHandle(update);
  mHost.mFirmwareUpdateMode = false;

  mHost.mPoweredDown = true;
  EXPECT_EQ(open(u""), INVALID_HANDLE_VALUE);
  mHost.mPoweredDown = false;
}

TEST_F(ClientFilesTest, AProcessHoldsFourGenericSlotsAndOthersStillOpen) {
  auto first = Process::create();
  auto second = Process::create();
  std::vector<HANDLE> firsts;
  std::vector<HANDLE> seconds;
  // The two processes open in turn, so both reach their limit of four with eight slots in use. The
  // fifth open of each then fails because of that process's own share and not because the slots
  // have run out, as the third process shows.
  for (int i = 0; i < 4; ++i) {
    firsts.push_back(openIn(first, u""));
    seconds.push_back(openIn(second, u""));
    ASSERT_NE(firsts.back(), INVALID_HANDLE_VALUE);
    ASSERT_NE(seconds.back(), INVALID_HANDLE_VALUE);
  }
  DWORD error = ERROR_SUCCESS;
  EXPECT_EQ(openIn(first, u"", &error), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, ERROR_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(openIn(second, u"", &error), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, ERROR_TOO_MANY_OPEN_FILES);
  auto thirdProcess = Process::create();
  EXPECT_NE(openIn(thirdProcess, u""), INVALID_HANDLE_VALUE) << "the other eight slots are still there";
  // The third process never closes its handle, so its rundown has to. What remains are the 4 + 4
  // files of the first two.
  endProcess(thirdProcess, 8);
  for (HANDLE handle : firsts) {
    closeIn(first, handle);
  }
  for (HANDLE handle : seconds) {
    closeIn(second, handle);
  }
}

TEST_F(ClientFilesTest, CleanupUnmapsInTheOwnerAndACloseFromADuplicateElsewhereDoesNot) {
  auto owner = Process::create();
  auto other = Process::create();
  HANDLE handle = openIn(owner, u"");
  ASSERT_NE(mapIn(owner, handle), nullptr);
  EXPECT_EQ(owner->addressSpace().viewCount(), 1u);

  // The file object itself goes into the other process's table, so both handles name one open file
  // and only the closing of the second one starts the cleanup.
  HANDLE duplicate = other->handles().insert(nt::objectForNewHandle(owner->handles().lookup(handle)));
  closeIn(owner, handle);
  EXPECT_EQ(owner->addressSpace().viewCount(), 1u) << "another handle keeps the file open";
  // This is the last handle, so the cleanup runs in the other process, where the owner's view
  // cannot be unmapped. The file is gone all the same, which is why the I/O count below is zero
  // while the view remains.
  closeIn(other, duplicate);
  EXPECT_EQ(owner->addressSpace().viewCount(), 1u) << "the cleanup in another process unmaps nothing";
  EXPECT_EQ(mHost.mIoCount.load(), 0);

  // The stale view is removed by the open itself: the count is already 0 before mapIn creates a
  // new one.
  HANDLE again = openIn(owner, u"");
  EXPECT_EQ(owner->addressSpace().viewCount(), 0u) << "the next open in the owner removes the view left behind";
  ASSERT_NE(mapIn(owner, again), nullptr);
  closeIn(owner, again);
  EXPECT_EQ(owner->addressSpace().viewCount(), 0u) << "the owner's own close unmaps at cleanup";
}

TEST_F(ClientFilesTest, AProcessThatEndsWithoutClosingGivesItsSlotsBack) {
  // The cycles make 20 x 4 = 80 opens, each with a mapping, and no handle is closed by the client.
  // A slot lost at each process end would soon make an open fail.
  for (int cycle = 0; cycle < 20; ++cycle) {
    auto client = Process::create();
    for (int i = 0; i < 4; ++i) {
      HANDLE handle = openIn(client, u"");
      ASSERT_NE(handle, INVALID_HANDLE_VALUE) << "cycle " << cycle;
      mapIn(client, handle);
    }
    endProcess(client, 0);
  }
  EXPECT_EQ(mHost.mIoCount.load(), 0);
  // With every client gone, the mappings have left no reference to the block behind.
  EXPECT_EQ(mHost.mpBlock->references(), 1);
}

TEST_F(ClientFilesTest, AnAudioRegistrationNeedsAStreamFileAndItsPriorityComesBackAtClose) {
  auto client = Process::create();
  // The whole sequence runs on one thread of the client, since the handles are valid only in that
  // process and the priority being checked is that thread's own.
  testkit::runIn(client, [&] {
    HANDLE generic = open(u"");
    HANDLE stream = open(u"\\IO_ASIO");
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    KeSetPriorityThread(KeGetCurrentThread(), 9);
    ThreadRegistration registration{reinterpret_cast<ULONG_PTR>(thread), reinterpret_cast<ULONG_PTR>(event)};
    DWORD bytes = 0;
    EXPECT_FALSE(DeviceIoControl(generic, kRegisterAudioCode, &registration, sizeof registration, nullptr, 0, &bytes,
                                 nullptr));
    // The refused registration on the generic file must leave the priority at 9, so that the 31
    // below is the work of the stream file alone.
    EXPECT_EQ(KeQueryPriorityThread(KeGetCurrentThread()), 9);
    EXPECT_TRUE(DeviceIoControl(stream, kRegisterAudioCode, &registration, sizeof registration, nullptr, 0, &bytes,
                                nullptr));
    EXPECT_EQ(KeQueryPriorityThread(KeGetCurrentThread()), 31);
    // Only the stream is closed here, with the thread and event handles still open, so the return
    // to 9 comes from the file's close and not from the loss of those handles.
    CloseHandle(stream);
    EXPECT_EQ(KeQueryPriorityThread(KeGetCurrentThread()), 9) << "restored at close";
    CloseHandle(generic);
    CloseHandle(thread);
    CloseHandle(event);
  });
}

}  // namespace
