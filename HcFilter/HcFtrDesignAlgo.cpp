/*
 * Turns the polynomials of a first- or second-order filter into the root lists and section rows
 * kept with the design. HcFtrBeginDesign must run first with the same order, because
 * HcFtrFinishDesign appends to the lists it cleared and writes by index into the arrays it sized.
 */
#include "HcFtrDesignAlgo.h"

namespace HcFilterHcCom
{

void HcFtrQuadraticRoots(double c0, double c1, double c2, FtrComplex& first, FtrComplex& second)
{
    const FtrComplex linear{c1, 0.0};
    const FtrComplex discriminant = linear * linear - (FtrComplex{4.0, 0.0} * FtrComplex{c0, 0.0}) * FtrComplex{c2, 0.0};
    const FtrComplex root = ComplexSqrt(discriminant);
    const FtrComplex divisor = FtrComplex{2.0, 0.0} * FtrComplex{c0, 0.0};
    // For 1, -3, 2 the discriminant is 9 - 8 = 1, giving first (1 + 3) / 2 = 2 and second (-1 + 3)
    // / 2 = 1.
    first = root - linear;
    ComplexDivide(first, divisor);
    second = -root - linear;
    ComplexDivide(second, divisor);
}

void HcFtrBeginDesign(CHcFtrDesignData& data, size_t order)
{
    data.Clear();
    data.m_rows7.Resize(7, 0.0);
    data.m_rows6.Resize(6, 0.0);
    data.m_zeroRe.Resize(order, 0.0);
    data.m_zeroIm.Resize(order, 0.0);
    data.m_poleRe.Resize(order, 0.0);
    data.m_poleIm.Resize(order, 0.0);
}

void HcFtrFinishDesign(CHcFtrDesignData& data, size_t order, const FtrComplex* zeros, const FtrComplex* poles,
                       const double* b, const double* a)
{
    for (size_t i = 0; i < order; ++i)
        data.m_zeros.Append(zeros[i]);
    for (size_t i = 0; i < order; ++i)
        data.m_poles.Append(poles[i]);
    for (size_t i = 0; i <= order; ++i)
        data.m_numerator.Append(b[i]);
    for (size_t i = 0; i <= order; ++i)
        data.m_denominator.Append(a[i]);
    for (size_t i = 0; i < order; ++i)
    {
        data.m_zeroRe[i] = data.m_zeros[i].re;
        data.m_zeroIm[i] = data.m_zeros[i].im;
        data.m_poleRe[i] = data.m_poles[i].re;
        data.m_poleIm[i] = data.m_poles[i].im;
    }
    // A first-order design leaves the second-order terms of its row at 0.0.
    const double row7[7] = {1.0, b[0], b[1], order == 2 ? b[2] : 0.0, 1.0, a[1], order == 2 ? a[2] : 0.0};
    for (size_t i = 0; i < 7; ++i)
        data.m_rows7[i] = row7[i];
    // Drops the leading 1.0 of the 7-value row; order 1 leaves b0, b1, 0, 1, a1, 0.
    for (size_t i = 0; i < 6; ++i)
        data.m_rows6[i] = row7[i + 1];
}

// The caller has already begun the design with order 2. The data is stored before the stability
// test, so a false result still leaves it filled; zeros do not affect the result.
bool HcFtrFinishSecondOrderDesign(CHcFtrDesignData& data, const double* b, const double* a)
{
    FtrComplex zeros[2];
    FtrComplex poles[2];
    HcFtrQuadraticRoots(b[0], b[1], b[2], zeros[0], zeros[1]);
    HcFtrQuadraticRoots(a[0], a[1], a[2], poles[0], poles[1]);
    HcFtrFinishDesign(data, 2, zeros, poles, b, a);
    return IsStable(data.m_poles.Data(), data.m_poles.Length());
}

}  // namespace HcFilterHcCom
