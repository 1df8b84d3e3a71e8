#include "vncore/Ref.h"

#include <gtest/gtest.h>

#include "vncore/Object.h"

namespace {

using Core::Ref;

// A node that may own another through a Ref, and reports its destruction.
class Node : public Object {
 public:
  explicit Node(bool* destroyed) : mpDestroyed(destroyed) {}
  ~Node() override { *mpDestroyed = true; }

  Ref<Node> mChild;

 private:
  bool* mpDestroyed;
};

TEST(Ref, HoldsOneReferenceForItsLifetime) {
  bool destroyed = false;
  Node* node = new Node(&destroyed);
  {
    Ref<Node> first(node);
    EXPECT_EQ(node->refCount(), 1);
    {
      Ref<Node> copy(first);
      EXPECT_EQ(copy.get(), node);
      EXPECT_EQ(node->refCount(), 2);
    }
    EXPECT_EQ(node->refCount(), 1);
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
}

TEST(Ref, NullHoldsNothing) {
  Ref<Node> empty;
  Ref<Node> fromNull(nullptr);
  Ref<Node> copy(empty);
  EXPECT_FALSE(empty);
  EXPECT_EQ(fromNull.get(), nullptr);
  bool destroyed = false;
  Ref<Node> holder(new Node(&destroyed));
  holder = empty;
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(holder);
}

TEST(Ref, AssignmentMovesTheReference) {
  bool firstGone = false;
  bool secondGone = false;
  Ref<Node> a(new Node(&firstGone));
  Ref<Node> b(new Node(&secondGone));
  Node* second = b.get();
  a = b;
  EXPECT_TRUE(firstGone);
  EXPECT_FALSE(secondGone);
  EXPECT_EQ(a.get(), second);
  EXPECT_EQ(second->refCount(), 2);
}

TEST(Ref, AssignmentOfTheSameObjectChangesNothing) {
  bool destroyed = false;
  Ref<Node> a(new Node(&destroyed));
  Ref<Node> b(a);
  a = b;
  a = a;
  EXPECT_EQ(a->refCount(), 2);
  EXPECT_FALSE(destroyed);
}

// The old object owns the only other path to the new one: releasing it first would free the new object and
// the holder being copied from.
TEST(Ref, AssignmentTakesTheNewReferenceBeforeReleasingTheOld) {
  bool parentGone = false;
  bool childGone = false;
  Ref<Node> holder(new Node(&parentGone));
  holder->mChild = Ref<Node>(new Node(&childGone));
  Node* child = holder->mChild.get();
  ASSERT_EQ(child->refCount(), 1);

  holder = holder->mChild;

  EXPECT_TRUE(parentGone);
  EXPECT_FALSE(childGone);
  EXPECT_EQ(holder.get(), child);
  EXPECT_EQ(child->refCount(), 1);
}

}  // namespace
