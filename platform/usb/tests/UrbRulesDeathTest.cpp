// The URB rules, each as a small driver "tarvurb" that commits the fault, and the same driver without it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "HostTestSupport.h"
#include "nt/DriverLoader.h"
#include "nt/Pool.h"
#include "usb/UrbRules.h"

namespace {

using usbtest::kBulkIn;
using usbtest::kBulkOut;
using usbtest::Recorder;

constexpr ULONG kTag = 0x54627255;  // "UrbT"
// The expected message about TransferBufferLength spells out 128 and 64, which are 2 * kBlock and
// kBlock, so a new value here needs a new message there.
constexpr ULONG kBlock = 64;

// Does nothing but succeed. The driver is loaded so that submissions have an owner whose name the
// rule messages can print.
NTSTATUS urbDriverEntry(PDRIVER_OBJECT, PUNICODE_STRING) {
  return STATUS_SUCCESS;
}

// A configured host plus the loaded driver in whose name transfers are sent. Each case builds its
// own, so a URB or fault of one case cannot reach the next.
class UrbMachine : public usbtest::HostTest {
 public:
  UrbMachine() {
    model().attachSource(kBulkIn, mSource);
    model().attachSink(kBulkOut, mSink);
    EXPECT_EQ(configure(), STATUS_SUCCESS);
  }
  ~UrbMachine() { mDriver.unload(); }

  // A transfer of length bytes of buffer on pipe, sent as the driver.
  NTSTATUS send(URB& urb, USBD_PIPE_HANDLE pipe, PVOID buffer, ULONG length, Recorder& recorder) {
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe, buffer, nullptr, length,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    // Makes the submission count as the driver's for the length of this call. The expected
    // messages name tarvurb, so a submission outside such a scope would not match them.
    nt::DriverScope scope(mDriver.id());
    return submit(urb, recorder);
  }
  // Cancels a pending transfer and waits for its completion.
  void cancel(URB& urb, Recorder& recorder) {
    device().cancel(&urb);
    // The wait matters because callers keep the URB, buffer and Recorder on their stack or free
    // them right afterwards; none of them may go away while the transfer is in flight.
    EXPECT_TRUE(recorder.waitFor(10 * usbtest::kFrame));
  }
  USBD_PIPE_HANDLE bulkIn() const { return selection().pipe(kBulkIn); }
  USBD_PIPE_HANDLE bulkOut() const { return selection().pipe(kBulkOut); }

  nt::LoadedDriver mDriver{"tarvurb", urbDriverEntry};
  // Nothing is ever queued here, so reads on the bulk IN pipe stay pending until they are
  // cancelled. The cases depend on that to have a URB in flight.
  std::shared_ptr<hardware::QueuedSource> mSource = std::make_shared<hardware::QueuedSource>();
  std::shared_ptr<hardware::RecordingSink> mSink = std::make_shared<hardware::RecordingSink>();
};

void* allocate(SIZE_T bytes) {
  return ExAllocatePoolWithTag(NonPagedPool, bytes, kTag);
}

// One rule, run in two ways: with faulty set, run breaks the rule and message is the regular
// expression for the resulting bug check; without it, the same steps must pass. Literal
// parentheses in message need escaping.
struct UrbCase {
  const char* what;
  void (*run)(UrbMachine& machine, bool faulty);
  const char* message;
};

// In a faulty run the process is expected to stop at the offending call, so the statements after
// it mostly serve the clean run. A new case should differ between the two runs only in the step
// that breaks its rule.
const UrbCase kCases[] = {
    {"a URB submitted again while in flight",
     [](UrbMachine& machine, bool faulty) {
       URB first{};
       URB second{};
       BYTE buffer[kBlock];
       Recorder firstDone;
       Recorder secondDone;
       EXPECT_EQ(machine.send(first, machine.bulkIn(), buffer, kBlock, firstDone), STATUS_PENDING);
       // The clean run queues a second URB on the same pipe and even with the same buffer, which
       // shows that the rule is about reusing the URB alone.
       EXPECT_EQ(machine.send(faulty ? first : second, machine.bulkIn(), buffer, kBlock, secondDone), STATUS_PENDING);
       machine.cancel(first, firstDone);
       machine.cancel(second, secondDone);
     },
     "rule: driver tarvurb submits a URB again while it is in flight"},
    {"a TransferBufferLength past the buffer's block",
     [](UrbMachine& machine, bool faulty) {
       void* buffer = allocate(kBlock);
       URB urb{};
       Recorder done;
       // The faulty length is 2 * 64 = 128 bytes against a pool block of 64. The buffer comes from
       // the pool because the rule measures what is left of its block.
       EXPECT_EQ(machine.send(urb, machine.bulkIn(), buffer, faulty ? 2 * kBlock : kBlock, done), STATUS_PENDING);
       machine.cancel(urb, done);
       ExFreePoolWithTag(buffer, kTag);
     },
     "rule: driver tarvurb submits a URB whose TransferBufferLength 128 runs past the end of its buffer's pool block "
     "\\(64 bytes left\\)"},
    {"pool freed that holds an in-flight URB",
     [](UrbMachine& machine, bool faulty) {
       // Only the URB comes from the pool and the buffer is on the stack, so the free can break
       // only the rule about URBs. The next case swaps the two.
       auto* urb = static_cast<URB*>(allocate(sizeof(URB)));
       BYTE buffer[kBlock];
       Recorder done;
       EXPECT_EQ(machine.send(*urb, machine.bulkIn(), buffer, kBlock, done), STATUS_PENDING);
       if (!faulty) {
         machine.cancel(*urb, done);
       }
       ExFreePoolWithTag(urb, kTag);
     },
     "rule: freeing pool that holds an in-flight URB of driver tarvurb"},
    {"pool freed that holds an in-flight transfer buffer",
     [](UrbMachine& machine, bool faulty) {
       void* buffer = allocate(kBlock);
       URB urb{};
       Recorder done;
       EXPECT_EQ(machine.send(urb, machine.bulkIn(), buffer, kBlock, done), STATUS_PENDING);
       if (!faulty) {
         machine.cancel(urb, done);
       }
       ExFreePoolWithTag(buffer, kTag);
       // Reached only if the free above did not stop the run. It still ends the transfer before
       // urb and done go out of scope.
       if (faulty) {
         machine.cancel(urb, done);
       }
     },
     "rule: freeing pool that holds the transfer buffer of an in-flight URB of driver tarvurb"},
    {"a stale pipe handle in strict mode",
     [](UrbMachine& machine, bool faulty) {
       URB urb{};
       BYTE buffer[kBlock];
       Recorder done;
       // Remembers the current mode and puts it back right after the submission, so later cases
       // run under the mode they would have had anyway.
       const bool strict = usb::detail::strictUrbRules();
       usb::detail::setStrictUrbRules(true);
       const auto stale = reinterpret_cast<USBD_PIPE_HANDLE>(static_cast<ULONG_PTR>(0x7FF0));
       EXPECT_EQ(machine.send(urb, faulty ? stale : machine.bulkIn(), buffer, kBlock, done), STATUS_PENDING);
       usb::detail::setStrictUrbRules(strict);
       machine.cancel(urb, done);
     },
     "rule: driver tarvurb submits a URB with a stale pipe handle \\(function 0x0009\\)"},
    {"a transfer after removal in strict mode",
     [](UrbMachine& machine, bool faulty) {
       URB urb{};
       BYTE buffer[kBlock];
       Recorder done;
       const bool strict = usb::detail::strictUrbRules();
       usb::detail::setStrictUrbRules(true);
       // Both steps are needed: the device leaves, and its removal is marked as reported. With the
       // first step alone the transfer is simply answered, as a test further down shows.
       if (faulty) {
         machine.device().leave();
         machine.device().setRemovalReported(true);
       }
       EXPECT_EQ(machine.send(urb, machine.bulkIn(), buffer, kBlock, done), STATUS_PENDING);
       usb::detail::setStrictUrbRules(strict);
       machine.cancel(urb, done);
     },
     "rule: driver tarvurb submits a transfer \\(URB function 0x0009\\) after the removal of its device was "
     "reported"},
};

class UrbRules : public ::testing::Test {
 protected:
  // In this style gtest runs the test binary again for each death test instead of only forking,
  // which avoids inheriting locks held by other threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(UrbRules, ABrokenUrbRuleIsABugCheckNamingTheDriver) {
  for (const UrbCase& test : kCases) {
    SCOPED_TRACE(test.what);
    // The machine is built inside the statement, so it exists only in the child process that is
    // expected to die. The pattern wants bug check 0xC4, the Driver Verifier code, and on the next
    // line, indented by four spaces, the message of the rule.
    EXPECT_DEATH(
        {
          UrbMachine machine;
          test.run(machine, true);
        },
        std::string("BUG CHECK 0x000000C4 .*\n    ") + test.message);
  }
}

// Before the removal reaches the driver, a transfer to a device that left is answered; after it, the driver may
// still clean up: abort its pipes and unconfigure.
TEST_F(UrbRules, TransfersBeforeTheReportAndCleanUpAfterItAreAnswered) {
  UrbMachine machine;
  URB urb{};
  BYTE buffer[kBlock];
  Recorder done;
  machine.device().leave();
  EXPECT_EQ(machine.send(urb, machine.bulkIn(), buffer, kBlock, done), STATUS_DEVICE_NOT_CONNECTED);
  machine.device().setRemovalReported(true);
  URB abort{};
  abort.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
  abort.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
  abort.UrbPipeRequest.PipeHandle = machine.bulkIn();
  Recorder aborted;
  // The abort is submitted directly and not through send(), so the test has to open the driver's
  // scope itself.
  nt::DriverScope scope(machine.mDriver.id());
  EXPECT_EQ(machine.submit(abort, aborted), STATUS_DEVICE_NOT_CONNECTED);
}

// Runs the same cases in this process with the fault left out. A rule that fires too eagerly would
// end the whole test run here.
TEST_F(UrbRules, TheSameDriverKeepingTheRulesRuns) {
  for (const UrbCase& test : kCases) {
    SCOPED_TRACE(test.what);
    UrbMachine machine;
    test.run(machine, false);
  }
}

}  // namespace
