// All roots of a real polynomial of degree up to 100, by a variable-shift iteration of the
// Jenkins-Traub kind: one real root or one quadratic factor is found and deflated at a time
// until at most four roots are left, which are solved in closed form. The search runs on
// fixed-capacity polynomials and allocates nothing; only PolynomialRoots allocates, for the
// arrays it hands back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FtrArray.h"
#include "HcFtrComplex.h"
#include "HcFtrPolynomial.h"

// Status of a stage, of an extraction and of the whole search when it does not converge.
constexpr int32_t FTR_ROOTS_NO_CONVERGENCE = 4096;

// Largest degree the finder takes.
constexpr uint32_t FTR_ROOTS_MAX_DEGREE = 100;

// Roots of the polynomial coefficients[0] z^(n-1) + ... + coefficients[n-1] (highest power
// first). The array is taken over: reversed in place and given back before the return. The
// roots come back as conjugate pairs, then unpaired roots, then zero roots. A search that
// does not converge answers n - 1 zero roots, never a partial list. Raises
// HC_EXC_OUT_OF_MEMORY when the result arrays find no memory.
CFtrArray<FtrComplex>& PolynomialRoots(CFtrArray<FtrComplex>& output, CFtrArray<double> coefficients);

// Counts of the work a search did, for diagnostics.
struct CFtrRootFinderCounters
{
    uint32_t extractions = 0;          // ExtractRoot calls
    uint32_t fixedShiftSuccesses = 0;  // fixed-shift stages of ExtractRoot that converged
    uint32_t realIterations = 0;       // entries into RealIteration
    uint32_t quadraticIterations = 0;  // entries into QuadraticIteration
    uint32_t passes = 0;               // variable-shift passes since the last fixed-shift success
    uint32_t mostPasses = 0;           // the most passes any fixed-shift success was followed by
};

class CFtrPolyRootFinder
{
public:
    // Convergence types.
    static constexpr uint32_t kLinearSeen = 0;
    static constexpr uint32_t kQuadraticSeen = 1;
    static constexpr uint32_t kRealRoot = 2;
    static constexpr uint32_t kQuadraticFactor = 3;
    static constexpr uint32_t kFailed = 4;

    // Runs the whole search. polynomial holds c_0 .. c_100, lowest power first. Coefficients
    // of P at or below zeroTolerance are zero roots; closedFormTolerance goes to the closed-
    // form finish. With sort set the real roots come out ascending.
    CFtrPolyRootFinder(const CFtrPolynomial<100>& polynomial, double closedFormTolerance, double zeroTolerance,
                       bool sort);

    CFtrPolyRootFinder(const CFtrPolyRootFinder&) = delete;
    CFtrPolyRootFinder& operator=(const CFtrPolyRootFinder&) = delete;

    // 0, or 4096 when an extraction did not converge; the lists then hold what was found.
    int32_t Result() const { return m_result; }
    const double* RealRoots() const { return m_realRoots; }
    uint32_t RealCount() const { return m_realCount; }
    const FtrComplex* ComplexRoots() const { return m_complexRoots; }
    uint32_t ComplexCount() const { return m_complexCount; }
    const CFtrRootFinderCounters& Counters() const { return m_counters; }

private:
    friend class CFtrPolyRootFinderProbe;

    struct CSetupOnly
    {
    };
    // The state of a search that has not started yet.
    CFtrPolyRootFinder(const CFtrPolynomial<100>& polynomial, double closedFormTolerance, double zeroTolerance,
                       CSetupOnly);

    void Search(bool sort);

    int32_t ExtractRoot();
    int32_t NoShiftStage();
    int32_t RootModulusBound();
    int32_t FixedShiftStage(uint32_t limit);
    int32_t NextK(const CFtrPolynomial<2>& sigma);
    int32_t RealIteration();
    int32_t QuadraticIteration();

    // Counts one variable-shift pass against the shared limit.
    void CountPass();
    // P by the shift quadratic into QP, a and b; K by it into QK, c and d.
    void DividePByQuadratic(const CFtrPolynomial<2>& sigma);
    void DivideKByQuadratic(const CFtrPolynomial<2>& sigma);
    void PushV(double value);
    void PushT(const FtrComplex& value);
    // Deflations; false when a root list is full (only possible for degenerate input).
    bool AppendRealRoot(double root);
    bool AppendComplexRoot(const FtrComplex& root);

    CFtrPolynomial<100> m_k;
    CFtrPolynomial<100> m_p;
    CFtrPolynomial<100> m_kNoShift;
    CFtrPolynomial<100> m_kFixedShift;
    CFtrPolynomial<100> m_qp;
    CFtrPolynomial<100> m_qk;
    // P = sigma QP + b (z + u) + a and K = sigma QK + d (z + u) + c.
    double m_a = 0.0;
    double m_b = 0.0;
    double m_c = 0.0;
    double m_d = 0.0;
    double m_zeroTolerance;
    double m_closedFormTolerance;
    double m_bound = 0.0;
    uint32_t m_iterationLimit = 100;
    uint32_t m_iterationCount = 0;
    FtrComplex m_shift = {0.0, 0.0};
    uint32_t m_degree = 0;
    float m_angle = 0.0f;
    int32_t m_result = 0;
    // Newest first.
    double m_vEstimates[3] = {};
    uint32_t m_vCount = 0;
    FtrComplex m_tEstimates[3] = {};
    uint32_t m_tCount = 0;
    bool m_handedOver = false;
    bool m_crossCalled = false;
    double m_realRoots[FTR_ROOTS_MAX_DEGREE] = {};
    uint32_t m_realCount = 0;
    FtrComplex m_complexRoots[FTR_ROOTS_MAX_DEGREE] = {};
    uint32_t m_complexCount = 0;
    uint32_t m_convergenceType = kLinearSeen;
    CFtrRootFinderCounters m_counters;
};
