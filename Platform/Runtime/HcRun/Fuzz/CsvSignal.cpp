// CSV signals from outside, and every double hcrun can write: a table that reads is written
// and read back to the same header and the same bits; a number that reads, and any 8 bytes
// taken as a double, read back from their text as the same bits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "HcFuzzCheck.h"
#include "HcRunCsv.h"

namespace
{
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    HcRun::CSignal signal;
    std::string error;
    if (HcRun::ParseCsv(text, signal, error))
    {
        HcRun::CSignal again;
        HcFuzzCheck(HcRun::ParseCsv(HcRun::FormatCsv(signal), again, error));
        HcFuzzCheck(again.header == signal.header && again.rows.size() == signal.rows.size());
        for (size_t r = 0; r < signal.rows.size(); ++r)
        {
            HcFuzzCheck(again.rows[r].size() == signal.rows[r].size());
            for (size_t c = 0; c < signal.rows[r].size(); ++c)
                HcFuzzCheck(SameBits(again.rows[r][c], signal.rows[r][c]));
        }
    }
    else
    {
        HcFuzzCheck(!error.empty());
    }

    double value = 0.0;
    if (HcRun::ParseNumber(text, value))
    {
        double back = 0.0;
        HcFuzzCheck(HcRun::IsNumberLike(text));
        HcFuzzCheck(HcRun::ParseNumber(HcRun::FormatNumber(value), back) && SameBits(back, value));
    }
    if (size >= sizeof(double))
    {
        std::memcpy(&value, data, sizeof value);
        double back = 0.0;
        HcFuzzCheck(HcRun::ParseNumber(HcRun::FormatNumber(value), back) && SameBits(back, value));
    }
    return 0;
}
