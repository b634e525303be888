/*
 * Finds ACPI devices among the COM-port interface links and reports their names or maps their
 * memory. Both lookups walk the links of CInterfaceLinks, and CDeviceObjects leads from a link to
 * the device name and from there to the physical device object, whose properties hold the hardware
 * IDs and resources. The instance path written by OsAcpiEnumDevice is the key that
 * OsAcpiGetPhyiscalAddress and OsAcpiMapDevice expect, as InstancePathOf builds it in both places.
 * The helpers check for PASSIVE_LEVEL themselves and come back empty above it.
 */
#include "OsAcpi.h"

#include <cstring>

#include "HcOs.h"
#include "OsHardware.h"
#include "OsRegistry.h"

namespace
{
// The prefix without its terminator, so that longer links can match.
constexpr size_t kPrefixUnits = sizeof OS_ACPI_LINK_PREFIX / sizeof(WCHAR) - 1;
// "\??\" goes; "ACPI#..." stays.
constexpr size_t kDroppedUnits = 4;
constexpr size_t kPrintableUnits = 260;
constexpr uint32_t kMappedNameBytes = 256;

bool RaisedIrql() { return KeGetCurrentIrql() > PASSIVE_LEVEL; }

// The text must be terminated. The count leaves the terminator out, so a walk through a list of
// texts has to add 1 to reach the next one.
size_t UnitsOf(const WCHAR* text)
{
    size_t units = 0;
    while (text[units] != 0)
        ++units;
    return units;
}

// A terminated copy of a counted text for the debug output, cut to what fits.
class CPrintable
{
public:
    explicit CPrintable(PCUNICODE_STRING text)
    {
        // Length counts bytes and need not include a terminator, hence the division and the copy.
        // A null text prints as an empty one.
        size_t units = text != nullptr && text->Buffer != nullptr ? text->Length / sizeof(WCHAR) : 0;
        units = units < kPrintableUnits - 1 ? units : kPrintableUnits - 1;
        if (units != 0)
            std::memcpy(m_text, text->Buffer, units * sizeof(WCHAR));
        m_text[units] = 0;
    }
    const WCHAR* Text() const { return m_text; }

private:
    WCHAR m_text[kPrintableUnits];
};

// A terminated multibyte text in a block of HcMemAllocate.
class CText
{
public:
    CText() = default;
    ~CText() { HcMemFree(m_text); }
    CText(const CText&) = delete;
    CText& operator=(const CText&) = delete;

    // False when the units do not convert or no block can be had.
    bool Convert(const WCHAR* units, size_t count)
    {
        // The old block goes first, so an object can be converted again, and after a failure it
        // holds no text and a length of 0.
        HcMemFree(m_text);
        m_text = nullptr;
        m_length = 0;
        ULONG bytes = 0;
        // The first call only measures. The limit on count keeps count * 2 within a ULONG, and the
        // comparison with STATUS_SUCCESS also turns away text that converts only with replacement
        // characters.
        if (count > 0x7FFFFFFF || RtlUnicodeToUTF8N(nullptr, 0, &bytes, units, static_cast<ULONG>(count * 2)) !=
                                      STATUS_SUCCESS)
            return false;
        // The measured size has no terminator, so one byte is added for it.
        m_text = static_cast<char*>(HcMemAllocate(static_cast<uint64_t>(bytes) + 1, nullptr, 0));
        if (m_text == nullptr)
            return false;
        ULONG written = 0;
        RtlUnicodeToUTF8N(m_text, bytes, &written, units, static_cast<ULONG>(count * 2));
        m_text[written] = 0;
        m_length = written;
        return true;
    }

    // The text cut before the position, which lies inside it.
    void Cut(size_t position)
    {
        m_text[position] = 0;
        m_length = static_cast<uint32_t>(position);
    }

    char* Text() const { return m_text; }
    uint32_t Length() const { return m_length; }

private:
    char* m_text = nullptr;
    uint32_t m_length = 0;
};

// The link without "\??\", with '/' for '#', before the first '{' and without a trailing '/'.
bool InstancePathOf(const WCHAR* link, CText& path)
{
    size_t units = UnitsOf(link);
    if (units < kDroppedUnits || !path.Convert(link + kDroppedUnits, units - kDroppedUnits))
        return false;
    char* text = path.Text();
    for (char* at = text; *at != 0; ++at)
        if (*at == '#')
            *at = '/';
    // The '#' characters are already replaced here, so the example is now "ACPI/PNP0501/1/{...}".
    // Cutting at the brace leaves "ACPI/PNP0501/1/", and the last step removes the slash.
    const char* brace = std::strchr(text, '{');
    if (brace != nullptr)
        path.Cut(static_cast<size_t>(brace - text));
    if (path.Length() != 0 && text[path.Length() - 1] == '/')
        path.Cut(path.Length() - 1);
    return true;
}

// Compares the prefix exactly, case included. A link shorter than the prefix differs at its own
// terminator, so nothing behind it is read.
bool IsAcpiLink(const WCHAR* link)
{
    for (size_t unit = 0; unit < kPrefixUnits; ++unit)
        if (link[unit] != OS_ACPI_LINK_PREFIX[unit])
            return false;
    return true;
}

// The COM-port links, each terminated, an empty text after the last; freed by the owner.
class CInterfaceLinks
{
public:
    CInterfaceLinks()
    {
        // IoGetDeviceInterfaces may only be called at PASSIVE_LEVEL. The flag also brings in
        // interfaces that are not enabled, so a link in the list does not mean that its device can
        // be opened.
        if (!RaisedIrql() && !NT_SUCCESS(IoGetDeviceInterfaces(&OS_COMPORT_INTERFACE_CLASS, nullptr,
                                                               DEVICE_INTERFACE_INCLUDE_NONACTIVE, &m_links)))
            m_links = nullptr;
    }
    ~CInterfaceLinks()
    {
        if (m_links != nullptr)
            ExFreePool(m_links);
    }
    CInterfaceLinks(const CInterfaceLinks&) = delete;
    CInterfaceLinks& operator=(const CInterfaceLinks&) = delete;

    // False after a failed call or at raised IRQL; a list without entries is still valid.
    // NextAcpiLink reads the list unconditionally, so this has to be checked first.
    bool Valid() const { return m_links != nullptr; }
    // The next ACPI link from the one given (null: the first); null after the last.
    const WCHAR* NextAcpiLink(const WCHAR* link) const
    {
        // The start is the list itself or the text behind the given link, so the link must come
        // from this same object. The result points into the list and ends with it.
        const WCHAR* at = link == nullptr ? m_links : link + UnitsOf(link) + 1;
        for (; *at != 0; at += UnitsOf(at) + 1)
            if (IsAcpiLink(at))
                return at;
        return nullptr;
    }

private:
    PWSTR m_links = nullptr;
};

// A name block and a referenced physical device object, given back when done.
struct CDeviceObjects
{
    // Runs after a failed Find as well, so a name found without a device object is still freed.
    ~CDeviceObjects()
    {
        if (pdo != nullptr)
            ObDereferenceObject(pdo);
        HcMemFree(name);
    }

    // Both found for the link.
    bool Find(const WCHAR* link)
    {
        UNICODE_STRING text;
        RtlInitUnicodeString(&text, link);
        // OsAcpiGetDeviceName answers success with a null name at raised IRQL, so the status alone
        // is not enough. Find is meant for one call per object, because a second one would
        // overwrite what the destructor has to give back.
        if (!NT_SUCCESS(OsAcpiGetDeviceName(&text, &name)) || name == nullptr)
            return false;
        pdo = OsAcpiGetPdo(&name->Name);
        return pdo != nullptr;
    }

    OBJECT_NAME_INFORMATION* name = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
};

// The text after the '*' of the first string that begins with one, else the first string.
void PickHardwareId(const WCHAR* ids, size_t units, const WCHAR** picked, size_t* length)
{
    // Stops at the end of the units as well as at a zero, since the ID list may fill its buffer
    // without a terminator in reach.
    auto stringLength = [&](size_t from) {
        size_t end = from;
        while (end < units && ids[end] != 0)
            ++end;
        return end - from;
    };
    *picked = ids;
    *length = stringLength(0);
    // Steps from string to string; an empty one ends the list. From "ACPI\PNP0501" followed by
    // "*PNP0501" the second is picked, as "PNP0501" with a length of 7.
    for (size_t at = 0; at < units && ids[at] != 0; at += stringLength(at) + 1)
    {
        if (ids[at] == u'*')
        {
            *picked = ids + at + 1;
            *length = stringLength(at + 1);
            return;
        }
    }
}

// A filter that begins with '0' counts as no filter, whatever follows, so an ID starting with that
// digit cannot be searched for.
bool MatchesEveryDevice(const char* filter) { return filter == nullptr || filter[0] == 0 || filter[0] == '0'; }
}  // namespace

// Returning STATUS_MORE_PROCESSING_REQUIRED stops the completion here, so the request stays with
// OsAcpiGetPdo, which reads its result and frees it. The event is set only for a pended request,
// because otherwise nobody waits for it.
NTSTATUS OsAcpiRequestCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    if (irp->PendingReturned)
        KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, 0);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// On success the caller owns the name block and frees it with HcMemFree; on failure the output is
// null once the arguments were accepted.
NTSTATUS OsAcpiGetDeviceName(PUNICODE_STRING link, OBJECT_NAME_INFORMATION** name)
{
    if (name == nullptr || link == nullptr)
        return STATUS_INVALID_PARAMETER;
    *name = nullptr;
    if (RaisedIrql())
        return STATUS_SUCCESS;
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoGetDeviceObjectPointer(link, FILE_READ_DATA, &file, &device);
    if (!NT_SUCCESS(status))
    {
        DbgPrint("OsAcpiGetDeviceName(%S): Failed to get device object ptr status=0x%x\n", CPrintable(link).Text(),
                 status);
        return status;
    }
    ULONG needed = 0;
    // Asks for the size only, so STATUS_INFO_LENGTH_MISMATCH is the expected answer. A success
    // here would leave no name to hand out and is turned into an error below.
    status = ObQueryNameString(device, nullptr, 0, &needed);
    OBJECT_NAME_INFORMATION* block = nullptr;
    if (status != STATUS_INFO_LENGTH_MISMATCH)
    {
        DbgPrint("OsAcpiGetDeviceName- ObQueryNameString status = 0x%x\n", status);
        status = NT_SUCCESS(status) ? STATUS_NO_MEMORY : status;
    }
    else
    {
        block = needed != 0 ? static_cast<OBJECT_NAME_INFORMATION*>(HcMemAllocate(needed, nullptr, 0)) : nullptr;
        status = block != nullptr ? ObQueryNameString(device, block, needed, &needed) : STATUS_NO_MEMORY;
        if (block != nullptr && !NT_SUCCESS(status))
            DbgPrint("OsAcpiGetDeviceName - ObQueryNameString 2 status = 0x%x\n", status);
        else if (block != nullptr && block->Name.Length == 0)
            status = STATUS_NO_MEMORY;
        if (NT_SUCCESS(status))
            DbgPrint("OsAcpiGetDeviceName - ObDevcie Name %S\n", CPrintable(&block->Name).Text());
    }
    // The reference on the file object also keeps the device alive, so it is released only after
    // the name has been read.
    ObDereferenceObject(file);
    if (!NT_SUCCESS(status))
    {
        HcMemFree(block);
        return status;
    }
    *name = block;
    return STATUS_SUCCESS;
}

// Asks the device stack for its TargetDeviceRelation, which names the physical device object. The
// result carries a reference that the caller must release with ObDereferenceObject; null means
// failure or raised IRQL.
PDEVICE_OBJECT OsAcpiGetPdo(PUNICODE_STRING deviceName)
{
    if (deviceName == nullptr || RaisedIrql())
        return nullptr;
    CPrintable printable(deviceName);
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoGetDeviceObjectPointer(deviceName, FILE_READ_DATA, &file, &device);
    if (!NT_SUCCESS(status))
    {
        DbgPrint("OsAcpiGetPdo(%S): Failed to get device object ptr status=0x%x\n", printable.Text(), status);
        return nullptr;
    }
    // A PnP request has to enter at the top of the stack, and the reference keeps that device
    // there until the request is done.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
    PDEVICE_OBJECT pdo = nullptr;
    // The request needs one stack location for each driver below, which is what the top device's
    // StackSize tells.
    PIRP irp = IoAllocateIrp(top->StackSize, 0);
    if (irp == nullptr)
    {
        DbgPrint("OsAcpiGetPdo(%ls): IoAllocateIrp failed\n", printable.Text());
    }
    else
    {
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, 0);
        // A PnP request starts with this status, and drivers that do not handle it leave it alone,
        // so an unanswered query is seen as a failure.
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        irp->IoStatus.Information = 0;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_PNP;
        next->MinorFunction = IRP_MN_QUERY_DEVICE_RELATIONS;
        next->Parameters.QueryDeviceRelations.Type = TargetDeviceRelation;
        // The three flags call the routine on success, error and cancellation, so the request
        // comes back to this function in each case.
        IoSetCompletionRoutine(irp, OsAcpiRequestCompletion, &done, 1, 1, 1);
        status = IoCallDriver(top, irp);
        if (status == STATUS_PENDING)
        {
            // The event lives on this stack and the request is still in use below, so the wait has
            // no timeout. The final status is in the request, not in STATUS_PENDING.
            KeWaitForSingleObject(&done, Executive, KernelMode, 0, nullptr);
            status = irp->IoStatus.Status;
        }
        auto* relations = reinterpret_cast<DEVICE_RELATIONS*>(irp->IoStatus.Information);
        if (!NT_SUCCESS(status))
            DbgPrint("OsAcpiGetPdo(%ls):QueryDeviceRelations failed (0x%x)\n", printable.Text(), status);
        else if (relations == nullptr || relations->Count == 0)
            DbgPrint("OsAcpiGetPdo(%ls):QueryDeviceRelations no devices returned\n", printable.Text());
        else
        {
            pdo = relations->Objects[0];
            // Takes a reference of its own before the loop below drops the ones held by the
            // relations; without it the returned object could already be gone.
            ObReferenceObject(pdo);
        }
        // The relations hold a reference on each object they name.
        if (NT_SUCCESS(status) && relations != nullptr)
        {
            for (ULONG object = 0; object < relations->Count; ++object)
                ObDereferenceObject(relations->Objects[object]);
            ExFreePool(relations);
        }
        IoFreeIrp(irp);
    }
    ObDereferenceObject(top);
    ObDereferenceObject(file);
    return pdo;
}

// Writes the record of the index-th matching device, counted from 0, so a caller can raise the
// index until OS_ACPI_NONE comes back. The needed size is set only when that device is reached.
// Links whose device cannot be opened or has no readable hardware ID are passed over and not
// counted.
uint32_t OsAcpiEnumDevice(uint32_t index, const char* hardwareIdFilter, void* record, uint32_t recordSize,
                          uint32_t* needed)
{
    if ((record == nullptr && recordSize != 0) || needed == nullptr)
        return OS_ACPI_BAD_ARGUMENTS;
    CInterfaceLinks links;
    if (!links.Valid())
        return OS_ACPI_NO_INTERFACES;
    uint32_t matching = 0;
    for (const WCHAR* link = links.NextAcpiLink(nullptr); link != nullptr; link = links.NextAcpiLink(link))
    {
        CDeviceObjects objects;
        if (!objects.Find(link))
            continue;
        WCHAR ids[OS_ACPI_HARDWARE_ID_BYTES / sizeof(WCHAR)];
        ULONG idBytes = 0;
        NTSTATUS status = IoGetDeviceProperty(objects.pdo, DevicePropertyHardwareID, sizeof ids, ids, &idBytes);
        if (!NT_SUCCESS(status))
        {
            DbgPrint("OsAcpiGetPhyiscalAddress(%ls):Failed to get translated resources status=0x%x cnt=%d\n", link,
                     status, static_cast<int>(matching));
            continue;
        }
        const WCHAR* picked = nullptr;
        size_t pickedUnits = 0;
        // Limits the units to the array, whatever size the property call reported.
        size_t idUnits = idBytes / sizeof(WCHAR) < sizeof ids / sizeof(WCHAR) ? idBytes / sizeof(WCHAR)
                                                                              : sizeof ids / sizeof(WCHAR);
        PickHardwareId(ids, idUnits, &picked, &pickedUnits);
        CText hardwareId;
        if (!hardwareId.Convert(picked, pickedUnits))
            continue;
        // The comparison is exact and sees the ID without its '*', so the filter has to be
        // "PNP0501" and not "*PNP0501".
        if (!MatchesEveryDevice(hardwareIdFilter) && std::strcmp(hardwareIdFilter, hardwareId.Text()) != 0)
        {
            DbgPrint("incorrect hwId:%s/%s\n", hardwareIdFilter, hardwareId.Text());
            continue;
        }
        // The count moves only for devices that passed the filter: for index 1 the first match
        // makes it 1 and is skipped, the second is reported.
        if (matching++ != index)
            continue;

        CText path;
        CText deviceName;
        // The requested device is settled by now, so a failed conversion ends the call instead of
        // moving on to another device under the same index.
        if (!InstancePathOf(link, path) ||
            !deviceName.Convert(objects.name->Name.Buffer, objects.name->Name.Length / sizeof(WCHAR)))
            return OS_ACPI_CONVERSION_FAILED;
        char mapped[kMappedNameBytes];
        uint32_t mappedLength = sizeof mapped;
        const char* name = deviceName.Text();
        uint32_t nameLength = deviceName.Length();
        // Looks up the device name as a value name in the serial port map. If there is an entry,
        // its text replaces the device name in the record; otherwise the device name itself is
        // used.
        if (OsRegReadValue(OS_SERIAL_PORT_MAP, deviceName.Text(), REG_SZ, mapped, &mappedLength))
        {
            // Ends the text inside the array even if the stored value has no terminator, since
            // strlen follows.
            mapped[sizeof mapped - 1] = 0;
            name = mapped;
            nameLength = static_cast<uint32_t>(std::strlen(mapped));
            DbgPrint("OsAcpiEnumDevice mapped device name = %hs\n", name);
        }
        else
        {
            DbgPrint("OsAcpiEnumDevice device name = %hs\n", name);
        }
        // The three lengths leave out the terminators, so the constant has to cover the header and
        // the three zeros copied below. Adding in 64 bits keeps the sum from wrapping.
        uint64_t size =
            static_cast<uint64_t>(path.Length()) + nameLength + hardwareId.Length() + OS_ACPI_RECORD_OVERHEAD;
        *needed = static_cast<uint32_t>(size);
        // The needed size is already stored, so the caller can come back with a larger record.
        if (recordSize < size)
            return OS_ACPI_RECORD_TOO_SMALL;
        uint8_t* bytes = static_cast<uint8_t*>(record);
        OsAcpiDeviceRecord header;
        // Reads the caller's header first, so fields that are not set here keep their values.
        // Copying in and out also works for a record at any alignment.
        std::memcpy(&header, bytes, sizeof header);
        header.instancePathLength = path.Length();
        header.deviceNameLength = nameLength;
        header.zero = 0;
        std::memcpy(bytes, &header, sizeof header);
        uint8_t* at = bytes + sizeof header;
        // The path, the name and the hardware ID follow the header in this order, each with its
        // terminator. A reader finds the later ones by adding each length plus 1.
        std::memcpy(at, path.Text(), path.Length() + 1);
        at += path.Length() + 1;
        std::memcpy(at, name, nameLength + 1);
        at += nameLength + 1;
        std::memcpy(at, hardwareId.Text(), hardwareId.Length() + 1);
        DbgPrint("pDevName=%s instPath=%s hwId=%s\n", name, path.Text(), hardwareId.Text());
        return OS_ACPI_FOUND;
    }
    return OS_ACPI_NONE;
}

// Finds the link whose instance path equals the given one and reads the index-th memory range,
// counted from 0, from the device's boot configuration. The outputs are filled for each memory
// range passed on the way, so they count only when the answer is true.
bool OsAcpiGetPhyiscalAddress(const char* instancePath, uint32_t index, uint64_t* start, uint32_t* length)
{
    if (instancePath == nullptr || start == nullptr || length == nullptr)
        return false;
    CInterfaceLinks links;
    if (!links.Valid())
        return false;
    const WCHAR* link = links.NextAcpiLink(nullptr);
    for (; link != nullptr; link = links.NextAcpiLink(link))
    {
        CText path;
        if (InstancePathOf(link, path) && std::strcmp(path.Text(), instancePath) == 0)
            break;
    }
    // Declared after the search, so only the link that matched is opened.
    CDeviceObjects objects;
    if (link == nullptr || !objects.Find(link))
        return false;
    alignas(8) uint8_t resources[OS_ACPI_RESOURCE_BYTES];
    ULONG got = 0;
    NTSTATUS status = IoGetDeviceProperty(objects.pdo, DevicePropertyBootConfigurationTranslated, sizeof resources,
                                          resources, &got);
    if (!NT_SUCCESS(status))
    {
        DbgPrint("OsAcpiGetPhyiscalAddress(%ls):Failed to get translated resources status=0x%x cnt=%d\n", link, status,
                 static_cast<int>(got));
        return false;
    }
    // The partial descriptors of the first full descriptor, as far as the answer holds them.
    constexpr size_t kFirstPartial = offsetof(CM_RESOURCE_LIST, List) +
                                     offsetof(CM_FULL_RESOURCE_DESCRIPTOR, PartialResourceList) +
                                     offsetof(CM_PARTIAL_RESOURCE_LIST, PartialDescriptors);
    size_t available = got < sizeof resources ? got : sizeof resources;
    // A shorter answer does not reach the first descriptor, and the subtraction below would wrap.
    if (available < kFirstPartial)
        return false;
    const auto* list = reinterpret_cast<const CM_RESOURCE_LIST*>(resources);
    uint64_t count = list->Count == 0 ? 0 : list->List[0].PartialResourceList.Count;
    // Whole descriptors that the returned bytes can hold. The loop keeps to this and to the stated
    // count, so a larger count does not lead it past the data.
    uint64_t fitting = (available - kFirstPartial) / sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);
    uint32_t memory = 0;
    for (uint64_t descriptor = 0; descriptor < count && descriptor < fitting; ++descriptor)
    {
        CM_PARTIAL_RESOURCE_DESCRIPTOR partial;
        // Copied out so that the descriptor can be used without regard to its alignment in the
        // byte array.
        std::memcpy(&partial, resources + kFirstPartial + descriptor * sizeof partial, sizeof partial);
        if (partial.Type != CmResourceTypeMemory)
            continue;
        *start = static_cast<uint64_t>(partial.u.Memory.Start.QuadPart);
        *length = partial.u.Memory.Length;
        DbgPrint("OsAcpiGetPhyiscalAddress(%ls): %llx length=%d\n", link, static_cast<unsigned long long>(*start),
                 static_cast<int>(*length));
        // Only memory descriptors move the counter. With a port, a memory range and another memory
        // range, index 1 picks the third descriptor.
        if (memory++ == index)
            return true;
    }
    return false;
}

// Both outputs receive the same length and stay untouched when no range is found. The mapping is
// given back with OsAcpiUnmapDevice.
void* OsAcpiMapDevice(const char* instancePath, uint32_t index, uint32_t* length, uint64_t* mappedLength)
{
    if (length == nullptr || mappedLength == nullptr)
        return nullptr;
    uint64_t start = 0;
    uint32_t found = 0;
    if (!OsAcpiGetPhyiscalAddress(instancePath, index, &start, &found))
        return nullptr;
    *length = found;
    *mappedLength = found;
    return OsMapIoSpace(start, found);
}

// The length must be the one the range was mapped with, as MmUnmapIoSpace expects it.
void OsAcpiUnmapDevice(void* address, uint32_t length)
{
    if (address != nullptr && !RaisedIrql())
        MmUnmapIoSpace(address, length);
}
