// Test access to the root finder's state: builds a finder whose search has not started, so
// that a test can set P, K, the shift and the flags and run one stage or iteration alone.
#pragma once

#include "HcFtrRootFinder.h"

class CFtrPolyRootFinderProbe
{
public:
    explicit CFtrPolyRootFinderProbe(const CFtrPolynomial<100>& polynomial, double closedFormTolerance = 1e-10,
                                     double zeroTolerance = 1e-16)
        : m_finder(polynomial, closedFormTolerance, zeroTolerance, CFtrPolyRootFinder::CSetupOnly{})
    {
    }

    void Search(bool sort) { m_finder.Search(sort); }
    int32_t ExtractRoot() { return m_finder.ExtractRoot(); }
    int32_t NoShiftStage() { return m_finder.NoShiftStage(); }
    int32_t RootModulusBound() { return m_finder.RootModulusBound(); }
    int32_t FixedShiftStage(uint32_t limit) { return m_finder.FixedShiftStage(limit); }
    int32_t RealIteration() { return m_finder.RealIteration(); }
    int32_t QuadraticIteration() { return m_finder.QuadraticIteration(); }

    const CFtrPolyRootFinder& Finder() const { return m_finder; }
    CFtrPolynomial<100>& P() { return m_finder.m_p; }
    CFtrPolynomial<100>& K() { return m_finder.m_k; }
    FtrComplex& Shift() { return m_finder.m_shift; }
    double& Bound() { return m_finder.m_bound; }
    uint32_t& ConvergenceType() { return m_finder.m_convergenceType; }
    uint32_t& IterationCount() { return m_finder.m_iterationCount; }
    uint32_t Degree() const { return m_finder.m_degree; }
    bool& CrossCalled() { return m_finder.m_crossCalled; }
    bool& HandedOver() { return m_finder.m_handedOver; }
    const CFtrRootFinderCounters& Counters() const { return m_finder.m_counters; }
    uint32_t RealCount() const { return m_finder.m_realCount; }
    uint32_t ComplexCount() const { return m_finder.m_complexCount; }

private:
    CFtrPolyRootFinder m_finder;
};
