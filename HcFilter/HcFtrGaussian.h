// Gaussian smoothing: a low-pass FIR whose taps are a sampled Gaussian bell normalised to a sum
// of 1, sigma = fs sqrt(ln 2) / (2 pi fc) samples, run as the numerator of the IIR core over
// the denominator {1.0}, 1 to 100 channels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcFtrClassParameters.h"
#include "HcFtrDesignAlgo.h"

namespace HcFilterHcCom
{

struct HcFtrGaussianConfig
{
    double fCutoffFrequency;   // fc in Hz, 0 < fc < fs/2
    double fSampleRate;        // fs in Hz, > 0
    int32_t nWindowLength;     // taps; 0 asks the configuration to compute 8 sigma + 1
    uint32_t reserved;
    uint32_t nSamples;
    uint32_t nChannels;
    const double* pInitialValues;   // none, v, N - 1 past inputs, or that per channel
    uint32_t nInitialValuesBytes;
};
static_assert(sizeof(HcFtrGaussianConfig) == HcLayout(48, 40), "record layout");
static_assert(offsetof(HcFtrGaussianConfig, pInitialValues) == HcLayout(32, 32), "record layout");

// The configuration writes a computed window length back into the record it is given.
struct IHcFtrGaussian : IHcFtrFilter<HcFtrGaussianConfig, HcFtrGaussianConfig>
{
};

constexpr HcGuid CLSID_HcFtrGaussian = HcFilterClassId(0x05320115);
constexpr HcGuid IID_IHcFtrGaussian = {0x5B002F29, 0x3B95, 0x4B89, {0x99, 0xDA, 0x38, 0x7C, 0x3B, 0x51, 0x09, 0x29}};

// The longest window: its taps' byte count must fit the core record's 32 bits.
constexpr int32_t FTR_GAUSSIAN_MAX_WINDOW = 0x1FFFFFFF;

// sigma in samples, the two products first, then the quotient.
double GaussianSigma(double fSampleRate, double fCutoffFrequency);
// 8 sigma + 1 truncated; false when that is not a window length (not finite, or longer than
// FTR_GAUSSIAN_MAX_WINDOW), n then unchanged.
bool GaussianWindowLength(double fSampleRate, double fCutoffFrequency, int32_t& n);
// n taps exp(-x^2 / (2 sigma^2)) about the centre (n - 1)/2, divided by their sum unless it
// is 0. Raises HC_EXC_OUT_OF_MEMORY when the array cannot be had.
CFtrArray<double> GaussianWindow(int32_t n, double sigma);

class CHcFtrGaussianAlgo : public CHcFtrDesignAlgo<HcFtrGaussianConfig>
{
public:
    // The test of a would-be parameter set; unlike the configuration it refuses a window length
    // of 0 (and below). Changes nothing.
    static HRESULT CheckParameters(double fSampleRate, double fCutoffFrequency, int32_t nWindowLength,
                                   uint32_t nSamples, uint32_t nChannels);

    // A window length of 0 is computed and written back into the record given. The design
    // data holds the taps as the numerator and {1.0} as the denominator, nothing else.
    HRESULT Configure(HcFtrGaussianConfig* config);
};

struct HcFtrGaussianDescription
{
    using Record = HcFtrGaussianConfig;
    using Algorithm = CHcFtrGaussianAlgo;
    using Interface = IHcFtrGaussian;

    static constexpr uint32_t FactoryIndex = 14;
    static constexpr HcGuid ClassId = CLSID_HcFtrGaussian;
    static constexpr HcGuid InterfaceId = IID_IHcFtrGaussian;
    static constexpr const char* ClassName = HC_FILTER_CLASS_NAME("CHcFtrGaussian");
    static constexpr HcFtrMethodTexts Texts = HC_FILTER_METHOD_TEXTS("CHcFtrGaussian");

    // A cut-off of 100 Hz at 1 kHz and the 11 taps it computes to.
    static constexpr Record Defaults = {100.0, 1000.0, 11, 0, 1, 1, nullptr, 0};
    static constexpr uint8_t DefaultAutoWindowLength = 1;
    static constexpr HcFtrParaInfo Parameters[] = {
        HC_FTR_PARA_RETRY(Record, fCutoffFrequency, Frequency),
        HC_FTR_PARA_RETRY(Record, fSampleRate, SampleRate),
        HC_FTR_PARA_RETRY(Record, nWindowLength, WindowLength),
        HC_FTR_OBJECT_PARA(AutoWindowLength, DefaultAutoWindowLength),
    };

    // One value (every past input) or the N - 1 past inputs of the latest configuration's
    // window; with no window yet no count but 1 matches.
    static bool AcceptsInitialValueCount(const Algorithm& algorithm, uint32_t count)
    {
        return count == 1 || static_cast<int64_t>(count) == static_cast<int64_t>(algorithm.Config().nWindowLength) - 1;
    }
    static HRESULT CheckParameters(const Record& record)
    {
        return Algorithm::CheckParameters(record.fSampleRate, record.fCutoffFrequency, record.nWindowLength,
                                          record.nSamples, record.nChannels);
    }
};

// The four class parameters depart from the plain pattern: in INIT the frequency, the rate and
// the window length are stored untested; outside it the window length follows the frequency
// and the rate while the automatic length is on, and a written one is then ignored.
class CHcFtrGaussian final : public CHcFtrClass<CHcFtrGaussian, HcFtrGaussianDescription>
{
protected:
    bool FindClassPara(uint32_t pid, void*& field, uint64_t& size) override;
    HRESULT WriteClassPara(uint32_t pid, void* field, const void* data) override;

private:
    // 8 sigma + 1 from the stored rate and cut-off; 0, which the configuration refuses, when
    // that is no window length.
    void RecomputeWindowLength();
    // Configure on the stored record; a refusal is retried once with one initial value.
    HRESULT Reconfigure();

    uint8_t m_bAutoWindowLength = HcFtrGaussianDescription::DefaultAutoWindowLength;
};

}  // namespace HcFilterHcCom

HC_FTR_CLASS_SLOT(HcFilterHcCom::CHcFtrGaussian, HcFilterHcCom::HcFtrGaussianDescription);
