// Helpers of the design tests: the response of designed section rows on the
// unit circle, in long double, and polynomial products.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "HcFtrDesignData.h"

namespace DesignTest
{
using Complex = std::complex<long double>;
const long double kPiL = 3.141592653589793238462643383279502884L;

// Response of the cascade of 6-value rows at f.
inline Complex RowsResponse(const CHcFtrDesignData& data, long double f, long double fs)
{
    const Complex zi = std::polar(1.0L, -2.0L * kPiL * f / fs);
    Complex h = 1.0L;
    for (size_t j = 0; j + 6 <= data.m_rows6.Length(); j += 6)
    {
        const double* r = data.m_rows6.Data() + j;
        const Complex b = (static_cast<long double>(r[2]) * zi + static_cast<long double>(r[1])) * zi +
                          static_cast<long double>(r[0]);
        const Complex a = (static_cast<long double>(r[5]) * zi + static_cast<long double>(r[4])) * zi +
                          static_cast<long double>(r[3]);
        h *= b / a;
    }
    return h;
}

// Frequencies across the band up to Nyquist, and on a logarithmic scale around the two edges
// (the transition regions).
inline std::vector<long double> FrequencyGrid(long double fs, long double lower, long double upper)
{
    std::vector<long double> points;
    const int steps = 400;
    for (int i = 1; i < steps; ++i)
        points.push_back(fs * 0.5L * i / steps);
    for (long double edge : {lower, upper})
    {
        for (int i = -40; i <= 40; ++i)
        {
            const long double f = edge * std::pow(1.05L, i);
            if (f > 0.0L && f < fs * 0.5L)
                points.push_back(f);
        }
    }
    return points;
}

inline std::vector<double> Convolve(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> c(a.size() + b.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j)
            c[i + j] += a[i] * b[j];
    return c;
}

// Product of the rows' numerators (offset 0) or denominators (offset 3).
inline std::vector<double> RowProduct(const CHcFtrDesignData& data, size_t offset)
{
    std::vector<double> product(1, 1.0);
    for (size_t j = 0; j + 6 <= data.m_rows6.Length(); j += 6)
    {
        const double* r = data.m_rows6.Data() + j + offset;
        product = Convolve(product, {r[0], r[1], r[2]});
    }
    return product;
}
}  // namespace DesignTest
