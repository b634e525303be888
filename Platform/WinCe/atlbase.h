// A small stand-in for the part of ATL that an in-process COM server with one class uses: the
// class table, the cached standard class factory, the module lock count, the creator that
// refuses aggregation and brackets the final construction, the registrar, and the module's
// start-up and shut-down from DllMain.
#pragma once

#include <cstdint>

#include <objbase.h>

namespace HcAtl
{

// Creates an object of a class for a class object: (outer, iid, out) -> result.
typedef HRESULT (*CreatorFunction)(IUnknown* outer, const IID& iid, void** object);

// One row of the class table.
struct CObjectEntry
{
    const CLSID* classId;
    // Registry script: a resource of type "REGISTRY" with this id.
    uint32_t registryResourceId;
    CreatorFunction createInstance;
    // Null: no object description.
    const WCHAR* description;
    // Per-class start-up (true) and shut-down (false) hook.
    void (*objectMain)(bool starting);
    // The class object, created on first request and kept.
    IUnknown* classObject;
};

// The critical section of the COM object wrapper, set up by the final construction.
class CComCriticalSection
{
public:
    CComCriticalSection() = default;
    ~CComCriticalSection() { Term(); }
    CComCriticalSection(const CComCriticalSection&) = delete;
    CComCriticalSection& operator=(const CComCriticalSection&) = delete;

    HRESULT Init();
    void Term();
    void Lock() { EnterCriticalSection(&m_section); }
    void Unlock() { LeaveCriticalSection(&m_section); }
    bool IsInitialised() const { return m_initialised; }

private:
    CRITICAL_SECTION m_section{};
    bool m_initialised = false;
};

// The DLL's COM module: class table, lock count, instance handle.
class CAtlDllModule
{
public:
    CAtlDllModule() = default;
    CAtlDllModule(const CAtlDllModule&) = delete;
    CAtlDllModule& operator=(const CAtlDllModule&) = delete;

    // Process attach: keeps the table and the instance and runs each entry's start-up hook.
    void Init(CObjectEntry* table, HINSTANCE instance);
    // Process detach: each entry's shut-down hook, then the cached class objects are released.
    void Term();

    LONG Lock();
    LONG Unlock();
    LONG GetLockCount() const { return m_lockCount; }
    HINSTANCE Instance() const { return m_instance; }

    // S_OK with no lock held, else S_FALSE.
    HRESULT DllCanUnloadNow() const;
    // E_POINTER for a null out; the class object of a class of the table, created once and
    // kept, asked for the interface; CLASS_E_CLASSNOTAVAILABLE for another class.
    HRESULT DllGetClassObject(const CLSID& classId, const IID& iid, void** object);
    // Runs the registry script of every entry (and registers the type library when asked),
    // stopping at the first failure.
    HRESULT RegisterServer(bool registerTypeLibrary);
    HRESULT UnregisterServer(bool unregisterTypeLibrary);

private:
    HRESULT UpdateServer(bool registering, bool typeLibrary);

    CObjectEntry* m_table = nullptr;
    HINSTANCE m_instance = nullptr;
    LONG volatile m_lockCount = 0;
};

// Creates the class object (a standard class factory over the creator) for an entry; null when
// no memory is left. The factory locks the module for every reference beyond the one the entry
// keeps, and for LockServer(TRUE).
IClassFactory* CreateClassFactory(CAtlDllModule& module, CreatorFunction creator);

// The registrar: runs the registry script of a resource of type "REGISTRY".
HRESULT UpdateRegistryFromResource(HINSTANCE instance, uint32_t resourceId, bool registering);
// Registers (or unregisters) the type library of the image.
HRESULT RegisterTypeLibrary(HINSTANCE instance, bool registering);

// The creator of a class that refuses aggregation. T provides: static T* CreateObject() (null
// when no memory is left), InitialConstruct(), FinalConstruct(), InternalFinalConstructAddRef(),
// InternalFinalConstructRelease() (which never deletes), InternalQueryInterface(iid, out) and
// DestroyObject() (destroy and free).
template <class T>
struct CComCreator
{
    static HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object)
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        T* created = T::CreateObject();
        if (created == nullptr)
            return E_OUTOFMEMORY;
        created->InternalFinalConstructAddRef();
        HRESULT result = created->InitialConstruct();
        if (HcSucceeded(result))
            result = created->FinalConstruct();
        created->InternalFinalConstructRelease();
        if (HcSucceeded(result))
            result = created->InternalQueryInterface(iid, object);
        if (HcFailed(result))
            created->DestroyObject();
        return result;
    }
};

}  // namespace HcAtl
