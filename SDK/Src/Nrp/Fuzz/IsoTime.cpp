// ISO 8601 texts from outside, and every time the formatters can write: a written text reads
// back as the same time. Texts and buffers lie in blocks of exactly their size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SDK/Src/Nrp/NrpTime.h"

namespace
{
void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    IsoTextToUnixTime(text.data());
    IsoTextToNs2000(text.data());
    IsoTextToFileTime(text.data());
    IsIsoDateTimeText(text.data());

    if (size < sizeof(int64_t))
        return 0;
    int64_t value;
    std::memcpy(&value, data, sizeof value);
    std::vector<char> unixText(NRP_UNIX_ISO_TEXT_SIZE);
    std::vector<char> isoText(NRP_ISO_TEXT_SIZE);
    uint32_t seconds = static_cast<uint32_t>(value);
    Check(UnixTimeToIsoText(seconds, unixText.data(), NRP_UNIX_ISO_TEXT_SIZE));
    Check(IsoTextToUnixTime(unixText.data()) == seconds);
    Check(Ns2000ToIsoText(value, isoText.data(), NRP_ISO_TEXT_SIZE));
    Check(IsoTextToNs2000(isoText.data()) == value);
    Check(FileTimeToIsoText(value, isoText.data(), NRP_ISO_TEXT_SIZE) == (value >= 0));
    if (value >= 0)
        Check(IsoTextToFileTime(isoText.data()) == value);
    NrpSystemTime calendar;
    FileTimeToCalendar(static_cast<uint64_t>(value), &calendar);
    int64_t back = 0;
    CalendarToFileTime(&calendar, &back);
    Check(static_cast<uint64_t>(back) == static_cast<uint64_t>(value) - static_cast<uint64_t>(value) % 10000);
    return 0;
}
