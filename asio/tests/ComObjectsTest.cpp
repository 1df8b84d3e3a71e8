// The server's class factory and objects: which requests it answers, aggregation, and when it may unload.
#include <gtest/gtest.h>

#include "CClassFactory.h"
#include "CUnknown.h"
#include "DriverIdentity.h"

extern "C" {
HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
HRESULT DllCanUnloadNow();
int32_t vn_GetAsioDriverVersion();
}

namespace {

constexpr CLSID kOtherClass = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};

// The caller owns the one reference it gets and has to release it.
IClassFactory* driverFactory() {
  void* factory = nullptr;
  EXPECT_EQ(DllGetClassObject(CLSID_TarvikAsioDriver, IID_IClassFactory, &factory), S_OK);
  return static_cast<IClassFactory*>(factory);
}

// An outer object that counts the references its inner one delegates to it.
struct Outer final : IUnknown {
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return static_cast<ULONG>(++references); }
  ULONG Release() override { return static_cast<ULONG>(--references); }
  // Starts with the test's own reference, so a value of 1 after a creation means that the inner
  // object took none. Release deletes nothing, because the object lives on the test's stack.
  int references = 1;
};

TEST(ComObjects, TheClassObjectIsFoundOnlyForTheDriversClassAndTheFactoryInterfaces) {
  struct Case {
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {&CLSID_TarvikAsioDriver, &IID_IClassFactory, S_OK},
      {&CLSID_TarvikAsioDriver, &IID_IUnknown, S_OK},
      {&kOtherClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {&kOtherClass, &CLSID_TarvikAsioDriver, E_NOINTERFACE},  // the interface is checked first
      {&CLSID_TarvikAsioDriver, &CLSID_TarvikAsioDriver, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    // A non-null start value shows that a refused request clears the pointer instead of leaving it
    // as it was.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(DllGetClassObject(*c.clsid, *c.iid, &object), c.expected);
    if (c.expected == S_OK) {
      ASSERT_NE(object, nullptr);
      // A count of 0 after a single Release shows that exactly one reference was handed out. It
      // also ends the object before the unload check below.
      EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u);
    } else {
      EXPECT_EQ(object, nullptr);
    }
  }
  EXPECT_EQ(DllGetClassObject(CLSID_TarvikAsioDriver, IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ComObjects, TheServerStaysWhileAnObjectLivesOrItIsLocked) {
  IClassFactory* factory = driverFactory();
  ASSERT_NE(factory, nullptr);
  IUnknown* driver = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&driver)), S_OK);
  // The factory is gone from here on, so the driver object alone keeps the server loaded.
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(driver->AddRef(), 2u);
  EXPECT_EQ(driver->Release(), 1u);
  EXPECT_EQ(driver->Release(), 0u);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  factory = driverFactory();
  // The lock belongs to the server and not to the factory that took it: it outlasts that factory's
  // release, and a factory fetched later takes it back.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  factory = driverFactory();
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ComObjects, AnAggregatedObjectGivesOnlyItsInnerUnknown) {
  IClassFactory* factory = driverFactory();
  Outer outer;
  void* object = reinterpret_cast<void*>(1);
  // COM lets an aggregated creation ask for IUnknown only, since the outer object needs the inner
  // unknown to control the inner one's lifetime. Another interface is refused even if the class is
  // right.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IClassFactory, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(factory->CreateInstance(&outer, CLSID_TarvikAsioDriver, &object), E_NOINTERFACE);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
  // The factory is still held here, yet the server may unload: a living factory does not count,
  // only created objects and locks do. The refused creations above left nothing behind either.
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  IUnknown* inner = nullptr;
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  // If the inner object held a reference to its outer one, the two would keep each other alive.
  EXPECT_EQ(outer.references, 1) << "the inner unknown counts its own references";
  void* again = nullptr;
  // The query returns the same pointer with one more reference, so the count is 2 and the releases
  // give 1 and then 0.
  EXPECT_EQ(inner->QueryInterface(IID_IUnknown, &again), S_OK);
  EXPECT_EQ(again, inner);
  EXPECT_EQ(inner->Release(), 1u);
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ComObjects, TheFactoryAnswersOnlyItsOwnInterfaces) {
  IClassFactory* factory = driverFactory();
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->QueryInterface(CLSID_TarvikAsioDriver, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(factory->QueryInterface(IID_IUnknown, &object), S_OK);
  // The successful query added a reference to the same factory, which is why two releases are
  // needed.
  EXPECT_EQ(object, factory);
  EXPECT_EQ(factory->Release(), 1u);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(vn_GetAsioDriverVersion(), 0x02095D01);
}

}  // namespace
