// A rational transfer function run the plain way, in long double: the reference the
// coefficient and section filters are held to.
#pragma once

#include <cstddef>
#include <vector>

namespace FtrClassTest
{
// y[n] = (sum b_k x[n-k] - sum_{k>0} a_k y[n-k]) / a0, from rest, for one channel; the
// samples before the start are the past inputs and outputs given newest first.
inline std::vector<long double> DirectForm(const std::vector<double>& b, const std::vector<double>& a,
                                           const std::vector<double>& x,
                                           const std::vector<double>& pastInputs = {},
                                           const std::vector<double>& pastOutputs = {})
{
    std::vector<long double> y(x.size());
    auto in = [&](long i) -> long double {
        if (i >= 0)
            return x[static_cast<size_t>(i)];
        const size_t back = static_cast<size_t>(-i - 1);
        return back < pastInputs.size() ? pastInputs[back] : 0.0L;
    };
    auto out = [&](long i) -> long double {
        if (i >= 0)
            return y[static_cast<size_t>(i)];
        const size_t back = static_cast<size_t>(-i - 1);
        return back < pastOutputs.size() ? pastOutputs[back] : 0.0L;
    };
    for (long n = 0; n < static_cast<long>(x.size()); ++n)
    {
        long double sum = 0.0L;
        for (size_t k = 0; k < b.size(); ++k)
            sum += static_cast<long double>(b[k]) * in(n - static_cast<long>(k));
        for (size_t k = 1; k < a.size(); ++k)
            sum -= static_cast<long double>(a[k]) * out(n - static_cast<long>(k));
        y[static_cast<size_t>(n)] = sum / a[0];
    }
    return y;
}

}  // namespace FtrClassTest
