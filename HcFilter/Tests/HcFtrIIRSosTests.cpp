/*
 * Checks the second-order-section filter object and then both IIR filter classes on each runnable
 * computation path. The tests set a matrix through the parameters, or hand over a configuration
 * record directly, run blocks through the filter and compare the output with a plain recursion or
 * with values worked out by hand. They watch two states: the stored record with the object's own
 * matrix, and the configuration the cascade runs on. A count write changes only the former, a
 * matrix write also reconfigures, so the order is count, matrix, then filtering. The last fixture
 * bypasses the parameters and configures through the filter interface.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "DesignTestSupport.h"
#include "HcFpTestRegisters.h"
#include "HcFtrIIRCoeff.h"
#include "HcFtrIIRSos.h"
#include "HcFtrIirPaths.h"
#include "HcFtrObjectTestSupport.h"
#include "IirReference.h"
#include "IirTestSupport.h"

using namespace FtrObjectTest;

namespace
{

// Three stable sections in the row form other tools export: the gain in the numerator and a0
// not always 1.
const std::vector<double> kRows = {
    0.5, 1.0, 0.5, 2.0, -1.2, 0.5,     // poles of radius 0.5
    0.3, -0.6, 0.3, 1.0, -0.9, 0.81,   // radius 0.9
    0.2, 0.0, -0.2, 0.5, 0.1, 0.2,     // radius 0.63
};

// Offset 0 gives b0 b1 b2 and offset 3 gives a0 a1 a2. Section 1 with offset 3 starts at element
// 9, which in kRows yields 1.0, -0.9, 0.81.
std::vector<double> RowPart(const std::vector<double>& rows, size_t section, size_t offset)
{
    return std::vector<double>(rows.begin() + 6 * section + offset, rows.begin() + 6 * section + offset + 3);
}

// The product polynomials of the rows' numerators (offset 0) or denominators (offset 3).
std::vector<double> Product(const std::vector<double>& rows, size_t offset)
{
    // The polynomial 1 is the neutral start. Each convolution with three coefficients adds two, so
    // three rows give 1, 3, 5 and finally 7 coefficients.
    std::vector<double> p = {1.0};
    for (size_t i = 0; i < rows.size() / 6; ++i)
        p = DesignTest::Convolve(p, RowPart(rows, i, offset));
    return p;
}

// The extra 1.0 at every seventh sample puts steps on the slow sine, so the sections are excited
// well beyond one frequency.
std::vector<double> Signal(size_t length)
{
    std::vector<double> x(length);
    for (size_t n = 0; n < length; ++n)
        x[n] = std::sin(0.13 * static_cast<double>(n)) + (n % 7 == 0 ? 1.0 : 0.0);
    return x;
}

// Section after section, each as the core's plain recursion.
std::vector<double> CascadeReference(const std::vector<double>& rows, const std::vector<double>& x)
{
    std::vector<double> y = x;
    // The output of one section is the input of the next, so the order of the rows matters for the
    // rounding and has to match the cascade's for a comparison to the bit.
    for (size_t i = 0; i < rows.size() / 6; ++i)
        y = HcIirTest::ReferenceFilter(RowPart(rows, i, 0), RowPart(rows, i, 3), y);
    return y;
}

class IIRSosTest : public FilterObjectTest<CHcFtrIIRSos>
{
protected:
    // Gives the configuration in force, whereas Stored() gives the record for the next one. The
    // two can differ, and several tests compare them.
    const CHcFtrIIRSosAlgo& Cascade() { return object->AlgorithmObject(); }
    // The count goes first because a matrix write must have exactly the stored number of elements.
    // A failed assertion here leaves only this helper, not the test that called it.
    void SetRows(const std::vector<double>& rows)
    {
        ASSERT_EQ(Set<uint32_t>(PID_SosElementCount, static_cast<uint32_t>(rows.size())), S_OK);
        ASSERT_EQ(SetValues(PID_SosMatrix, rows), S_OK);
    }
};

TEST_F(IIRSosTest, TheDefaultsPassTheInputThrough)
{
    EXPECT_EQ(Get<uint32_t>(PID_SosElementCount), 6u);
    // A row of ones has the same numerator and denominator, so they cancel to a gain of 1. The
    // recursion still runs, as y = x + x1 + x2 - y1 - y2, and its rounding is why the output below
    // is compared with a tolerance.
    EXPECT_EQ(GetValues(PID_SosMatrix, 6), std::vector<double>(6, 1.0));
    EXPECT_EQ(Get<uint8_t>(PID_Reinit), 0);
    EXPECT_EQ(Stored().pSos, object->Matrix().Data());
    EXPECT_EQ(Stored().nSosBytes, 48u);
    EXPECT_EQ(Stored().bReinit, 0);
    EXPECT_EQ(Stored().nSamples, 1u);
    EXPECT_EQ(Stored().nChannels, 1u);
    EXPECT_EQ(Stored().pInitialValues, nullptr);

    ASSERT_EQ(Set<uint32_t>(PID_Oversamples, 32), S_OK);
    ASSERT_EQ(ConfigureStored(), S_OK);
    EXPECT_TRUE(filter->IsReady());
    const std::vector<double> in = Signal(32);
    const std::vector<double> out = Filter(in);
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_NEAR(out[i], in[i], 1e-14) << i;
}

// A matrix in the b0 b1 b2 a0 a1 a2 row form filters as the coefficient filter does with the
// product polynomials, within rounding, and as the sections run one after the other, to the bit.
TEST_F(IIRSosTest, FiltersAsTheCoefficientFilterWithTheProductPolynomials)
{
    const uint32_t nSamples = 40, nChannels = 2;
    ASSERT_EQ(Set<uint32_t>(PID_Channels, nChannels), S_OK);
    ASSERT_EQ(Set<uint32_t>(PID_Oversamples, nSamples), S_OK);
    // Reinit allows the step from the default single section to the three of kRows; with 0 a
    // configured cascade refuses a new section count.
    ASSERT_EQ(Set<uint8_t>(PID_Reinit, 1), S_OK);
    SetRows(kRows);
    ASSERT_EQ(ConfigureStored(), S_OK);
    EXPECT_EQ(Cascade().SectionCount(), 3u);

    void* made = nullptr;
    ASSERT_EQ(CHcFtrIIRCoeff::CreateInstance(IID_IHcFtrIIRCoeff, &made), S_OK);
    // A void pointer may only be cast back to the interface that was asked for. The way to
    // IHcObject therefore leads through the class, which lets the compiler adjust the address
    // between the bases.
    IHcFtrIIRCoeff* coeff = static_cast<IHcFtrIIRCoeff*>(made);
    IHcObject* coeffObject = static_cast<CHcFtrIIRCoeff*>(coeff);
    const std::vector<double> b = Product(kRows, 0), a = Product(kRows, 3);
    auto set = [&](uint32_t pid, const void* data, uint32_t size) { return coeffObject->HcSetObjPara(pid, size, data, 0); };
    // Both products have seven coefficients, order 6. As with the matrix, the counts must be
    // written before the arrays.
    const uint32_t nb = static_cast<uint32_t>(b.size()), na = static_cast<uint32_t>(a.size());
    ASSERT_EQ(set(PID_NumeratorCount, &nb, 4), S_OK);
    ASSERT_EQ(set(PID_DenominatorCount, &na, 4), S_OK);
    ASSERT_EQ(set(PID_Numerator, b.data(), Bytes(b)), S_OK);
    ASSERT_EQ(set(PID_Denominator, a.data(), Bytes(a)), S_OK);
    // The copy keeps the pointers to the coefficient object's own arrays; only the block shape is
    // replaced, to match the cascade's.
    HcFtrIIRCoeffConfig record = static_cast<CHcFtrIIRCoeff*>(coeff)->StoredRecord();
    record.nSamples = nSamples;
    record.nChannels = nChannels;
    ASSERT_EQ(coeff->Configure(&record, nullptr), S_OK);

    const size_t length = 10 * nSamples;
    const std::vector<double> x0 = Signal(length);
    // The largest pole radius in kRows is 0.9, and 0.9 to the power of 400 is about 5e-19, so the
    // response decays far below the tolerance within the run.
    std::vector<double> x1(length);
    for (size_t n = 0; n < length; ++n)
        x1[n] = n == 0 ? 1.0 : 0.0;   // the impulse response, down to where it has died away
    const std::vector<double> y0 = CascadeReference(kRows, x0), y1 = CascadeReference(kRows, x1);
    for (size_t start = 0; start < length; start += nSamples)
    {
        // A block holds one channel after the other: samples 0 to 39 are the test signal, 40 to 79
        // the impulse. The references run over all 400 samples at once, so equality also shows
        // that the history carries over from block to block.
        std::vector<double> in(x0.begin() + start, x0.begin() + start + nSamples);
        in.insert(in.end(), x1.begin() + start, x1.begin() + start + nSamples);
        std::vector<double> fromCoeff(in.size());
        const std::vector<double> fromSos = Filter(in);
        ASSERT_EQ(coeff->Call(in.data(), Bytes(in), fromCoeff.data(), Bytes(fromCoeff)), S_OK);
        for (uint32_t j = 0; j < nSamples; ++j)
        {
            // The product form rounds differently from the cascade, hence the tolerance; the
            // reference cascade does the same sums in the same order and must agree exactly.
            ASSERT_NEAR(fromSos[j], fromCoeff[j], 1e-13) << start + j;
            ASSERT_NEAR(fromSos[nSamples + j], fromCoeff[nSamples + j], 1e-13) << start + j;
            ASSERT_EQ(fromSos[j], y0[start + j]) << start + j;
            ASSERT_EQ(fromSos[nSamples + j], y1[start + j]) << start + j;
        }
    }
    // A count of 0 shows that this was the last reference; the pointers made from it must not be
    // used afterwards.
    EXPECT_EQ(coeff->Release(), 0u);
}

TEST_F(IIRSosTest, ElementCountAndMatrixWrites)
{
    EXPECT_EQ(Set<uint32_t>(PID_SosElementCount, 12), S_OK);
    EXPECT_EQ(GetValues(PID_SosMatrix, 12), std::vector<double>(12, 1.0));
    EXPECT_EQ(Stored().nSosBytes, 96u);
    // A count must be a non-zero multiple of six. Nine is refused too, although it is a multiple
    // of three: half a row is no section.
    for (uint32_t count : {0u, 7u, 9u, 13u})
        EXPECT_EQ(Set<uint32_t>(PID_SosElementCount, count), FTR_E_SOS_SIZE) << count;
    // Writing the count already stored succeeds, and the refused counts have left 12 in place.
    EXPECT_EQ(Set<uint32_t>(PID_SosElementCount, 12), S_OK);
    EXPECT_EQ(Get<uint32_t>(PID_SosElementCount), 12u);
    ASSERT_EQ(SetValues(PID_SosMatrix, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), S_OK);
    // Growth appends a row of ones, whose a0 is not zero; shrinking to 6 then keeps the first row.
    ASSERT_EQ(Set<uint32_t>(PID_SosElementCount, 18), S_OK);
    EXPECT_EQ(GetValues(PID_SosMatrix, 18),
              (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 1, 1, 1, 1, 1}));
    ASSERT_EQ(Set<uint32_t>(PID_SosElementCount, 6), S_OK);
    EXPECT_EQ(GetValues(PID_SosMatrix, 6), (std::vector<double>{1, 2, 3, 4, 5, 6}));

    const double five[5] = {};
    // Five doubles are 40 bytes where the six elements need 48; the size must match exactly.
    EXPECT_EQ(Obj()->HcSetObjPara(PID_SosMatrix, 40, five, 0), HC_E_NRP_SIZE);
    EXPECT_EQ(SetValues(PID_SosMatrix, {1, 1, 1, 0.0, 1, 1}), FTR_E_A0_ZERO);
    // Negative zero compares equal to zero, so it is refused as well. A refused write leaves the
    // old matrix whole, as the read below shows.
    EXPECT_EQ(SetValues(PID_SosMatrix, {1, 1, 1, -0.0, 1, 1}), FTR_E_A0_ZERO);
    EXPECT_EQ(GetValues(PID_SosMatrix, 6), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    // A parameter list hands the values over at 4-byte alignment only.
    alignas(8) uint8_t unaligned[4 + 48] = {};
    // The buffer is aligned to 8 bytes, so an offset of 4 is certain to miss the alignment of a
    // double. The a0 of 0.0 proves that the values are read correctly from there.
    const double row[6] = {1, 1, 1, 0.0, 1, 1};
    std::memcpy(unaligned + 4, row, sizeof row);
    EXPECT_EQ(Obj()->HcSetObjPara(PID_SosMatrix, 48, unaligned + 4, 0), FTR_E_A0_ZERO);
    // Every row's a0, and only those.
    ASSERT_EQ(Set<uint32_t>(PID_SosElementCount, 12), S_OK);
    // Element 9 is the second row's a0, 6 * 1 + 3, so a test of the first row alone would miss it.
    EXPECT_EQ(SetValues(PID_SosMatrix, {1, 1, 1, 1, 1, 1, 1, 1, 1, 0.0, 1, 1}), FTR_E_A0_ZERO);
    // Zeros in the other places pass, and so does NaN, which compares unequal to zero. Only the
    // write's own test is pinned down here, not what the configuration returns.
    EXPECT_NE(SetValues(PID_SosMatrix, {0, 0, 0, 1, 0, 0, 0, 0, 0, kNaN, 0, 0}), FTR_E_A0_ZERO);
    EXPECT_TRUE(std::isnan(GetValues(PID_SosMatrix, 12)[9]));

    // Reads copy the whole matrix or nothing.
    ASSERT_EQ(Set<uint32_t>(PID_SosElementCount, 6), S_OK);
    double buffer[13] = {};
    // The size carries the buffer's capacity in and the matrix's bytes out. The capacity of 100
    // fits in the 104 bytes of the buffer, and 48 comes back.
    uint32_t size = 100;
    void* data = buffer;
    EXPECT_EQ(Obj()->HcGetObjPara(PID_SosMatrix, &size, data, 0), S_OK);
    EXPECT_EQ(size, 48u);
    // A marker value: the refused read must report the 48 bytes it needs without touching the
    // buffer.
    buffer[0] = 7.0;
    size = 40;
    EXPECT_EQ(Obj()->HcGetObjPara(PID_SosMatrix, &size, data, 0), HC_E_NRP_SIZE);
    EXPECT_EQ(size, 48u);
    EXPECT_EQ(buffer[0], 7.0);
}

// Without bReinit (the default) the sections stay: a new count is refused, a new matrix of the
// same count keeps the running state.
TEST_F(IIRSosTest, WithoutReinitTheSectionsStay)
{
    // This row is y = 0.5 (x + x1) + 0.5 y1, so from rest an input of 2 gives 1.
    ASSERT_EQ(SetValues(PID_SosMatrix, {0.5, 0.5, 0.0, 1.0, -0.5, 0.0}), S_OK);
    ASSERT_EQ(ConfigureStored(), S_OK);
    EXPECT_EQ(Filter({2.0}), std::vector<double>{1.0});
    ASSERT_EQ(SetValues(PID_SosMatrix, {1.0, 1.0, 0.0, 1.0, -0.5, 0.0}), S_OK);
    // With the history kept, (2 + 2) + 0.5 * 1 = 4.5; a restart would give 2.
    EXPECT_EQ(Filter({2.0}), std::vector<double>{4.5});

    // The count alone is accepted, as it only resizes the stored matrix. The refusal comes with
    // the matrix write, which configures.
    EXPECT_EQ(Set<uint32_t>(PID_SosElementCount, 12), S_OK);
    const std::vector<double> two = {1.0, 1.0, 0.0, 1.0, -0.5, 0.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
    EXPECT_EQ(SetValues(PID_SosMatrix, two), FTR_E_SOS_RECONFIG_SIZE);
    EXPECT_FALSE(filter->IsReady());
    // The cascade answers its refusal from then on, and runs no section.
    std::vector<double> out = {-1.0};
    const std::vector<double> in = {2.0};
    EXPECT_EQ(filter->Call(in.data(), 8, out.data(), 8), FTR_E_SOS_RECONFIG_SIZE);
    // The marker is still there, so the failed call has written no output.
    EXPECT_EQ(out[0], -1.0);
    ASSERT_EQ(Set<uint8_t>(PID_Reinit, 1), S_OK);
    EXPECT_EQ(SetValues(PID_SosMatrix, two), S_OK);
    EXPECT_EQ(Cascade().SectionCount(), 2u);
    // Reinit starts from rest: the first section gives 2 and the second passes it on. A kept
    // history would have added to it.
    EXPECT_EQ(Filter({2.0}), std::vector<double>{2.0});
}

TEST_F(IIRSosTest, NumberOfInitialValues)
{
    ASSERT_EQ(ConfigureStored(), S_OK);
    // A section needs two past inputs and two past outputs, so one section on one channel takes 4
    // values, or a single one for all places.
    for (uint32_t count : {4u, 1u})
        EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, count), S_OK) << count;
    for (uint32_t count : {2u, 8u, 0u})
    {
        EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, count), FTR_E_SOS_INIT_SIZE) << count;
        // The cascade itself records the refusal, while the stored count stays at the last
        // accepted one.
        EXPECT_TRUE(Cascade().HasError());
        EXPECT_EQ(Cascade().LastCode(), FTR_E_SOS_INIT_SIZE);
    }
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 1u);

    ASSERT_EQ(Set<uint8_t>(PID_Reinit, 1), S_OK);
    ASSERT_EQ(Set<uint32_t>(PID_Channels, 3), S_OK);
    SetRows({0.5, 0.5, 0.0, 1.0, -0.5, 0.0, 0.25, 0.0, 0.0, 1.0, 0.0, 0.0});
    ASSERT_EQ(Cascade().Config().nChannels, 3u);
    // Two sections take 8 values shared by all channels, or 24 with a separate set for each of the
    // three. Four, right for one section, no longer fits.
    for (uint32_t count : {8u, 24u, 1u})
        EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, count), S_OK) << count;
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 4), FTR_E_SOS_INIT_SIZE);

    // Eight values: every section's two past inputs, then every section's two past outputs.
    ASSERT_EQ(Set<uint32_t>(PID_InitialValueCount, 8), S_OK);
    // Were the values read section by section, section 0 would take 4.0 as its last output and the
    // result would be 0.875, so the expected 0.75 pins the layout.
    ASSERT_EQ(SetValues(PID_InitialValues, {2.0, 0.0, 4.0, 0.0, 3.0, 0.0, 8.0, 0.0}), S_OK);
    ASSERT_EQ(ConfigureStored(), S_OK);
    // Section 0: 0.5 (1 + 2) + 0.5 * 3 = 3; section 1: 0.25 * 3 = 0.75, every channel.
    EXPECT_EQ(Filter({1.0, 1.0, 1.0}), (std::vector<double>{0.75, 0.75, 0.75}));

    // A new section count does not fit eight values: the retry goes on with one, 0.0.
    SetRows({0.5, 0.5, 0.0, 1.0, -0.5, 0.0, 0.25, 0.0, 0.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0});
    // Three sections would need 12 or 36 values. The retry also changes the count parameter, so a
    // caller reading it back sees 1 instead of 8.
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 1u);
    EXPECT_EQ(Stored().nInitialValuesBytes, 8u);
    EXPECT_TRUE(filter->IsReady());
    EXPECT_EQ(Cascade().SectionCount(), 3u);
}

TEST_F(IIRSosTest, OversamplesChecksTheBlockShape)
{
    // The helper's fatal assertions would end only the helper; this wrapper ends the test too.
    ASSERT_NO_FATAL_FAILURE(ExpectOversamplesTestTheBlockShape(101, 1));
    EXPECT_EQ(Cascade().Config().nSamples, 5u);
}

// A direct configuration hands the cascade the caller's matrix; the parameters keep showing
// the object's, a matrix write configures from the caller's, and only a new count or the way
// to OP makes the object's matrix the one configured.
TEST_F(IIRSosTest, ADirectConfigurationUsesTheCallersMatrix)
{
    ASSERT_EQ(Set<uint32_t>(PID_Oversamples, 2), S_OK);   // the data areas
    // The stored record and the cascade keep pointing at this array, and later writes configure
    // from it, so it has to outlive them.
    const std::vector<double> rows = {0.25, 0.25, 0.0, 1.0, -0.5, 0.0};
    HcFtrIIRSosConfig record{rows.data(), Bytes(rows), 1, 2, 1, nullptr, 0};
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    EXPECT_EQ(Stored().pSos, rows.data());
    EXPECT_EQ(Get<uint32_t>(PID_SosElementCount), 6u);
    EXPECT_EQ(GetValues(PID_SosMatrix, 6), std::vector<double>(6, 1.0));
    ASSERT_EQ(SetValues(PID_SosMatrix, {1.0, 0.0, 0.0, 1.0, 0.0, 0.0}), S_OK);
    EXPECT_EQ(Cascade().Config().pSos, rows.data());
    // The caller's row gives 0.25 * 4 = 1, then 0.25 * (4 + 4) + 0.5 * 1 = 2.5. The row just
    // written to the object would have returned 4 and 4.
    EXPECT_EQ(Filter({4.0, 4.0}), (std::vector<double>{1.0, 2.5}));
    ASSERT_EQ(Set<uint32_t>(PID_SosElementCount, 12), S_OK);
    EXPECT_EQ(Stored().pSos, object->Matrix().Data());
    ASSERT_EQ(SetValues(PID_SosMatrix, {1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 2.0, 0.0, 0.0, 1.0, 0.0, 0.0}), S_OK);
    // Now the object's two rows run: the first passes the input, the second doubles it.
    EXPECT_EQ(Filter({4.0, 4.0}), (std::vector<double>{8.0, 8.0}));

    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    HcPlatform::CRtCycleCaller& caller = RunCyclically(2);
    // Only the record has changed over to the object's matrix. The first cycle still gives the
    // caller's 1.0 and 2.5, and the matrix write after it brings in the object's rows.
    EXPECT_EQ(Stored().pSos, object->Matrix().Data());
    EXPECT_EQ(Stored().nSosBytes, 96u);
    const std::vector<double> fours = {4.0, 4.0};
    ASSERT_EQ(SetArea(DataAreaInputs, 0, fours.data(), Bytes(fours)), S_OK);
    ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
    EXPECT_EQ(Area<double>(DataAreaOutputs, 2), (std::vector<double>{1.0, 2.5}));
    ASSERT_EQ(SetValues(PID_SosMatrix, {1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 2.0, 0.0, 0.0, 1.0, 0.0, 0.0}), S_OK);
    ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
    EXPECT_EQ(Area<double>(DataAreaOutputs, 2), (std::vector<double>{8.0, 8.0}));
}

// A count that cannot be had stays stored; the matrix keeps its length and the record names it.
TEST_F(IIRSosTest, AMatrixThatCannotGrow)
{
    FailAllocation(1);
    EXPECT_EQ(Set<uint32_t>(PID_SosElementCount, 600), FTR_E_ARRAY_GROWTH);
    EXPECT_EQ(Get<uint32_t>(PID_SosElementCount), 600u);
    EXPECT_EQ(object->Matrix().Length(), 6u);
    EXPECT_EQ(Stored().pSos, object->Matrix().Data());
    EXPECT_EQ(Stored().nSosBytes, 48u);
    // A matrix write is measured by the array's real length of 6, not by the stored count of 600,
    // so the object stays usable after the failure.
    EXPECT_EQ(SetValues(PID_SosMatrix, {0.5, 0.5, 0.0, 1.0, 0.0, 0.0}), S_OK);
    EXPECT_EQ(Cascade().SectionCount(), 1u);
    EXPECT_EQ(Set<uint32_t>(PID_SosElementCount, 12), S_OK);
    EXPECT_EQ(Stored().nSosBytes, 96u);
}

TEST_F(IIRSosTest, CallAndCycleUpdateAllocateNothing)
{
    ASSERT_EQ(Set<uint8_t>(PID_Reinit, 1), S_OK);
    ASSERT_EQ(Set<uint32_t>(PID_Channels, 4), S_OK);
    ASSERT_EQ(Set<uint32_t>(PID_Oversamples, 64), S_OK);
    SetRows(kRows);
    ASSERT_EQ(ConfigureStored(), S_OK);
    // A block is 4 channels of 64 samples, 256 values. Everything that needs memory is set up
    // before this call.
    ExpectFilteringAllocatesNothing(4 * 64, 32);
}

// The coefficient and section classes, through their filter interface, over the engines'
// random scenarios (IirReference.h) on every path: the plain reference's bits, the caller's
// environment back after every call and reset, no memory taken.
class IIRClassPathTest : public FpTest::CFpEnvironmentTest
{
protected:
    // The chosen path is not part of the fixture, so without this the tests that follow would run
    // on whichever path came last.
    void TearDown() override
    {
        HcFtrIirChoosePath(HcFtrIirWidestPath());
        FpTest::CFpEnvironmentTest::TearDown();
    }

    // Runs a scenario on a fresh object of class C. The caller supplies makeRecord because the two
    // classes take different records.
    template <class C, class MakeRecord>
    std::vector<HcIirTest::Values> RunOnClass(const HcIirTest::Scenario& s, MakeRecord makeRecord)
    {
        void* made = nullptr;
        EXPECT_EQ(C::CreateInstance(IID_IHcObject, &made), S_OK);
        C* object = static_cast<C*>(static_cast<IHcObject*>(made));
        typename C::Interface* filter = object;
        // The records hold pointers, so the values are copied into variables that live as long as
        // the filtering. The record itself is needed only during Configure.
        HcIirTest::Values coefficients, initial;
        auto configure = [&](const HcIirTest::Values& values, const HcIirTest::Values* init, uint8_t reinit) {
            coefficients = values;
            if (init != nullptr)
                initial = *init;
            auto record = makeRecord(coefficients, init != nullptr ? &initial : nullptr, reinit);
            return filter->Configure(&record, nullptr);
        };
        // The allocator's call count is handed along so that the run can show that filtering takes
        // no memory.
        std::vector<HcIirTest::Values> outputs = HcIirTest::FilterOutputs(
            s, *filter, configure, [this] { return runtime.Allocator().Ledger().CallCount(); });
        EXPECT_EQ(static_cast<IHcObject*>(object)->Release(), 0u);
        return outputs;
    }

    std::vector<HcIirTest::Values> RunOnClass(const HcIirTest::Scenario& s)
    {
        const uint32_t samples = static_cast<uint32_t>(s.samples);
        const uint32_t channels = static_cast<uint32_t>(s.channels);
        if (s.cascade)
        {
            return RunOnClass<CHcFtrIIRSos>(s, [&](const HcIirTest::Values& sos, const HcIirTest::Values* init,
                                                   uint8_t reinit) {
                return HcIirTest::Record(sos, samples, channels, init, reinit);
            });
        }
        // Declared outside the lambda because the record points into them after the lambda has
        // returned.
        HcIirTest::Values b, a;
        return RunOnClass<CHcFtrIIRCoeff>(s, [&](const HcIirTest::Values& both, const HcIirTest::Values* init,
                                                 uint8_t reinit) {
            // The scenario's list holds nb + 1 numerator coefficients followed by the
            // denominator's. With nb = 2, elements 0 to 2 are b and the rest is a.
            b.assign(both.begin(), both.begin() + s.nb + 1);
            a.assign(both.begin() + s.nb + 1, both.end());
            return HcIirTest::Record(b, a, samples, channels, init, reinit);
        });
    }

    // Must stand before the binding, which uses its allocator: members are destroyed in reverse
    // order, so the binding goes first.
    HcPlatform::CSimRuntime runtime;
    HcPlatform::CBindRuntimeAllocator binding{runtime.Allocator()};
};

TEST_F(IIRClassPathTest, TheCoefficientAndSectionClassesGiveTheReferenceBitsOnEveryPath)
{
    for (uint32_t seed = 1; seed <= 100; ++seed)
    {
        const HcIirTest::Scenario s = HcIirTest::MakeScenario(seed);
        // Computed once for each seed, so all paths are held against the same outputs.
        const std::vector<HcIirTest::Values> expected = HcIirTest::ReferenceOutputs(s);
        for (HcFtrIirPath path : HcIirTest::RunnablePaths())
        {
            // The path is chosen before the object is made, so that its configuration, calls and
            // resets all run under it.
            ASSERT_TRUE(HcFtrIirChoosePath(path));
            SCOPED_TRACE(HcIirTest::Describe(s, seed) + ", path " + HcFtrIirPathName(path));
            HcIirTest::ExpectReferenceBits(RunOnClass(s), expected);
            // A fatal failure in the comparison ends only that function; without this check the
            // remaining paths and seeds would run on.
            if (HasFatalFailure())
                return;
        }
    }
}
}  // namespace
