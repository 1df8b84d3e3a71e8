/*
 * These tests cover the reference-counting collection and its sorted variant, using a small item
 * class that has a key and can count its own deletions. Adding an object takes a reference and
 * removing or clearing releases one; the last release deletes the object. A new object starts with
 * no references, so one made with new and added belongs to the collection alone. The sorted
 * variant uses binary search while it is in order and a linear one after unsorted additions, until
 * it is sorted again.
 */
#include "objects/VLCollection.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "objects/VLSortedCollection.h"
#include "objects/VLString.h"

namespace {

// An item with a key; compare answers the difference of the keys (any magnitude), matches compares keys.
class Item : public VLObject {
 public:
  // The counter is optional, and it must outlive the item because the destructor writes to it.
  explicit Item(int32_t key, int* deletions = nullptr) : miKey(key), mpDeletions(deletions) {}
  ~Item() override {
    if (mpDeletions != nullptr) {
      ++*mpDeletions;
    }
  }
  // Multiplying by 3 gives answers other than -1, 0 and 1, so code that relies on more than the
  // sign would fail. The cast is unchecked: the other object must be an Item.
  int32_t compare(const VLObject* other) const override { return 3 * (miKey - static_cast<const Item*>(other)->miKey); }
  bool matches(const VLObject* key) const override { return static_cast<const Item*>(key)->miKey == miKey; }
  // Keeps both arguments so that the broadcast test can see what arrived.
  bool test(void* a, void* b) override {
    mpSeenA = a;
    mpSeenB = b;
    return true;
  }

  int32_t miKey;
  int* mpDeletions;
  void* mpSeenA = nullptr;
  void* mpSeenB = nullptr;
};

// Works just for collections filled with Items, since the cast is not checked.
std::vector<int32_t> keysOf(const VLCollection& collection) {
  std::vector<int32_t> keys;
  for (int32_t i = 0; i < collection.count(); ++i) {
    keys.push_back(static_cast<const Item*>(collection.at(i))->miKey);
  }
  return keys;
}

TEST(VLCollection, SameObjectTwiceHoldsTwoReferences) {
  VLCollection collection;
  Item item(1);
  // The item lives on the stack, so the test holds a reference of its own. Without it the
  // collection's last release would try to delete an object that did not come from new.
  VLObject::addRef(&item);
  Item other(2);
  VLObject::addRef(&other);
  EXPECT_TRUE(collection.add(&item));
  EXPECT_TRUE(collection.add(&other));
  EXPECT_TRUE(collection.add(&item));
  EXPECT_EQ(collection.count(), 3);
  // One reference belongs to the test and two to the collection, one for each time the item was
  // added.
  EXPECT_EQ(item.referenceCount(), 3);

  // Removing takes out the first occurrence and moves the rest up, so the second entry of the same
  // item ends at index 1.
  collection.remove(&item);
  EXPECT_EQ(collection.count(), 2);
  EXPECT_EQ(collection.at(0), &other);
  EXPECT_EQ(collection.at(1), &item);
  EXPECT_EQ(collection.at(2), nullptr);
  EXPECT_EQ(item.referenceCount(), 2);
  // The items are declared after the collection and are destroyed before it. Clearing here keeps
  // the collection from releasing objects that are already gone; the other tests with stack items
  // do it for the same reason.
  collection.clear();
  EXPECT_EQ(item.referenceCount(), 1);
  EXPECT_EQ(other.referenceCount(), 1);
}

TEST(VLCollection, NullAndAbsentArguments) {
  VLCollection collection;
  Item present(1);
  Item absent(2);
  VLObject::addRef(&present);
  collection.add(&present);
  EXPECT_FALSE(collection.add(nullptr));
  collection.remove(nullptr);
  // Removing null or an object that was never added leaves the count alone, and the searches
  // answer -1 or null for both.
  collection.remove(&absent);
  EXPECT_EQ(collection.count(), 1);
  EXPECT_FALSE(collection.contains(nullptr));
  EXPECT_FALSE(collection.contains(&absent));
  EXPECT_TRUE(collection.contains(&present));
  EXPECT_EQ(collection.indexOf(nullptr), -1);
  EXPECT_EQ(collection.indexOf(&absent), -1);
  EXPECT_EQ(collection.indexOfMatch(nullptr), -1);
  EXPECT_EQ(collection.find(nullptr), nullptr);
  EXPECT_EQ(collection.find(&absent), nullptr);
  EXPECT_EQ(collection.at(-1), nullptr);
  EXPECT_EQ(collection.at(1), nullptr);
  collection.clear();
}

// A plain VLObject matches whatever key it is given, so the search stops at the first entry. A
// class that is to be found by key must override matches.
TEST(VLCollection, PlainObjectsMatchAnyKey) {
  VLCollection collection;
  collection.add(new VLObject);
  collection.add(new VLObject);
  const VLString key("anything");
  EXPECT_EQ(collection.indexOfMatch(&key), 0);
  EXPECT_EQ(collection.find(&key), collection.at(0));
}

TEST(VLCollection, ReleasingTheLastReferenceDeletesItems) {
  int deletions = 0;
  {
    VLCollection collection;
    for (int32_t key = 0; key < 7; ++key) {
      collection.add(new Item(key, &deletions));
    }
    Item* third = static_cast<Item*>(collection.at(2));
    // The collection held the one reference, so this deletes the item and the pointer must not be
    // used afterwards.
    collection.remove(third);
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(keysOf(collection), (std::vector<int32_t>{0, 1, 3, 4, 5, 6}));
  }
  // The end of the block destroys the collection and with it the six remaining items, making 7
  // with the one removed before.
  EXPECT_EQ(deletions, 7);
}

TEST(VLCollection, CapacityDoublesUpToTheCeiling) {
  VLCollection collection;
  VLObject item;
  VLObject::addRef(&item);
  std::vector<int32_t> capacities{collection.capacity()};
  // Adding the same object again and again fills the collection without 40960 allocations.
  // Capacities are recorded when they change: 5 doubled 13 times is 40960.
  for (int32_t i = 0; i < 40960; ++i) {
    ASSERT_TRUE(collection.add(&item)) << i;
    if (collection.capacity() != capacities.back()) {
      capacities.push_back(collection.capacity());
    }
  }
  EXPECT_EQ(capacities,
            (std::vector<int32_t>{5, 10, 20, 40, 80, 160, 320, 640, 1280, 2560, 5120, 10240, 20480, 40960}));
  // At the ceiling add refuses and takes no reference: the count stays at 40961, that is 40960
  // entries and the test's own.
  EXPECT_FALSE(collection.add(&item));
  EXPECT_EQ(collection.count(), 40960);
  EXPECT_EQ(item.referenceCount(), 40961);
  collection.clear();
  EXPECT_EQ(item.referenceCount(), 1);
}

TEST(VLCollection, GrowKeepsItemsAndEnlargesBySmallSteps) {
  const struct {
    int32_t request;
    int32_t capacity;
  } cases[] = {{0, 10}, {3, 10}, {5, 10}, {6, 6}, {50, 50}, {-4, 10}};
  for (const auto& c : cases) {
    VLCollection collection;
    Item a(1), b(2);
    VLObject::addRef(&a);
    VLObject::addRef(&b);
    collection.add(&a);
    collection.add(&b);
    collection.grow(c.request);
    EXPECT_EQ(collection.capacity(), c.capacity) << c.request;
    EXPECT_EQ(keysOf(collection), (std::vector<int32_t>{1, 2}));
    collection.clear();
  }
}

TEST(VLCollection, BroadcastReachesEveryItem) {
  VLCollection collection;
  Item a(1), b(2);
  VLObject::addRef(&a);
  VLObject::addRef(&b);
  collection.add(&a);
  collection.add(&b);
  int first = 0, second = 0;
  // Both pointers are passed on unchanged to the test method of each item.
  collection.broadcast(&first, &second);
  EXPECT_EQ(a.mpSeenA, &first);
  EXPECT_EQ(b.mpSeenB, &second);
  collection.clear();
}

TEST(VLSortedCollection, OrderedInsertionAndBinarySearch) {
  VLSortedCollection collection;
  collection.add(new Item(20));
  collection.add(new Item(40));
  collection.add(new Item(30));
  collection.add(new Item(10));
  collection.add(new Item(50));
  EXPECT_EQ(keysOf(collection), (std::vector<int32_t>{10, 20, 30, 40, 50}));
  const Item key(40);
  EXPECT_EQ(collection.indexOfMatch(&key), 3);
  EXPECT_EQ(collection.find(&key), collection.at(3));
  // 35 would belong between two existing keys, so the search must answer -1 and not the nearest
  // place.
  const Item missing(35);
  EXPECT_EQ(collection.indexOfMatch(&missing), -1);
  EXPECT_EQ(collection.indexOfMatch(nullptr), -1);
  EXPECT_FALSE(collection.add(nullptr));
}

TEST(VLSortedCollection, TextsFindTheirPlace) {
  VLSortedCollection collection;
  // Strings are ordered by their own comparison: "c" is added last but lands between "b" and "d".
  collection.add(new VLString("b"));
  collection.add(new VLString("d"));
  collection.add(new VLString("c"));
  ASSERT_EQ(collection.count(), 3);
  EXPECT_STREQ(static_cast<VLString*>(collection.at(0))->text(), "b");
  EXPECT_STREQ(static_cast<VLString*>(collection.at(1))->text(), "c");
  EXPECT_STREQ(static_cast<VLString*>(collection.at(2))->text(), "d");
  const VLString d("d");
  EXPECT_EQ(collection.indexOfMatch(&d), 2);
}

TEST(VLSortedCollection, SearchReturnsTheFirstOfAnEqualRun) {
  VLSortedCollection collection;
  for (int32_t key : {5, 1, 5, 9, 5, 5, 2, 5}) {
    collection.add(new Item(key));
  }
  EXPECT_EQ(keysOf(collection), (std::vector<int32_t>{1, 2, 5, 5, 5, 5, 5, 9}));
  const Item five(5);
  // A binary search may hit any of the five equal keys, so it must still settle on the first one,
  // at index 2.
  EXPECT_EQ(collection.indexOfMatch(&five), 2);
}

TEST(VLSortedCollection, UnsortedAdditionsSearchLinearlyUntilSorted) {
  VLSortedCollection collection;
  collection.add(new Item(3));
  // An unsorted addition appends and marks the collection as out of order, which a binary search
  // could not handle.
  EXPECT_TRUE(collection.addUnsorted(new Item(1)));
  EXPECT_TRUE(collection.addUnsorted(new Item(2)));
  EXPECT_FALSE(collection.addUnsorted(nullptr));
  EXPECT_FALSE(collection.isSorted());
  EXPECT_EQ(keysOf(collection), (std::vector<int32_t>{3, 1, 2}));
  const Item one(1);
  EXPECT_EQ(collection.indexOfMatch(&one), 1);
  // While the collection is unsorted, add appends as well: 0 goes to the end and not to the front.
  collection.add(new Item(0));
  EXPECT_EQ(keysOf(collection), (std::vector<int32_t>{3, 1, 2, 0}));

  // Setting the flag to true also sorts the items, so the flag cannot claim an order that is not
  // there.
  collection.setSorted(true);
  EXPECT_TRUE(collection.isSorted());
  EXPECT_EQ(keysOf(collection), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(collection.indexOfMatch(&one), 1);

  // After switching the order off, sort() brings it back and sets the flag again.
  collection.setSorted(false);
  collection.addUnsorted(new Item(-1));
  collection.sort();
  EXPECT_TRUE(collection.isSorted());
  EXPECT_EQ(keysOf(collection), (std::vector<int32_t>{-1, 0, 1, 2, 3}));
}

TEST(VLSortedCollection, CompareItemsPassesOnlyTheSign) {
  Item low(1), high(4);
  VLObject* a = &low;
  VLObject* b = &high;
  // The function takes pointers to the array's elements, as a qsort comparison does. Item::compare
  // answers 3 * (1 - 4) = -9 here, which is reduced to -1.
  EXPECT_EQ(VLSortedCollection::compareItems(&a, &b), -1);
  EXPECT_EQ(VLSortedCollection::compareItems(&b, &a), 1);
  EXPECT_EQ(VLSortedCollection::compareItems(&a, &a), 0);
}

TEST(VLSortedCollection, SortedAdditionHasNoCeiling) {
  VLSortedCollection collection;
  // Keys 0 to 40960 make 40961 items, one more than the plain collection accepts.
  for (int32_t key = 0; key <= 40960; ++key) {
    ASSERT_TRUE(collection.add(new Item(key))) << key;
  }
  EXPECT_EQ(collection.count(), 40961);
  const Item last(40960);
  EXPECT_EQ(collection.indexOfMatch(&last), 40960);
}

}  // namespace
