/*
 * Gives the driver tests a module object that only logs, a driver object that creates and deletes
 * it, and a loaded driver to send requests to. CLoadedDriver runs DriverEntry as the system would,
 * then passes each request to the routine its major function selects in the driver object's table.
 * What reaches the module ends up in static fields of CModuleDouble, which outlive the module and
 * can be checked after an unload. ResetDoubles puts those fields back to their starting values.
 */
#include "DriverTestSupport.h"

#include <cstdio>
#include <new>

#include "HcOs.h"
#include "HcTestSupport.h"

// The test image's driver object.
CHcDriverBase* CreateDriverObject()
{
    // Raw memory plus placement new, so the driver object comes from the HcMem allocator; null is
    // passed on when there is none.
    void* memory = HcMemAllocate(sizeof(DriverTest::CTestDriver), nullptr, 0);
    return memory != nullptr ? new (memory) DriverTest::CTestDriver() : nullptr;
}

namespace DriverTest
{

std::vector<std::string> CModuleDouble::calls;
OvmRouterCallbacks* CModuleDouble::lastRecord = nullptr;
void* CModuleDouble::lastServiceQuery = nullptr;
uintptr_t CModuleDouble::lastBindInput = 0;
size_t CModuleDouble::ioCallsAtDelete = 0;
bool CModuleDouble::withholdMemory = false;

namespace
{
void ResetDoubles()
{
    CModuleDouble::calls.clear();
    CModuleDouble::lastRecord = nullptr;
    CModuleDouble::lastServiceQuery = nullptr;
    CModuleDouble::lastBindInput = 0;
    CModuleDouble::ioCallsAtDelete = 0;
    CModuleDouble::withholdMemory = false;
}
HcPlatform::CProcessResetRegistrar resetDoubles(ResetDoubles);
}  // namespace

CModuleDouble::CModuleDouble() { calls.push_back("construct"); }

void CModuleDouble::AttachToRuntime(OvmRouterCallbacks* record, uintptr_t a, uintptr_t b)
{
    calls.push_back(a == 0 && b == 0 ? "attach" : "attach with extras");
    lastRecord = record;
    // Copied out at attach time, so a test can still see this value if the record changes later.
    lastServiceQuery = reinterpret_cast<void*>(record->serviceQuery);
    m_attached = true;
}

void CModuleDouble::DetachFromRuntime()
{
    calls.push_back("detach");
    m_attached = false;
}

void CModuleDouble::BindOsServices(uintptr_t input, uint32_t* status, uintptr_t)
{
    // The status written below depends on the attach state: 0 while attached, 2 before an attach
    // or after a detach.
    calls.push_back("bind");
    lastBindInput = input;
    *status = m_attached ? 0 : 2;
}

HRESULT CModuleDouble::UnbindOsServices()
{
    calls.push_back("unbind");
    return S_OK;
}

void CModuleDouble::SetRoutingPort(uint32_t port)
{
    char text[32];
    std::snprintf(text, sizeof text, "port 0x%X", port);
    calls.push_back(text);
}

void CModuleDouble::GetVersion(uint32_t argument, uint32_t* version)
{
    char text[32];
    std::snprintf(text, sizeof text, "version 0x%X", argument);
    calls.push_back(text);
    *version = 0x00060103;
}

void CModuleDouble::DeletingDestructor(uint32_t flags)
{
    calls.push_back("delete");
    // Noted before the object goes, so a test can tell which I/O calls came before the deletion
    // and which after.
    ioCallsAtDelete = HcPlatform::Kernel::IoCalls().size();
    this->~CModuleDouble();
    // Bit 0 asks for the memory to be freed as well; without it only the destructor runs.
    if ((flags & 1) != 0)
        HcMemFree(this);
}

NTSTATUS CTestDriver::OnDriverInit(PDRIVER_OBJECT, PUNICODE_STRING)
{
    // Withheld memory leaves the module pointer null while the init still answers success, so
    // tests can run a driver that has no module.
    void* memory = CModuleDouble::withholdMemory ? nullptr : HcMemAllocate(sizeof(CModuleDouble), nullptr, 0);
    m_pModule = memory != nullptr ? new (memory) CModuleDouble() : nullptr;
    return STATUS_SUCCESS;
}

void CTestDriver::OnDriverExit()
{
    // Flag 1 both destroys and frees, matching the HcMemAllocate in OnDriverInit.
    if (m_pModule != nullptr)
        m_pModule->DeletingDestructor(1);
}

uint8_t RouterImage[4096];
uint8_t OwnImage[512];

void ListRouterImage()
{
    // 29 is the index in the path at which "HcRouter.sys" begins.
    HcPlatform::Kernel::AddLoadedModule({"\\SystemRoot\\System32\\drivers\\HcRouter.sys", 29, RouterImage,
                                         sizeof RouterImage});
}

CRouterRecord::CRouterRecord()
{
    auto inside = [](size_t offset) { return reinterpret_cast<uintptr_t>(RouterImage) + offset; };
    record.netId = OvmNetId{{10, 1, 2, 3, 1, 1}};
    record.context = &contextWord;
    // Thirteen words, each with an address of its own: offset 16 points 128 bytes into the image
    // and offset 112 points 896 bytes in, well inside its 4096.
    for (size_t offset = 16; offset <= 112; offset += 8)
    {
        uintptr_t word = inside(offset * 8);
        std::memcpy(reinterpret_cast<uint8_t*>(&record) + offset, &word, sizeof word);
    }
}

CLoadedDriver::CLoadedDriver(const char16_t* registryPath)
{
    RtlInitUnicodeString(&m_path, registryPath);
    // The image range has to be in place before DriverEntry runs, since it receives this driver
    // object.
    m_driver.DriverStart = OwnImage;
    m_driver.DriverSize = sizeof OwnImage;
    // A null path reaches DriverEntry as a null pointer, not as an empty string.
    m_entry = DriverEntry(&m_driver, registryPath != nullptr ? &m_path : nullptr);
    m_loaded = m_entry == STATUS_SUCCESS;
}

CLoadedDriver::~CLoadedDriver() { Unload(); }

void CLoadedDriver::Unload()
{
    if (!m_loaded)
        return;
    // Cleared first, so an explicit Unload followed by the destructor calls the unload routine
    // once. A driver whose entry failed is not unloaded at all.
    m_loaded = false;
    m_driver.DriverUnload(&m_driver);
}

NTSTATUS CLoadedDriver::Send(HcPlatform::Kernel::CIrp& irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp.Get());
    // The request is aimed at this driver's device before the dispatch, as the I/O manager does
    // for a real one.
    stack->DeviceObject = Device();
    return m_driver.MajorFunction[stack->MajorFunction](Device(), irp.Get());
}

NTSTATUS CLoadedDriver::Control(uint32_t code, void* input, uint32_t inputLength, void* output,
                                uint32_t outputLength, KPROCESSOR_MODE requestor)
{
    HcPlatform::Kernel::CIrp irp =
        HcPlatform::Kernel::CIrp::DeviceControl(code, input, inputLength, output, outputLength, requestor);
    NTSTATUS status = Send(irp);
    // Checked here, so every test that sends a control request also verifies its completion.
    EXPECT_EQ(irp.Completions(), 1u) << "each control request is completed once";
    return status;
}

NTSTATUS CLoadedDriver::Connect(CRouterRecord& router)
{
    // The input is the pointer to the record, not the record itself, so the length is that of one
    // pointer.
    return Control(IoctlConnect, &router.address, sizeof router.address, nullptr, 0);
}

}  // namespace DriverTest
