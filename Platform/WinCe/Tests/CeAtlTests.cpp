// The small ATL: class table, cached class factory, module lock count, creator and registrar.
#include <gtest/gtest.h>

#include <new>

#include <atlbase.h>
#include "HcCeControl.h"

namespace Ce = HcPlatform::Ce;

namespace
{
constexpr CLSID kProbeClass = {0x11112222, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID kProbeInterface = {0x55556666, 0x7777, 0x8888, {1, 2, 3, 4, 5, 6, 7, 8}};

// Shared by all tests here. CProbe locks and unlocks it for its lifetime, so the lock count also
// reveals a leaked object.
HcAtl::CAtlDllModule Module;
int StartUps = 0;
int ShutDowns = 0;
int Destroyed = 0;
// Starts at -1, a count that the creator would not produce, to tell apart a FinalConstruct that
// never ran.
LONG CountAfterFinalConstruct = -1;

// The smallest class that CComCreator can build. It starts with a count of 0, and the creator
// calls its construction hooks before handing out a reference by query.
class CProbe final : public IUnknown
{
public:
    CProbe() { Module.Lock(); }
    ~CProbe()
    {
        Module.Unlock();
        ++Destroyed;
    }

    static CProbe* CreateObject()
    {
        // Memory comes from the CE heap, where HeapLedger can make the allocation fail;
        // DestroyObject must free it to the same heap.
        void* memory = CeCrt::malloc(sizeof(CProbe));
        return memory != nullptr ? new (memory) CProbe() : nullptr;
    }
    HRESULT InitialConstruct() { return m_lock.Init(); }
    HRESULT FinalConstruct()
    {
        // Saves the count in the middle of construction, so a test can check that the creator
        // holds a temporary reference at this point.
        CountAfterFinalConstruct = m_count;
        return S_OK;
    }
    void InternalFinalConstructAddRef() { InterlockedIncrement(&m_count); }
    // Lowers the count without destroying at 0, unlike Release, so that dropping the temporary
    // reference does not delete the new object.
    void InternalFinalConstructRelease() { InterlockedDecrement(&m_count); }
    void DestroyObject()
    {
        // The object was built by placement new, so the destructor is called by hand before the
        // memory is freed.
        this->~CProbe();
        CeCrt::free(this);
    }

    HRESULT InternalQueryInterface(const IID& iid, void** object) { return QueryInterface(iid, object); }
    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (iid != IID_IUnknown && iid != kProbeInterface)
        {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_count)); }
    ULONG Release() override
    {
        // The result is kept in a local, because after DestroyObject the member no longer exists.
        LONG count = InterlockedDecrement(&m_count);
        if (count == 0)
            DestroyObject();
        return static_cast<ULONG>(count);
    }

private:
    LONG volatile m_count = 0;
    HcAtl::CComCriticalSection m_lock;
};

class CeAtl : public testing::Test
{
protected:
    void SetUp() override
    {
        // These are globals that outlive a test, so each test starts them at zero before Init
        // reports the start-up.
        StartUps = ShutDowns = Destroyed = 0;
        // The lambda counts both notifications: true raises StartUps, false ShutDowns.
        m_table[0] = HcAtl::CObjectEntry{&kProbeClass, 101, HcAtl::CComCreator<CProbe>::CreateInstance, nullptr,
                                         [](bool starting) { ++(starting ? StartUps : ShutDowns); }, nullptr};
        // An entry without a class id ends the table.
        m_table[1] = HcAtl::CObjectEntry{nullptr, 0, nullptr, nullptr, nullptr, nullptr};
        Module.Init(m_table, reinterpret_cast<HINSTANCE>(0x5000));
    }
    void TearDown() override
    {
        // The first test has already called Term itself, so a second call must do no harm.
        Module.Term();
        EXPECT_EQ(Module.GetLockCount(), 0);
    }

    IClassFactory* Factory()
    {
        void* factory = nullptr;
        // Each call hands out one reference, which the test has to release.
        EXPECT_EQ(Module.DllGetClassObject(kProbeClass, IID_IClassFactory, &factory), S_OK);
        return static_cast<IClassFactory*>(factory);
    }

    HcAtl::CObjectEntry m_table[2];
};

TEST_F(CeAtl, TheClassObjectIsCreatedOnceAndOnlyExtraReferencesLockTheModule)
{
    EXPECT_EQ(StartUps, 1);
    IClassFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    // The module keeps a reference of its own that does not lock it. The first one outside adds a
    // lock, and the second leaves the count at 1.
    EXPECT_EQ(Module.GetLockCount(), 1);
    EXPECT_EQ(Factory(), factory);
    EXPECT_EQ(Module.GetLockCount(), 1);
    factory->Release();
    EXPECT_EQ(Module.DllCanUnloadNow(), S_FALSE);
    factory->Release();
    EXPECT_EQ(Module.DllCanUnloadNow(), S_OK);
    // The one live block is the cached class object, which stays although the module could unload.
    EXPECT_EQ(Ce::HeapLedger().LiveCount(), 1u);

    factory = Factory();
    // The server lock outlasts the released reference, so the count stays at 1 until
    // LockServer(FALSE).
    factory->LockServer(TRUE);
    factory->Release();
    EXPECT_EQ(Module.GetLockCount(), 1);
    factory->LockServer(FALSE);

    // Termination releases the kept class object.
    Module.Term();
    EXPECT_EQ(ShutDowns, 1);
    EXPECT_EQ(Ce::HeapLedger().LiveCount(), 0u);
}

TEST_F(CeAtl, AnotherClassOrANullOutIsRefused)
{
    // A non-null start value proves that the refused call wrote null.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(Module.DllGetClassObject(kProbeInterface, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(Module.DllGetClassObject(kProbeClass, IID_IClassFactory, nullptr), E_POINTER);
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(Module.DllGetClassObject(kProbeClass, kProbeInterface, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
}

TEST_F(CeAtl, TheCreatorRefusesAggregationAndBracketsTheFinalConstruction)
{
    IClassFactory* factory = Factory();
    void* object = reinterpret_cast<void*>(1);
    IUnknown* outer = factory;
    // A null out pointer is reported before the aggregation is refused.
    EXPECT_EQ(factory->CreateInstance(outer, kProbeInterface, nullptr), E_POINTER);
    EXPECT_EQ(factory->CreateInstance(outer, kProbeInterface, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, kProbeInterface, nullptr), E_POINTER);

    ASSERT_EQ(factory->CreateInstance(nullptr, kProbeInterface, &object), S_OK);
    EXPECT_EQ(CountAfterFinalConstruct, 1);
    IUnknown* probe = static_cast<IUnknown*>(object);
    // One lock is for the factory reference, one for the living probe.
    EXPECT_EQ(Module.GetLockCount(), 2);
    EXPECT_EQ(probe->Release(), 0u);

    // A failed query deletes the new object; a failed allocation leaves nothing.
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // The first probe died at its Release, the second when its query failed.
    EXPECT_EQ(Destroyed, 2);
    // The allocation of the next probe fails, so no constructor runs and the factory's lock alone
    // remains.
    Ce::HeapLedger().FailNthCall(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, kProbeInterface, &object), E_OUTOFMEMORY);
    EXPECT_EQ(Module.GetLockCount(), 1);
    factory->Release();
}

TEST_F(CeAtl, RegistrationStopsAtTheMissingRegistryScript)
{
    // 0x80070715 wraps Win32 error 1813, resource type not found.
    EXPECT_EQ(Module.RegisterServer(true), static_cast<HRESULT>(0x80070715u));
    EXPECT_EQ(Module.UnregisterServer(true), static_cast<HRESULT>(0x80070715u));
    std::vector<Ce::ResourceLookup> lookups = Ce::ResourceLookups();
    // One lookup for each call: both stop at the first table entry, whose resource id is 101, and
    // search the module given to Init.
    ASSERT_EQ(lookups.size(), 2u);
    for (const Ce::ResourceLookup& lookup : lookups)
    {
        EXPECT_EQ(lookup.module, reinterpret_cast<HMODULE>(0x5000));
        EXPECT_EQ(lookup.nameId, 101u);
        EXPECT_EQ(lookup.type, u"REGISTRY");
    }
}
}  // namespace
