// Fixed-capacity real polynomial: the coefficients of z^0 .. z^N, lowest power first, and
// nothing else. The root finder and the closed-form solvers compute on these values without
// allocating. Loop bounds are part of the results: some operations stop at the degree,
// others run over every coefficient of the container.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "HcFtrComplex.h"

// Coefficients at or below this magnitude do not count for the degree.
constexpr double FTR_POLY_DEGREE_TOLERANCE = 1e-12;

template <size_t N>
struct CFtrPolynomial
{
    static constexpr size_t kCapacity = N;

    double& operator[](size_t k) { return m_c[k]; }
    const double& operator[](size_t k) const { return m_c[k]; }

    // Highest k in 1..N with |c_k| above 1e-12, else 0. A NaN counts as non-zero; c_0 is
    // never examined.
    uint32_t Degree() const
    {
        for (size_t k = N; k >= 1; --k)
        {
            if (!(FTR_POLY_DEGREE_TOLERANCE >= std::fabs(m_c[k])))
                return static_cast<uint32_t>(k);
        }
        return 0;
    }

    // Takes c_0 .. c_d of the source (d its degree) and zeroes the rest. The source's degree
    // must fit; a remainder's always does.
    template <size_t M>
    CFtrPolynomial& AssignFrom(const CFtrPolynomial<M>& source)
    {
        size_t d = source.Degree();
        if (d > N)
            d = N;
        for (size_t k = 0; k <= d; ++k)
            m_c[k] = source.m_c[k];
        for (size_t k = d + 1; k <= N; ++k)
            m_c[k] = 0.0;
        return *this;
    }

    // Adds b up to its degree; coefficients of b above it are not added.
    CFtrPolynomial& Add(const CFtrPolynomial& b)
    {
        const uint32_t d = b.Degree();
        for (size_t k = 0; k <= d; ++k)
            m_c[k] += b.m_c[k];
        return *this;
    }

    CFtrPolynomial Subtract(const CFtrPolynomial& b) const
    {
        CFtrPolynomial result = *this;
        const uint32_t d = b.Degree();
        for (size_t k = 0; k <= d; ++k)
            result.m_c[k] -= b.m_c[k];
        return result;
    }

    // Every one of the N + 1 coefficients, whatever the degree.
    CFtrPolynomial& Scale(double scalar)
    {
        for (size_t k = 0; k <= N; ++k)
            m_c[k] *= scalar;
        return *this;
    }

    CFtrPolynomial Scaled(double scalar) const
    {
        CFtrPolynomial result = *this;
        result.Scale(scalar);
        return result;
    }

    // Product over both degrees, in a container large enough for any product.
    template <size_t M>
    CFtrPolynomial<N + M> Multiply(const CFtrPolynomial<M>& factor) const
    {
        CFtrPolynomial<N + M> result{};
        const uint32_t dp = Degree();
        const uint32_t df = factor.Degree();
        for (size_t j = 0; j <= dp; ++j)
        {
            for (size_t k = 0; k <= df; ++k)
                result.m_c[j + k] += m_c[j] * factor.m_c[k];
        }
        return result;
    }

    // Long division; the status is always 0. A divisor of degree 0 scales by 1 / c_0,
    // unchecked. The remainder goes whole into a container of our capacity, else by
    // AssignFrom.
    template <size_t M, size_t R>
    int32_t Divide(const CFtrPolynomial<M>& divisor, CFtrPolynomial& quotient, CFtrPolynomial<R>& remainder) const
    {
        static_assert(M < N, "the divisor is a small factor");
        const uint32_t i = divisor.Degree();
        if (i == 0)
        {
            const double reciprocal = 1.0 / divisor.m_c[0];
            for (size_t k = 0; k <= N; ++k)
                quotient.m_c[k] = m_c[k] * reciprocal;
            remainder = CFtrPolynomial<R>{};
            return 0;
        }
        CFtrPolynomial r = *this;
        quotient = CFtrPolynomial{};
        const double lead = divisor.m_c[i];
        while (r.Degree() >= i)
        {
            const uint32_t j = r.Degree();
            const double top = r.m_c[j];
            // A top coefficient that a step cannot change would be divided out forever
            // (a NaN or infinity, or a step too small for the degree rule): stop there.
            if (!std::isfinite(top))
                break;
            CFtrPolynomial t{};
            t.m_c[j - i] = top / lead;
            quotient.Add(t);
            const CFtrPolynomial<N + M> product = t.Multiply(divisor);
            const uint32_t dp = product.Degree();
            for (size_t k = 0; k <= dp && k <= N; ++k)
                r.m_c[k] -= product.m_c[k];
            if (r.m_c[j] == top)
                break;
        }
        StoreRemainder(r, remainder);
        return 0;
    }

    // (k + 1) c_(k+1) for k = 0 .. N - 1.
    CFtrPolynomial<N - 1> Derivative() const
    {
        static_assert(N >= 1, "derivative of a constant container");
        CFtrPolynomial<N - 1> result{};
        for (size_t k = 0; k + 1 <= N; ++k)
            result.m_c[k] = static_cast<double>(k + 1) * m_c[k + 1];
        return result;
    }

    // Horner over every coefficient from the top.
    double Evaluate(double x) const
    {
        double v = m_c[N];
        for (size_t k = N; k-- > 0;)
            v = v * x + m_c[k];
        return v;
    }

    FtrComplex Evaluate(const FtrComplex& point) const
    {
        const double a = point.re;
        const double b = point.im;
        double s = m_c[N];
        double t = 0.0;
        for (size_t k = N; k-- > 0;)
        {
            const double sNext = s * a - t * b + m_c[k];
            t = t * a + s * b;
            s = sNext;
        }
        return {s, t};
    }

    // The same Horner scheme over k c_k for k = N .. 1.
    double EvaluateDerivative(double x) const
    {
        static_assert(N >= 1, "derivative of a constant container");
        double v = static_cast<double>(N) * m_c[N];
        for (size_t k = N - 1; k >= 1; --k)
            v = v * x + static_cast<double>(k) * m_c[k];
        return v;
    }

    FtrComplex EvaluateDerivative(const FtrComplex& point) const
    {
        static_assert(N >= 1, "derivative of a constant container");
        const double a = point.re;
        const double b = point.im;
        double s = static_cast<double>(N) * m_c[N];
        double t = 0.0;
        for (size_t k = N - 1; k >= 1; --k)
        {
            const double sNext = s * a - t * b + static_cast<double>(k) * m_c[k];
            t = t * a + s * b;
            s = sNext;
        }
        return {s, t};
    }

    // Simultaneous Horner recurrences: each accumulator from the old values of the ones
    // below it, the highest first.
    void EvaluateWithDerivatives(double x, double& value, double& first) const
    {
        double v = m_c[N];
        double d1 = 0.0;
        for (size_t k = N; k-- > 0;)
        {
            d1 = d1 * x + v;
            v = v * x + m_c[k];
        }
        value = v;
        first = d1;
    }

    void EvaluateWithDerivatives(double x, double& value, double& first, double& second) const
    {
        double v = m_c[N];
        double d1 = 0.0;
        double d2 = 0.0;
        for (size_t k = N; k-- > 0;)
        {
            d2 = d2 * x + d1;
            d1 = d1 * x + v;
            v = v * x + m_c[k];
        }
        value = v;
        first = d1;
        second = 2.0 * d2;
    }

    // Multiplies by z^k (k > 0) or divides by z^-k, dropping the low coefficients (k < 0).
    CFtrPolynomial& ShiftPower(int32_t k)
    {
        const int64_t d = Degree();
        const int64_t n = static_cast<int64_t>(N);
        if (k > 0)
        {
            for (int64_t i = d; i >= 0; --i)
            {
                // The caller keeps d + k within the capacity; nothing is written past it.
                if (i + k <= n)
                    m_c[i + k] = m_c[i];
            }
            for (int64_t i = 0; i < k && i <= n; ++i)
                m_c[i] = 0.0;
        }
        else if (k < 0)
        {
            const int64_t m = d + k;
            for (int64_t j = 0; j <= m; ++j)
                m_c[j] = m_c[j - k];
            for (int64_t j = (m + 1 < 0 ? 0 : m + 1); j <= m - k && j <= n; ++j)
                m_c[j] = 0.0;
        }
        return *this;
    }

    // Scales c_0 .. c_d by the reciprocal of c_d; coefficients above d keep their values.
    CFtrPolynomial& MakeMonic()
    {
        const uint32_t d = Degree();
        const double x = m_c[d];
        if (x == 0.0)
            return *this;
        const double r = 1.0 / x;
        for (size_t k = 0; k <= d; ++k)
            m_c[k] *= r;
        return *this;
    }

    double m_c[N + 1] = {};

private:
    static void StoreRemainder(const CFtrPolynomial& r, CFtrPolynomial& remainder) { remainder = r; }
    template <size_t R>
    static void StoreRemainder(const CFtrPolynomial& r, CFtrPolynomial<R>& remainder)
    {
        remainder.AssignFrom(r);
    }
};
