#include "HcFtrBessel.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "HcFtrBandTransform.h"
#include "HcFtrBilinear.h"
#include "HcFtrIIRDesign.h"
#include "HcFtrRootFinder.h"
#include "HcFtrRootOrder.h"
#include "HcOs.h"

namespace
{
const double kPi = 3.14159265358979323846;

// The root tag handed to RootsToSections, held as a short text of the module's own. Its
// capacity is bounded by the largest block the runtime hands out; a one-letter tag fits
// whatever that answer is.
class CRootTag
{
public:
    explicit CRootTag(const char* tag)
    {
        uint64_t capacity = OsMemMaxSize(1);
        if (capacity > sizeof(m_text) - 1)
            capacity = sizeof(m_text) - 1;
        if (capacity < 1)
            capacity = 1;
        size_t length = std::strlen(tag);
        if (length > capacity)
            length = capacity;
        std::memcpy(m_text, tag, length);
        m_text[length] = '\0';
    }

    const char* Text() const { return m_text; }

private:
    char m_text[8] = {};
};

// The parts of the roots, index by index, in arrays sized to the roots.
void FillParts(const CFtrArray<FtrComplex>& roots, CFtrArray<double>& re, CFtrArray<double>& im)
{
    re.Assign(roots.Length(), 0.0);
    im.Assign(roots.Length(), 0.0);
    for (size_t i = 0; i < roots.Length(); ++i)
    {
        re[i] = roots[i].re;
        im[i] = roots[i].im;
    }
}
}  // namespace

double Factorial(uint32_t k)
{
    if (k < 2)
        return 1.0;
    return static_cast<double>(k) * Factorial(k - 1);
}

CFtrArray<double> BesselCoefficients(uint32_t order)
{
    CFtrArray<double> coefficients(static_cast<size_t>(order) + 1, 0.0);
    for (uint32_t i = 0; i <= order; ++i)
    {
        coefficients[i] =
            Factorial(order + i) / (std::pow(2.0, static_cast<double>(i)) * Factorial(i) * Factorial(order - i));
    }
    return coefficients;
}

bool DesignBessel(CHcFtrDesignData& data, uint32_t order, double fc, double fs, uint32_t filterType, double bw)
{
    BeginDesignFrame(data, order, filterType);

    CFtrArray<double> coefficients = BesselCoefficients(order);
    data.m_gain = coefficients[order];
    PolynomialRoots(data.m_poles, CFtrArray<double>(coefficients));
    // The prototype has no zeros: the roots of the constant 1.
    PolynomialRoots(data.m_zeros, CFtrArray<double>(1, 1.0));

    const double k = 2.0 * fs;
    const double wc = k * std::tan(kPi * fc / fs);
    const double wu = bw > 0.0 ? k * std::tan(kPi * (fc + bw) / fs) : 0.0;
    TransformPrototype(data, filterType, wc, wu);
    BilinearTransform(data, fs);

    // Sections go by list position: the pairing decides which roots share one.
    PairConjugates(data.m_zeros, CFtrArray<FtrComplex>(data.m_zeros));
    PairConjugates(data.m_poles, CFtrArray<FtrComplex>(data.m_poles));
    FillParts(data.m_zeros, data.m_zeroRe, data.m_zeroIm);
    FillParts(data.m_poles, data.m_poleRe, data.m_poleIm);

    const CRootTag zerosTag(FTR_ROOTS_ZEROS);
    CFtrArray<double> numerator =
        RootsToSections(data, CFtrArray<FtrComplex>(data.m_zeros), zerosTag.Text(), data.m_gain);
    data.m_numerator.Move(numerator);
    const CRootTag polesTag(FTR_ROOTS_POLES);
    CFtrArray<double> denominator = RootsToSections(data, CFtrArray<FtrComplex>(data.m_poles), polesTag.Text(), 1.0);
    data.m_denominator.Move(denominator);
    LayoutSections(data);
    return IsStable(CFtrArray<FtrComplex>(data.m_poles));
}
