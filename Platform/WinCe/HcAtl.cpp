/*
 * Serves a module's COM classes from a table of object entries that ends at the first null class
 * id. DllGetClassObject builds a class factory on first request and stores it in the entry, where
 * it stays until Term releases it. Factories in use outside the table and LockServer calls share
 * one lock count, which decides DllCanUnloadNow. Registration walks the same table and ends with
 * the type library.
 */
#include <atlbase.h>

#include <mutex>
#include <new>

namespace HcAtl
{
namespace
{
// The standard class factory. Its memory comes from the runtime library's heap, as the
// library's own objects do.
class CClassFactory final : public IClassFactory
{
public:
    CClassFactory(CAtlDllModule& module, CreatorFunction creator) : m_module(module), m_creator(creator) {}

    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (iid != IID_IUnknown && iid != IID_IClassFactory)
        {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }

    // The reference the class table keeps does not lock the module; every further one does.
    ULONG AddRef() override
    {
        // The table's reference makes 1, the first client's makes 2 and locks; a third changes
        // nothing. Going back from 2 to 1 unlocks again, so the module is locked once however many
        // clients hold the factory.
        LONG count = InterlockedIncrement(&m_count);
        if (count == 2)
            m_module.Lock();
        return static_cast<ULONG>(count);
    }

    ULONG Release() override
    {
        LONG count = InterlockedDecrement(&m_count);
        if (count == 1)
            m_module.Unlock();
        if (count == 0)
        {
            // Undoes CreateClassFactory by hand: the object was placed into memory from
            // CeCrt::malloc, so delete would hand it to the wrong heap. Only the local count may
            // be read afterwards.
            this->~CClassFactory();
            CeCrt::free(this);
        }
        return static_cast<ULONG>(count);
    }

    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        return m_creator(outer, iid, object);
    }

    HRESULT LockServer(BOOL lock) override
    {
        if (lock != FALSE)
            m_module.Lock();
        else
            m_module.Unlock();
        return S_OK;
    }

private:
    CAtlDllModule& m_module;
    CreatorFunction m_creator;
    // Starts at 0, so whoever creates a factory must call AddRef before passing it on.
    LONG volatile m_count = 0;
};

std::mutex ClassObjectLock;
}  // namespace

HRESULT CComCriticalSection::Init()
{
    // The flag makes a repeated Init or Term harmless, and a section can be initialised again
    // after Term.
    if (!m_initialised)
        InitializeCriticalSection(&m_section);
    m_initialised = true;
    return S_OK;
}

void CComCriticalSection::Term()
{
    if (m_initialised)
        DeleteCriticalSection(&m_section);
    m_initialised = false;
}

void CAtlDllModule::Init(CObjectEntry* table, HINSTANCE instance)
{
    // The table is kept and not copied, so it must last as long as the module object.
    m_table = table;
    m_instance = instance;
    for (CObjectEntry* entry = m_table; entry != nullptr && entry->classId != nullptr; ++entry)
        if (entry->objectMain != nullptr)
            entry->objectMain(true);
}

void CAtlDllModule::Term()
{
    for (CObjectEntry* entry = m_table; entry != nullptr && entry->classId != nullptr; ++entry)
    {
        if (entry->objectMain != nullptr)
            entry->objectMain(false);
        IUnknown* classObject = entry->classObject;
        // The entry is emptied before the release, so it never points at a factory that has just
        // been freed.
        entry->classObject = nullptr;
        if (classObject != nullptr)
            classObject->Release();
    }
}

LONG CAtlDllModule::Lock() { return InterlockedIncrement(&m_lockCount); }

LONG CAtlDllModule::Unlock() { return InterlockedDecrement(&m_lockCount); }

HRESULT CAtlDllModule::DllCanUnloadNow() const { return m_lockCount == 0 ? S_OK : S_FALSE; }

HRESULT CAtlDllModule::DllGetClassObject(const CLSID& classId, const IID& iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    for (CObjectEntry* entry = m_table; entry != nullptr && entry->classId != nullptr; ++entry)
    {
        if (*entry->classId != classId)
            continue;
        IUnknown* classObject;
        {
            // Two threads asking for the same class at once would otherwise each create a factory,
            // and one would be lost.
            std::lock_guard<std::mutex> guard(ClassObjectLock);
            if (entry->classObject == nullptr)
            {
                IClassFactory* factory = CreateClassFactory(*this, entry->createInstance);
                if (factory == nullptr)
                    return E_OUTOFMEMORY;
                // This is the reference the table owns, and it leaves the module unlocked.
                factory->AddRef();
                entry->classObject = factory;
            }
            classObject = entry->classObject;
        }
        // Adds the caller's own reference, taking a fresh factory from 1 to 2. If the interface is
        // not supported the count stays at 1 and the factory remains in the table for later
        // requests.
        return classObject->QueryInterface(iid, object);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CAtlDllModule::RegisterServer(bool registerTypeLibrary) { return UpdateServer(true, registerTypeLibrary); }

HRESULT CAtlDllModule::UnregisterServer(bool unregisterTypeLibrary) { return UpdateServer(false, unregisterTypeLibrary); }

HRESULT CAtlDllModule::UpdateServer(bool registering, bool typeLibrary)
{
    for (CObjectEntry* entry = m_table; entry != nullptr && entry->classId != nullptr; ++entry)
    {
        HRESULT result = UpdateRegistryFromResource(m_instance, entry->registryResourceId, registering);
        // Stops at the first failure. Entries handled before it are not rolled back, and the type
        // library is not touched.
        if (HcFailed(result))
            return result;
    }
    return typeLibrary ? RegisterTypeLibrary(m_instance, registering) : S_OK;
}

IClassFactory* CreateClassFactory(CAtlDllModule& module, CreatorFunction creator)
{
    void* memory = CeCrt::malloc(sizeof(CClassFactory));
    if (memory == nullptr)
        return nullptr;
    return new (memory) CClassFactory(module, creator);
}

HRESULT UpdateRegistryFromResource(HINSTANCE instance, uint32_t resourceId, bool)
{
    HRSRC script = FindResourceW(instance, MAKEINTRESOURCEW(resourceId), u"REGISTRY");
    // No script under that id: the system's error is passed on as an HRESULT.
    if (script == nullptr)
        return HRESULT_FROM_WIN32(GetLastError());
    // The stand-in's images carry no registry scripts, so a found one cannot be run.
    return E_NOTIMPL;
}

HRESULT RegisterTypeLibrary(HINSTANCE instance, bool)
{
    HRSRC library = FindResourceW(instance, MAKEINTRESOURCEW(1), u"TYPELIB");
    // Succeeds in neither case, so a registration that includes the type library returns an error
    // even when each entry went through.
    return library == nullptr ? TYPE_E_CANTLOADLIBRARY : E_NOTIMPL;
}

}  // namespace HcAtl
