#!/usr/bin/env python3
"""Writes the reference values of the lead-lag, notch, oscillating second-order and Gaussian
filters, computed with mpmath at 50 digits from the filters' definitions:

- lead-lag (1 + s T1) / (1 + s T2), each corner prewarped at its own frequency f = 1/(2 pi T):
  with t = tan(pi f / fs) the zero is (1 - t1)/(1 + t1), the pole (1 - t2)/(1 + t2), and the
  gain is 1 at DC;
- notch (s^2 + w0^2) / ((s + w0/Q)^2 + w0^2), prewarped at f0: s = (w0 / k) (1 - z^-1)/(1 + z^-1)
  with k = tan(pi f0 / fs);
- oscillating element K / (1 + 2 D T s + T^2 s^2), prewarped at fn = 1/(2 pi T);
- Gaussian taps exp(-x^2 / (2 sigma^2)) normalised to a sum of 1, sigma = fs sqrt(ln 2)/(2 pi fc).

Coefficients are expanded from these transfer functions symbolically (not by the filters'
formulas), roots come from mpmath.polyroots, gains from |H(exp(j 2 pi f / fs))|, and step
overshoots from running the exact difference equation. The continuous overshoot
exp(-pi D / sqrt(1 - D^2)) is listed beside the sampled one.

Run: python3 make_shape_references.py  (writes the four .inc files next to this script)
"""
import os

import mpmath as mp

mp.mp.dps = 50
HERE = os.path.dirname(os.path.abspath(__file__))


def num(x):
    """A long double literal of 25 significant digits."""
    return mp.nstr(mp.mpf(x), 25, min_fixed=-4, max_fixed=4, strip_zeros=False) + "L"


def dec(text):
    """A parameter as the filter receives it: the double nearest the decimal text."""
    return mp.mpf(float(text))


def response(numerator, denominator, f, fs):
    z1 = mp.exp(-2j * mp.pi * f / fs)
    top = sum(b * z1 ** i for i, b in enumerate(numerator))
    bottom = sum(a * z1 ** i for i, a in enumerate(denominator))
    return abs(top / bottom)


def normalised(numerator, denominator):
    lead = denominator[0]
    return [b / lead for b in numerator], [a / lead for a in denominator]


def sorted_roots(coefficients):
    """Roots of c0 + c1 z^-1 + c2 z^-2, i.e. of c0 z^2 + c1 z + c2; the lower imaginary part first."""
    roots = mp.polyroots(coefficients, maxsteps=500, extraprec=200)
    return sorted((mp.mpc(r) for r in roots), key=lambda r: (mp.im(r), -mp.re(r)))


def lead_lag(t1_text, t2_text, fs_text):
    T1, T2, fs = dec(t1_text), dec(t2_text), dec(fs_text)
    t1 = mp.tan(mp.pi * (1 / (2 * mp.pi * T1)) / fs)
    t2 = mp.tan(mp.pi * (1 / (2 * mp.pi * T2)) / fs)
    # s -> (1/t)(1 - z^-1)/(1 + z^-1) per corner, times (1 + z^-1) above and below.
    numerator = [1 + 1 / t1, 1 - 1 / t1]
    denominator = [1 + 1 / t2, 1 - 1 / t2]
    b, a = normalised(numerator, denominator)
    zero = sorted_roots(b)[0]
    pole = sorted_roots(a)[0]
    return [T1, T2, fs, b[0], b[1], a[1], mp.re(zero), mp.re(pole), response(b, a, 0, fs),
            response(b, a, fs / 2, fs), t2 / t1]


def notch(f0_text, q_text, fs_text, far_text):
    f0, Q, fs, far = dec(f0_text), dec(q_text), dec(fs_text), dec(far_text)
    k = mp.tan(mp.pi * f0 / fs)
    # With s = (w0/k) u, u = (1 - z^-1)/(1 + z^-1): (u^2 + k^2) / ((u + k/Q)^2 + k^2), times (1 + z^-1)^2.
    # u^2 (1+z)^2 = (1 - z)^2, u (1+z)^2 = (1 - z)(1 + z), with z for z^-1.
    def poly(c_u2, c_u1, c_u0):
        return [c_u2 + c_u1 + c_u0, -2 * c_u2 + 2 * c_u0, c_u2 - c_u1 + c_u0]
    numerator = poly(1, 0, k * k)
    denominator = poly(1, 2 * k / Q, (k / Q) ** 2 + k * k)
    b, a = normalised(numerator, denominator)
    poles = sorted_roots(a)
    zeros = sorted_roots(b)
    return [f0, Q, fs, b[0], b[1], a[1], a[2], mp.re(poles[0]), mp.im(poles[0]), abs(poles[0]),
            mp.re(zeros[0]), mp.im(zeros[0]), response(b, a, 0, fs), response(b, a, f0, fs),
            response(b, a, fs / 2, fs), far, response(b, a, far, fs)]


def oscillation_design(K, T, D, fs):
    k = mp.tan(mp.pi * (1 / (2 * mp.pi * T)) / fs)
    # K / (1 + 2 D (u/k) + (u/k)^2) with u = (1 - z^-1)/(1 + z^-1), times (1 + z^-1)^2.
    c2, c1, c0 = 1 / (k * k), 2 * D / k, mp.mpf(1)
    denominator = [c2 + c1 + c0, -2 * c2 + 2 * c0, c2 - c1 + c0]
    numerator = [K, 2 * K, K]
    return normalised(numerator, denominator)


def oscillation(k_text, t_text, d_text, fs_text):
    K, T, D, fs = dec(k_text), dec(t_text), dec(d_text), dec(fs_text)
    b, a = oscillation_design(K, T, D, fs)
    poles = sorted_roots(a)
    return [K, T, D, fs, b[0], b[1], a[1], a[2], mp.re(poles[0]), mp.im(poles[0]), mp.re(poles[1]),
            mp.im(poles[1]), response(b, a, 0, fs), response(b, a, fs / 2, fs)]


def overshoot(d_text, fn_text, fs_text, samples):
    """Largest relative excess of the unit step response over K = 1, sampled and continuous."""
    D, fn, fs = dec(d_text), dec(fn_text), dec(fs_text)
    T = dec(repr(float(1 / (2 * mp.pi * fn))))
    b, a = oscillation_design(mp.mpf(1), T, D, fs)
    x1 = x2 = y1 = y2 = mp.mpf(0)
    peak = mp.mpf(0)
    for _ in range(samples):
        y = b[0] + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2
        x2, x1, y2, y1 = x1, mp.mpf(1), y1, y
        peak = max(peak, y)
    continuous = mp.exp(-mp.pi * D / mp.sqrt(1 - D * D)) if D < 1 else mp.mpf(0)
    return [D, fn, fs, T, peak - 1, continuous]


def gaussian(fc_text, fs_text, n):
    fc, fs = dec(fc_text), dec(fs_text)
    sigma = fs * mp.sqrt(mp.log(2)) / (2 * mp.pi * fc)
    computed = int(mp.floor(8 * sigma + 1))
    if n == 0:
        n = computed
    m = mp.mpf(n - 1) / 2
    taps = [mp.exp(-((i - m) ** 2) / (2 * sigma * sigma)) for i in range(n)]
    total = sum(taps)
    return fc, fs, n, computed, sigma, [t / total for t in taps], response([t / total for t in taps], [1], fc, fs)


def write(name, lines):
    with open(os.path.join(HERE, name), "w") as out:
        out.write("// Generated by make_shape_references.py; do not edit.\n")
        for line in lines:
            out.write(line + "\n")


def row(values):
    return "{" + ", ".join(num(v) for v in values) + "},"


def main():
    write("LeadLagReferences.inc", [
        "// { T1, T2, fs, b0, b1, a1, zero, pole, |H| at DC, |H| at fs/2, t2/t1 }",
        row(lead_lag("0.001591", "0.003183", "1000.0")),
        row(lead_lag("0.002", "0.003183", "1000.0")),
        row(lead_lag("0.001591", "0.003183", "150.0")),
        row(lead_lag("0.01", "0.0005", "1000.0")),
        row(lead_lag("0.000265258238486492", "0.003183", "1000.0")),
    ])
    write("NotchReferences.inc", [
        "// { f0, Q, fs, b0, b1, a1, a2, p1 re, p1 im, |p|, z1 re, z1 im,",
        "//   |H| at DC, |H| at f0, |H| at fs/2, far frequency, |H| there }",
        row(notch("100.0", "30.0", "1000.0", "10.0")),
        row(notch("50.0", "5.0", "1000.0", "250.0")),
        row(notch("499.9", "30.0", "1000.0", "100.0")),
        row(notch("20.0", "30.0", "100.0", "5.0")),
        row(notch("300.0", "0.7", "1000.0", "20.0")),
    ])
    write("OscillationReferences.inc", [
        "// { K, T, D, fs, b0, b1, a1, a2, p1 re, p1 im, p2 re, p2 im, |H| at DC, |H| at fs/2 }",
        row(oscillation("1.0", "0.001591", "0.5", "1000.0")),
        row(oscillation("1.0", "0.001591", "2.0", "1000.0")),
        row(oscillation("2.5", "0.01", "0.3", "2000.0")),
        row(oscillation("0.5", "0.0002", "1.0", "1000.0")),
        row(oscillation("1.0", "0.000265258238486492", "0.5", "1000.0")),
    ])
    overshoots = [overshoot(d, "10.0", "10000.0", 3000) for d in
                  ("0.1", "0.3", "0.5", "0.7071067811865476", "0.9", "1.0", "1.5")]
    write("OvershootReferences.inc", [
        "// Unit step of K 1, fn 10 Hz, fs 10 kHz over 3000 samples:",
        "// { D, fn, fs, T, sampled overshoot, continuous overshoot }",
    ] + [row(o) for o in overshoots])
    lines = ["// Taps of each case, then { fc, fs, N, computed N, sigma, taps, |H| at fc }"]
    cases = [("100.0", "1000.0", 0), ("50.0", "1000.0", 0), ("250.0", "1000.0", 0), ("400.0", "1000.0", 0),
             ("100.0", "1000.0", 15), ("100.0", "1000.0", 1), ("100.0", "1000.0", 2), ("10.0", "1000.0", 0)]
    table = []
    for index, (fc, fs, n) in enumerate(cases):
        fc, fs, n, computed, sigma, taps, gain = gaussian(fc, fs, n)
        lines.append("const long double kGaussianTaps%d[] = {" % index)
        lines += ["    %s," % num(t) for t in taps]
        lines.append("};")
        table.append("{%s, %s, %d, %d, %s, kGaussianTaps%d, %s}," % (num(fc), num(fs), n, computed, num(sigma),
                                                                 index, num(gain)))
    lines.append("const CGaussianReference kGaussianReferences[] = {")
    lines += ["    " + t for t in table]
    lines.append("};")
    write("GaussianReferences.inc", lines)


if __name__ == "__main__":
    main()
