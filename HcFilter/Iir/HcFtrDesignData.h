// Result of every coefficient design: section structure, zero-pole-gain form, section lists,
// the two row layouts the cascade and the tables read, and the overall polynomials.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FtrArray.h"
#include "HcFtrComplex.h"

class CHcFtrDesignData
{
public:
    CHcFtrDesignData() = default;
    virtual ~CHcFtrDesignData() = default;
    CHcFtrDesignData(const CHcFtrDesignData&) = delete;
    CHcFtrDesignData& operator=(const CHcFtrDesignData&) = delete;

    // Gives back every buffer and zeroes the counters and the gain; every design starts here.
    void Clear() noexcept;

    uint32_t m_sectionCount = 0;   // prototype sections: order / 2 + order mod 2
    uint32_t m_pairCount = 0;      // order / 2
    uint32_t m_oddFlag = 0;        // order mod 2
    uint32_t m_sectionDegree = 0;  // 2 for low and high pass, 4 for band pass and band stop
    double m_gain = 0.0;           // gain of the zero-pole-gain form

    CFtrArray<double> m_numerator;            // b0, b1, ... in ascending powers of z^-1
    CFtrArray<double> m_denominator;          // a0, a1, ...
    CFtrArray<double> m_rows6;                // per biquad g*b0, g*b1, g*b2, a0, a1, a2
    CFtrArray<double> m_rows7;                // per biquad g, b0, b1, b2, a0, a1, a2
    CFtrArray<double> m_sectionNumerators;    // b0, b1, b2 per biquad, without the gain
    CFtrArray<double> m_sectionDenominators;  // a0, a1, a2 per biquad
    CFtrArray<double> m_sectionGains;         // g per biquad
    CFtrArray<FtrComplex> m_zeros;
    CFtrArray<FtrComplex> m_poles;
    CFtrArray<double> m_zeroRe;
    CFtrArray<double> m_zeroIm;
    CFtrArray<double> m_poleRe;
    CFtrArray<double> m_poleIm;
};

// True when every pole lies strictly inside the unit circle (hypot < 1). A NaN or infinite
// part makes the verdict false. The array is given back before the answer; callers pass a
// copy of the design's poles.
bool IsStable(CFtrArray<FtrComplex> poles);
// The same test on poles in place, for designs that keep their poles.
bool IsStable(const FtrComplex* poles, size_t count);
