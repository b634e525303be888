// ISO 8601 texts from outside, and every time the formatters can write: a written text reads
// back as the same time. Texts and buffers lie in blocks of exactly their size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "HcFuzzCheck.h"
#include "NrpTime.h"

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
    HcFuzzCheck(UnixTimeToIsoText(seconds, unixText.data(), NRP_UNIX_ISO_TEXT_SIZE));
    HcFuzzCheck(IsoTextToUnixTime(unixText.data()) == seconds);
    HcFuzzCheck(Ns2000ToIsoText(value, isoText.data(), NRP_ISO_TEXT_SIZE));
    HcFuzzCheck(IsoTextToNs2000(isoText.data()) == value);
    HcFuzzCheck(FileTimeToIsoText(value, isoText.data(), NRP_ISO_TEXT_SIZE) == (value >= 0));
    if (value >= 0)
        HcFuzzCheck(IsoTextToFileTime(isoText.data()) == value);
    NrpSystemTime calendar;
    FileTimeToCalendar(static_cast<uint64_t>(value), &calendar);
    int64_t back = 0;
    CalendarToFileTime(&calendar, &back);
    HcFuzzCheck(static_cast<uint64_t>(back) == static_cast<uint64_t>(value) - static_cast<uint64_t>(value) % 10000);
    return 0;
}
