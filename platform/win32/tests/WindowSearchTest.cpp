// Finding top-level windows one after another, and the thread and process a window belongs to.
#include <gtest/gtest.h>

#include <atomic>

#include "TestWindows.h"
#include "testing/MachineThreads.h"

namespace {

using WindowSearch = windowtest::WindowFixture;

// Three top-level windows are made in the order top, other, top. Each search starts after the
// window given as second argument, so passing the last hit back in walks through all matches.
TEST_F(WindowSearch, FindWindowExWalksTheMatchingTopLevelWindowsInCreationOrder) {
  HWND first = topLevel();
  HWND other = CreateWindowExA(0, windowtest::kClassName, "other", 0, 0, 0, 10, 10, nullptr, nullptr,
                               windowtest::testInstance(), nullptr);
  // Made without topLevel, so it is added by hand for TearDown to destroy.
  mWindows.push_back(other);
  HWND second = topLevel();
  child(first);
  EXPECT_EQ(FindWindowExA(nullptr, nullptr, nullptr, "top"), first);
  EXPECT_EQ(FindWindowExA(nullptr, first, nullptr, "top"), second);
  // Running out of matches is no error: the result is null and the last error stays ERROR_SUCCESS.
  EXPECT_EQ(FindWindowExA(nullptr, second, nullptr, "top"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // A null title matches any title, so the next window of the class is found although it is called
  // other.
  EXPECT_EQ(FindWindowExA(nullptr, first, windowtest::kClassName, nullptr), other);
  EXPECT_EQ(FindWindowExA(nullptr, nullptr, "NoSuchClass", nullptr), nullptr);
}

// Both children share a title, so only the starting point tells the hits apart: null gives the
// first, and a gives b.
TEST_F(WindowSearch, FindWindowExSearchesTheChildrenOfAParent) {
  HWND parent = topLevel();
  HWND a = child(parent, nullptr, 1);
  HWND b = child(parent, nullptr, 2);
  EXPECT_EQ(FindWindowExA(parent, nullptr, nullptr, "child"), a);
  EXPECT_EQ(FindWindowExA(parent, a, nullptr, "child"), b);
  EXPECT_EQ(FindWindowExA(nullptr, nullptr, nullptr, "child"), nullptr) << "children are no top-level windows";
}

// An invalid search also returns null, just like one without a match. Only the last error tells
// the two apart.
TEST_F(WindowSearch, FindWindowExRefusesWindowsThatAreNoneOfTheSearched) {
  HWND parent = topLevel();
  HWND inner = child(parent);
  EXPECT_EQ(FindWindowExA(reinterpret_cast<HWND>(0x8), nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // The window is real, but a child cannot be the starting point of a search among top-level
  // windows.
  EXPECT_EQ(FindWindowExA(nullptr, inner, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowSearch, AWindowNamesItsThreadAndProcess) {
  HWND mine = topLevel();
  DWORD process = 0;
  EXPECT_EQ(GetWindowThreadProcessId(mine, &process), GetCurrentThreadId());
  EXPECT_EQ(process, GetCurrentProcessId());
  // The process pointer is optional, and the thread id comes back either way.
  EXPECT_EQ(GetWindowThreadProcessId(mine, nullptr), GetCurrentThreadId());
  EXPECT_EQ(GetWindowThreadProcessId(reinterpret_cast<HWND>(0x8), &process), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// Two named events link the processes. The other side signals up when its window and ids are
// ready, then keeps its thread alive until done, because the window lives only as long as that
// thread.
TEST_F(WindowSearch, AWindowOfAnotherProcessNamesThatProcess) {
  // Both events are created before the thread starts, so the other process opens these by name and
  // does not make its own first.
  HANDLE up = CreateEventA(nullptr, TRUE, FALSE, "WindowSearch.up");
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, "WindowSearch.done");
  std::atomic<HWND> window{nullptr};
  std::atomic<DWORD> processId{0};
  std::atomic<DWORD> threadId{0};
  auto thread = testkit::startInOtherProcess([&] {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "Elsewhere";
    RegisterClassA(&windowClass);
    // Stored before up is signalled, so the test never reads a half-filled set of values. The
    // window is not added to mWindows, as it belongs to another thread and goes away with it.
    window.store(CreateWindowExA(0, "Elsewhere", "top", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
    processId.store(GetCurrentProcessId());
    threadId.store(GetCurrentThreadId());
    // A handle is valid only in its own process, so this side opens its own handles to the same
    // events by name.
    HANDLE upHere = CreateEventA(nullptr, TRUE, FALSE, "WindowSearch.up");
    HANDLE doneHere = CreateEventA(nullptr, TRUE, FALSE, "WindowSearch.done");
    SetEvent(upHere);
    WaitForSingleObject(doneHere, INFINITE);
    CloseHandle(upHere);
    CloseHandle(doneHere);
    return DWORD{0};
  });
  ASSERT_EQ(WaitForSingleObject(up, INFINITE), WAIT_OBJECT_0);
  DWORD owner = 0;
  EXPECT_EQ(GetWindowThreadProcessId(window.load(), &owner), threadId.load());
  EXPECT_EQ(owner, processId.load());
  EXPECT_NE(owner, GetCurrentProcessId());
  SetEvent(done);
  testkit::joinProcessThread(thread);
  // The join has ensured that the thread is over, so the old window handle must no longer name
  // anything.
  EXPECT_EQ(GetWindowThreadProcessId(window.load(), &owner), 0u) << "gone with its thread";
  CloseHandle(up);
  CloseHandle(done);
}

}  // namespace
