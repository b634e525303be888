/*
 * Carries a designed set of roots from the s-plane to the rows a section cascade reads.
 * BilinearTransform replaces the roots and corrects the gain. RootsToSections then runs once for
 * the zeros and once for the poles, appending to the section lists in the design data, and
 * LayoutSections merges those lists into rows, so it has to come after both calls.
 * MultiplySections goes the other way, from section polynomials to one overall polynomial.
 */
#include "HcFtrBilinear.h"

#include <cmath>
#include <cstring>

#include "HcFtrPolynomial.h"

namespace
{
constexpr size_t kAccumulatorCapacity = 100;

template <size_t M>
void TakeProduct(CFtrPolynomial<kAccumulatorCapacity>& accumulator, const CFtrPolynomial<M>& factor)
{
    // Coefficients up to the product's degree; everything above it is cleared.
    accumulator.AssignFrom(accumulator.Multiply(factor));
}
}  // namespace

void BilinearTransform(CHcFtrDesignData& data, double fs)
{
    const FtrComplex k = {2.0 * fs, 0.0};
    FtrComplex numerator = {1.0, 0.0};
    // Substituting s = k (z - 1) / (z + 1) turns each factor (s - r) into (k - r)(z - (k + r) / (k
    // - r)) / (z + 1). The constants k - r collect in the gain, so they are taken before the loops
    // below overwrite the roots. With fs = 1 a pole at -2 divides the gain by 4 and moves to z =
    // 0.
    for (const FtrComplex& zero : data.m_zeros)
        numerator = numerator * (k - zero);
    FtrComplex denominator = {1.0, 0.0};
    for (const FtrComplex& pole : data.m_poles)
        denominator = denominator * (k - pole);
    ComplexDivide(numerator, denominator);
    data.m_gain = data.m_gain * numerator.re;

    for (FtrComplex& pole : data.m_poles)
    {
        FtrComplex mapped = k + pole;
        ComplexDivide(mapped, k - pole);
        pole = mapped;
    }
    for (FtrComplex& zero : data.m_zeros)
    {
        FtrComplex mapped = k + zero;
        ComplexDivide(mapped, k - zero);
        zero = mapped;
    }
    // Each excess pole leaves a factor (z + 1) in the numerator, the image of a zero at infinity.
    while (data.m_zeros.Length() < data.m_poles.Length())
        data.m_zeros.Append(FtrComplex{-1.0, 0.0});
}

CFtrArray<double> RootsToSections(CHcFtrDesignData& data, CFtrArray<FtrComplex> roots, const char* tag, double gain)
{
    // A tag that matches neither text fills no section list; the call then only answers the
    // polynomial.
    const bool zeros = std::strcmp(tag, FTR_ROOTS_ZEROS) == 0;
    const bool poles = std::strcmp(tag, FTR_ROOTS_POLES) == 0;
    CFtrArray<double>* sections = zeros ? &data.m_sectionNumerators : poles ? &data.m_sectionDenominators : nullptr;

    CFtrPolynomial<kAccumulatorCapacity> accumulator{};
    // Starts as the constant 1, so an empty root list answers the single value gain.
    accumulator[0] = 1.0;
    const size_t n = roots.Length();
    // One N-th root of the gain per root, so a pair takes two shares and a single root one. Gain
    // 0.125 over three roots gives a share of 0.5 and section gains of 0.25 and 0.5, whose product
    // is 0.125 again.
    const double share = n != 0 ? std::pow(gain, 1.0 / static_cast<double>(n)) : gain;

    for (size_t i = 0; i < n; i += 2)
    {
        const FtrComplex& r1 = roots[i];
        double section[3];
        double sectionGain;
        if (i + 1 < n)
        {
            const FtrComplex& r2 = roots[i + 1];
            const double sum = r1.re + r2.re;
            // The real part of r1 r2. The pair 0.5 + 0.5j and 0.5 - 0.5j has sum 1 and product
            // 0.5, hence the section 1, -1, 0.5.
            const double product = r1.re * r2.re - r1.im * r2.im;
            section[0] = 1.0;
            section[1] = -sum;
            section[2] = product;
            // The accumulator holds ascending powers of z, the reverse of the section's order.
            TakeProduct(accumulator, CFtrPolynomial<2>{{product, -sum, 1.0}});
            sectionGain = share * share;
        }
        else
        {
            section[0] = 1.0;
            section[1] = -r1.re;
            // The padding keeps three values per section, the stride LayoutSections relies on.
            section[2] = 0.0;
            TakeProduct(accumulator, CFtrPolynomial<1>{{-r1.re, 1.0}});
            sectionGain = share;
        }
        if (sections != nullptr)
        {
            for (double value : section)
                sections->Append(value);
        }
        // Gains are appended with the zeros only; a second set from the pole call would put the
        // gain list out of step with the sections.
        if (zeros)
            data.m_sectionGains.Append(sectionGain);
    }
    roots.Clear();

    const uint32_t degree = accumulator.Degree();
    CFtrArray<double> result(static_cast<size_t>(degree) + 1, 0.0);
    for (size_t j = 0; j <= degree; ++j)
        result[j] = gain * accumulator[degree - j];
    return result;
}

CFtrArray<double> MultiplySections(const CHcFtrDesignData& data, const CFtrArray<double>& sections,
                                   uint32_t totalOrder, uint32_t sectionDegree, uint32_t sectionCount)
{
    const size_t m = sectionDegree;
    const size_t width = m + 1;
    // Order 3 gives 4 coefficients from sections of degree 2 and 7 from sections of degree 4.
    const size_t length = static_cast<size_t>(totalOrder) * m / 2 + 1;
    CFtrArray<double> result(length, 0.0);
    if (sectionCount == 1)
    {
        for (size_t k = 0; k < length && k < sections.Length(); ++k)
            result[k] = sections[k];
        return result;
    }
    if (sectionCount == 0)
        return result;

    CFtrArray<double> accumulator(width, 0.0);
    for (size_t k = 0; k < width && k < sections.Length(); ++k)
        accumulator[k] = sections[k];
    for (size_t i = 1; i < sectionCount; ++i)
    {
        // An incomplete section ends the product; the sections before it still count.
        const size_t base = i * width;
        if (base + width > sections.Length())
            break;
        CFtrArray<double> product(m * (i + 1) + 1, 0.0);
        // From the top index down: the order of the sums is part of the result.
        for (size_t k = accumulator.Length(); k-- > 0;)
        {
            for (size_t l = 0; l < width; ++l)
                product[k + l] += accumulator[k] * sections[base + l];
        }
        accumulator.Move(product);
    }
    result.AssignFrom(accumulator);
    // A last first-order section ends in 0, and so does the product. Order 3 multiplies two
    // sections into five values, of which four are kept.
    if (data.m_oddFlag == 1 && data.m_sectionDegree == 2 && !result.IsEmpty())
        result.Resize(result.Length() - 1, 0.0);
    return result;
}

void LayoutSections(CHcFtrDesignData& data)
{
    const CFtrArray<double>& numerators = data.m_sectionNumerators;
    const CFtrArray<double>& denominators = data.m_sectionDenominators;
    const CFtrArray<double>& gains = data.m_sectionGains;
    // Rows beyond the sections at hand keep what they hold.
    auto available = [&](size_t j) {
        // A row is written only when its gain and all three coefficients of both polynomials
        // exist.
        return j < gains.Length() && 3 * j + 2 < numerators.Length() && 3 * j + 2 < denominators.Length();
    };
    for (size_t j = 0; j < data.m_rows7.Length() / 7 && available(j); ++j)
    {
        double* row = data.m_rows7.Data() + 7 * j;
        row[0] = gains[j];
        for (size_t k = 0; k < 3; ++k)
        {
            row[1 + k] = numerators[3 * j + k];
            row[4 + k] = denominators[3 * j + k];
        }
    }
    for (size_t j = 0; j < data.m_rows6.Length() / 6 && available(j); ++j)
    {
        double* row = data.m_rows6.Data() + 6 * j;
        for (size_t k = 0; k < 3; ++k)
        {
            // Here the gain is folded into the numerator, whereas the 7-value row keeps it apart.
            row[k] = gains[j] * numerators[3 * j + k];
            row[3 + k] = denominators[3 * j + k];
        }
    }
}

bool NearlyEqual(double a, double b, double relative, double absolute)
{
    // The difference of two equal infinities would be NaN, so they are compared directly; a NaN
    // equals nothing.
    if (!std::isfinite(a) || !std::isfinite(b))
        return a == b;
    const double d = std::fabs(a - b);
    if (absolute >= d)
        return true;
    // For 100 and 101 a relative tolerance of 0.01 allows 1.005 and accepts. Values of opposite
    // sign have a mean near zero, which leaves the decision mostly to the absolute tolerance.
    return std::fabs((a + b) * relative * 0.5) >= d;
}
