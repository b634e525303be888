// What the filters whose coefficients come from a design step share: the algorithm that owns an
// IIR core and the design data of its latest design, the rows and root lists a design of order
// one or two writes, the complex quadratic formula, and the tests of rates, gains and corners.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>

#include "HcFtrClass.h"
#include "HcFtrDesignData.h"
#include "HcFtrEngineOwner.h"
#include "HcFtrIIRCore.h"
#include "HcFtrLag.h"

namespace HcFilterHcCom
{

constexpr double kFtrPi = 3.141592653589793;
constexpr double kFtrTwoPi = 6.283185307179586;

// True for +infinity and -infinity only; a NaN is not infinite.
inline bool IsInfinite(double value) { return std::isinf(value); }

// A corner frequency from its time constant, and back: 1 / (x * 2 pi), one product, one division.
inline double HcFtrCornerFrequency(double x) { return 1.0 / (x * kFtrTwoPi); }

// The roots of c0 + c1 z^-1 + c2 z^-2 by the quadratic formula in complex arithmetic: the
// discriminant c1^2 - (4 c0) c2 keeps the zero sign of its imaginary part that the products
// give (-0.0 for a negative c1), so that with a negative discriminant and a negative c1 the
// first root, (sqrt(D) - c1) / (2 c0), lies below the real axis.
void HcFtrQuadraticRoots(double c0, double c1, double c2, FtrComplex& first, FtrComplex& second);

// The start of a design of the given order (1 or 2): the design data cleared, one 7-value and
// one 6-value row of zeros, and the four root part arrays holding order zeros each.
void HcFtrBeginDesign(CHcFtrDesignData& data, size_t order);
// The rest of it: zeros and poles appended in order, the polynomials b and a (order + 1 values,
// a0 = 1), the root parts copied index by index, and the single section row in both layouts.
void HcFtrFinishDesign(CHcFtrDesignData& data, size_t order, const FtrComplex* zeros, const FtrComplex* poles,
                       const double* b, const double* a);

// The rest of a second-order design from its polynomials: zeros and poles by the quadratic
// formula, then as above; true when both poles lie inside the unit circle.
bool HcFtrFinishSecondOrderDesign(CHcFtrDesignData& data, const double* b, const double* a);

// The algorithm of a designed filter: the head and record copy, the IIR core, then the design
// data of the latest design (also of a refused one). The design data goes first.
template <class Record>
class CHcFtrDesignAlgo : public CHcFtrEngineOwnerAlgo<Record, CHcFtrIIRCore>
{
public:
    CHcFtrDesignAlgo() { m_design.Clear(); }

    const CHcFtrIIRCore& Core() const { return this->m_engine; }
    const CHcFtrDesignData& DesignData() const { return m_design; }

protected:
    // The core on the design's polynomials and the record's block shape and initial values,
    // rebuilt from them.
    HRESULT ConfigureCore()
    {
        HcFtrIIRCoeffConfig core =
            HcFtrCoreRecordOf(m_design.m_numerator.Data(), HcFtrByteCount(m_design.m_numerator.Length()),
                              m_design.m_denominator.Data(), HcFtrByteCount(m_design.m_denominator.Length()));
        return this->ConfigureEngine(core);
    }

    CHcFtrDesignData m_design;
};

// A class that keeps corner frequencies as parameters of their own beside the time constants
// of its record: a write to either member of a pair is compared with that member, tested with
// the time constant it makes, and stores both.
template <class Final, class Desc>
class CHcFtrCornerPairClass : public CHcFtrClass<Final, Desc>
{
protected:
    using Record = typename Desc::Record;

    // data is the new time constant, or with isFrequency the new corner frequency.
    HRESULT WriteCornerPair(double Record::*timeConstant, double& frequency, const void* data, bool isFrequency)
    {
        double value;
        std::memcpy(&value, data, sizeof value);
        const double compared = isFrequency ? frequency : this->m_storedRecord.*timeConstant;
        if (value == compared)
            return S_OK;
        const double time = isFrequency ? HcFtrCornerFrequency(value) : value;
        Record candidate = this->m_storedRecord;
        candidate.*timeConstant = time;
        HRESULT result = Desc::CheckParameters(candidate);
        if (HcFailed(result))
            return result;
        this->m_storedRecord.*timeConstant = time;
        frequency = isFrequency ? value : HcFtrCornerFrequency(value);
        return this->m_algorithm.Configure(&this->m_storedRecord);
    }
};

}  // namespace HcFilterHcCom
