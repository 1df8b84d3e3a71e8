/*
 * Checks reference counting in RefObject and the list of at most 64 objects built on it. The list
 * takes one reference for each entry and gives it back on removal; whether the object is then
 * deleted depends on the call used. Most tests therefore use objects owned by the fixture and
 * empty the list with clear(), which does not delete, while the deletion tests create objects with
 * new and leave some to the list. The last tests cover Reader, which holds the list's lock for a
 * whole pass.
 */
#include "kernel/ObjectList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <set>
#include <thread>
#include <vector>

namespace {

// Reports its destruction through a counter outside the object, which can still be read once the
// object is gone; null means nobody counts.
class Counted : public RefObject {
 public:
  explicit Counted(int* destroyed = nullptr) : mDestroyed(destroyed) {}
  ~Counted() override {
    if (mDestroyed != nullptr) {
      ++*mDestroyed;
    }
  }

 private:
  int* mDestroyed;
};

TEST(RefObject, CountsBeforeAndAfterWithoutDeleting) {
  Counted object;
  EXPECT_TRUE(object.isUnused());
  // addRef and releaseRef return the count before the change, incrementCount and decrementCount
  // the count after it: 0, 2, 2, 0. Reaching zero deletes nothing, which is why an object on the
  // stack can be used here.
  EXPECT_EQ(object.addRef(), 0);
  EXPECT_EQ(object.incrementCount(), 2);
  EXPECT_FALSE(object.isUnused());
  EXPECT_EQ(object.releaseRef(), 2);
  EXPECT_EQ(object.decrementCount(), 0);
  EXPECT_TRUE(object.isUnused());
}

TEST(RefObject, DestroyAndDeleteFreesOnlyWithBitZero) {
  int destroyed = 0;
  // Stack storage may be destroyed but not freed, so it goes with flag 0; the object made with new
  // needs flag 1, which also releases its memory.
  alignas(Counted) unsigned char storage[sizeof(Counted)];
  (new (storage) Counted(&destroyed))->destroyAndDelete(0);
  EXPECT_EQ(destroyed, 1);
  (new Counted(&destroyed))->destroyAndDelete(1);
  EXPECT_EQ(destroyed, 2);
}

class ObjectListTest : public ::testing::Test {
 protected:
  // The fixture keeps ownership; the list gets a plain pointer and must not be the one to delete
  // it.
  Counted* make() { return mObjects.emplace_back(std::make_unique<Counted>(&mDestroyed)).get(); }

  int mDestroyed = 0;
  std::vector<std::unique_ptr<Counted>> mObjects;
  // A list deletes entries that only it holds when it is destroyed, so a test using make() has to
  // clear the list first, or its objects would be deleted twice. Being declared last, the list
  // also goes before the objects it points to.
  ObjectList mList;
};

TEST_F(ObjectListTest, The65thObjectIsRefusedAndTakesNoReference) {
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(mList.add(make()));
  }
  Counted* extra = make();
  EXPECT_FALSE(mList.add(extra));
  EXPECT_TRUE(extra->isUnused());
  EXPECT_FALSE(mList.add(nullptr));
  EXPECT_EQ(mList.count(), 64);
  EXPECT_FALSE(mList.contains(extra));
  // Valid indexes are 0 to 63; one past the end and a negative index both give null.
  EXPECT_EQ(mList.at(64), nullptr);
  EXPECT_EQ(mList.at(-1), nullptr);
  mList.clear();
}

TEST_F(ObjectListTest, RemovingTheMiddleKeepsTheOrderOfTheOthers) {
  Counted* a = make();
  Counted* b = make();
  Counted* c = make();
  mList.add(a);
  mList.add(b);
  mList.add(c);
  EXPECT_EQ(mList.remove(b), b);
  // remove() gives the list's reference back but leaves the object alive, so the caller may use
  // the returned pointer.
  EXPECT_TRUE(b->isUnused());
  EXPECT_EQ(mList.count(), 2);
  EXPECT_EQ(mList.at(0), a);
  EXPECT_EQ(mList.at(1), c);
  EXPECT_EQ(mList.at(2), nullptr);
  EXPECT_EQ(mList.remove(b), nullptr);
  EXPECT_EQ(mList.remove(nullptr), nullptr);
  mList.clear();
  EXPECT_EQ(mDestroyed, 0);
}

TEST_F(ObjectListTest, RemovingAnyEntryKeepsTheOrderOfTheOthers) {
  constexpr int kEntries = 4;
  for (int removed = 0; removed < kEntries; ++removed) {
    std::vector<Counted*> entries;
    for (int i = 0; i < kEntries; ++i) {
      entries.push_back(make());
      ASSERT_TRUE(mList.add(entries.back()));
    }
    EXPECT_EQ(mList.remove(entries[removed]), entries[removed]);
    // Applies the same removal to the model: taking out entry 1 of 0, 1, 2, 3 has to leave 0, 2, 3
    // in both.
    entries.erase(entries.begin() + removed);
    ASSERT_EQ(mList.count(), kEntries - 1) << "removed " << removed;
    for (int i = 0; i < kEntries - 1; ++i) {
      EXPECT_EQ(mList.at(i), entries[i]) << "removed " << removed << ", entry " << i;
    }
    mList.clear();
  }
}

TEST_F(ObjectListTest, DeletionOnlyOfEntriesNobodyElseHolds) {
  int destroyed = 0;
  auto* onlyListed = new Counted(&destroyed);
  auto* alsoHeld = new Counted(&destroyed);
  // With this reference the object has a count of 2 once it is listed, so removal leaves 1 and it
  // survives, while onlyListed drops from 1 to 0 and is deleted.
  alsoHeld->addRef();
  mList.add(onlyListed);
  mList.add(alsoHeld);
  mList.removeAndDelete(onlyListed);
  EXPECT_EQ(destroyed, 1);
  mList.removeAndDelete(alsoHeld);
  EXPECT_EQ(destroyed, 1);

  auto* third = new Counted(&destroyed);
  mList.add(third);
  mList.add(alsoHeld);
  // Deletes third, whose only reference was the list's; alsoHeld falls from 2 to 1 and stays.
  mList.releaseAll();
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(mList.count(), 0);
  // Returns the count before the release, so the count is now 0; releaseRef does not delete, hence
  // the explicit call below.
  EXPECT_EQ(alsoHeld->releaseRef(), 1);
  alsoHeld->destroyAndDelete(1);
}

TEST_F(ObjectListTest, AListDeletedThroughItsBaseReleasesItsEntries) {
  int destroyed = 0;
  auto* list = new ObjectList;
  list->add(new Counted(&destroyed));
  list->add(new Counted(&destroyed));
  // The call through the base has to reach the destructor of ObjectList, which releases the
  // entries; otherwise both would leak and the counter would stay at 0.
  static_cast<RefObject*>(list)->destroyAndDelete(1);
  EXPECT_EQ(destroyed, 2);
}

TEST_F(ObjectListTest, ReaderWorksAtDispatchLevelAndRestoresTheLevel) {
  Counted* a = make();
  mList.add(a);
  KIRQL passive;
  KeRaiseIrql(DISPATCH_LEVEL, &passive);
  {
    ObjectList::Reader reader(mList);
    EXPECT_EQ(reader.count(), 1);
    EXPECT_EQ(reader.at(0), a);
    EXPECT_EQ(reader.at(1), nullptr);
  }
  // The end of the reader must restore the level it found, not drop to passive.
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  KeLowerIrql(passive);
  mList.clear();
}

TEST_F(ObjectListTest, AReaderNeverSeesAHalfMovedList) {
  constexpr LONG kEntries = 32;
  for (LONG i = 0; i < kEntries; ++i) {
    mList.add(make());
  }
  std::atomic<bool> done{false};
  // Moves one entry after another to the end of the list, so at any moment 32 entries are listed,
  // or 31 between remove and add.
  std::thread writer([&] {
    for (size_t round = 0; !done; ++round) {
      RefObject* moved = mObjects[round % kEntries].get();
      mList.remove(moved);
      mList.add(moved);
    }
  });
  // Collected in a flag instead of asserted in the loop: leaving the test while the writer is
  // still joinable would end the whole program.
  bool consistent = true;
  for (int pass = 0; pass < 5000 && consistent; ++pass) {
    ObjectList::Reader reader(mList);
    std::set<RefObject*> seen;
    for (LONG i = 0; i < reader.count(); ++i) {
      // A null or a repeated entry would show a list caught while its entries are being shifted.
      consistent = consistent && reader.at(i) != nullptr && seen.insert(reader.at(i)).second;
    }
    consistent = consistent && (reader.count() == kEntries || reader.count() == kEntries - 1);
  }
  // Must come before join(), since the writer loops until it sees the flag. It finishes its round
  // first, so the moved entry is back and the count is 32 again.
  done = true;
  writer.join();
  EXPECT_TRUE(consistent);
  EXPECT_EQ(mList.count(), kEntries);
  mList.clear();
}

TEST_F(ObjectListTest, ListOperationsInsideAReaderPassAreCaught) {
  // count() asks for the lock that the Reader already holds in the same thread. The statement runs
  // in a child process, so mList stays usable here.
  EXPECT_DEATH(
      {
        ObjectList::Reader reader(mList);
        mList.count();
      },
      "SPIN_LOCK_ALREADY_OWNED");
}

}  // namespace
