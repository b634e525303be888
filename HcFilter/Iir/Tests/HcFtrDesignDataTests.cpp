/*
 * The tests cover who owns the memory of the design data and how the stability check judges poles.
 * Live() counts the buffers still allocated, so clearing, destruction and failed allocations can
 * all be checked for leaks. IsStable accepts either an array by value, copied or moved in, or a
 * pointer with a length, and both forms have to agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "HcFtrDesignData.h"
#include "NumericsTestSupport.h"

namespace
{
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

class FtrDesignDataTest : public NumericsTest::CAllocatorFixture
{
protected:
    // These are the 11 arrays of doubles. The tests reach them only through this list, so an array
    // added to the design data has to be added here too, and the expected buffer count raised.
    static std::vector<CFtrArray<double>*> RealArrays(CHcFtrDesignData& d)
    {
        return {&d.m_numerator,  &d.m_denominator, &d.m_rows6,  &d.m_rows7,  &d.m_sectionNumerators,
                &d.m_sectionDenominators, &d.m_sectionGains, &d.m_zeroRe, &d.m_zeroIm, &d.m_poleRe, &d.m_poleIm};
    }

    // Zero capacity and a null pointer are required along with zero length, so clearing must
    // release the buffers, not just mark them as empty.
    static void ExpectEmpty(CHcFtrDesignData& d)
    {
        EXPECT_EQ(d.m_sectionCount, 0u);
        EXPECT_EQ(d.m_pairCount, 0u);
        EXPECT_EQ(d.m_oddFlag, 0u);
        EXPECT_EQ(d.m_sectionDegree, 0u);
        EXPECT_EQ(d.m_gain, 0.0);
        for (const CFtrArray<double>* array : RealArrays(d))
        {
            EXPECT_EQ(array->Length(), 0u);
            EXPECT_EQ(array->Capacity(), 0u);
            EXPECT_EQ(array->Data(), nullptr);
        }
        for (const CFtrArray<FtrComplex>* array : {&d.m_zeros, &d.m_poles})
        {
            EXPECT_EQ(array->Length(), 0u);
            EXPECT_EQ(array->Capacity(), 0u);
            EXPECT_EQ(array->Data(), nullptr);
        }
    }
};
}  // namespace

TEST_F(FtrDesignDataTest, NewAndClearedDataHoldNothing)
{
    CHcFtrDesignData data;
    ExpectEmpty(data);

    data.m_sectionCount = 2;
    data.m_pairCount = 1;
    data.m_oddFlag = 1;
    data.m_sectionDegree = 2;
    data.m_gain = 3.5;
    for (CFtrArray<double>* array : RealArrays(data))
        array->Resize(4, 1.0);
    data.m_zeros.Append({-1, 0});
    data.m_poles.Append({0.5, 0.5});
    // 11 arrays of doubles plus the zeros and the poles, with one buffer each.
    ASSERT_EQ(Live(), 13u);

    data.Clear();
    ExpectEmpty(data);
    EXPECT_EQ(Live(), 0u);
    // A second Clear finds nothing to release, so the number of frees must not change.
    const size_t frees = allocator.freeCalls.size();
    data.Clear();
    ExpectEmpty(data);
    EXPECT_EQ(allocator.freeCalls.size(), frees);
}

TEST_F(FtrDesignDataTest, DestructionGivesEveryBufferBack)
{
    {
        CHcFtrDesignData data;
        for (CFtrArray<double>* array : RealArrays(data))
            array->Resize(2, 0.0);
        data.m_zeros.Append({1, 0});
        data.m_poles.Append({0, 0});
        EXPECT_EQ(Live(), 13u);
    }
    EXPECT_EQ(Live(), 0u);
}

TEST_F(FtrDesignDataTest, StableOnlyWhenEveryPoleLiesStrictlyInside)
{
    struct Case
    {
        const char* name;
        std::vector<FtrComplex> poles;
        bool stable;
    };
    // The unit circle itself counts as unstable, while the largest double below 1 is still stable.
    // A NaN must fail too, so the check has to ask whether a magnitude is below 1: asking whether
    // it is at least 1 is false for NaN and would let it through. With no poles there is nothing
    // to fail.
    const Case cases[] = {
        {"inside", {{0.5, 0.5}, {0.9, 0}}, true},
        {"empty", {}, true},
        {"just inside", {{0.0, std::nextafter(1.0, 0.0)}}, true},
        {"magnitude exactly one", {{0.5, 0}, {0, 1}}, false},
        {"outside, after stable ones", {{0.1, 0}, {0.2, 0.2}, {-1.5, 0}}, false},
        {"NaN real part", {{kNaN, 0}}, false},
        {"NaN imaginary part", {{0.3, kNaN}}, false},
        {"infinite real part", {{kInf, 0}}, false},
        {"NaN behind stable poles", {{0.5, 0}, {kNaN, kNaN}}, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(IsStable(NumericsTest::Array(c.poles)), c.stable) << c.name;
        EXPECT_EQ(IsStable(c.poles.data(), c.poles.size()), c.stable) << c.name;
    }
    EXPECT_EQ(Live(), 0u);
}

TEST_F(FtrDesignDataTest, StabilityTestOfACopyLeavesTheDesignAsItIs)
{
    CHcFtrDesignData data;
    data.m_poles.Append({0.5, 0});
    data.m_poles.Append({0, 1.5});
    const size_t live = Live();
    // Passing the member as it stands copies it into the parameter. The copy has its own buffer,
    // which is gone again after the call.
    EXPECT_FALSE(IsStable(data.m_poles));
    EXPECT_EQ(Live(), live);
    // A refused design stays in the data until the next design or clear.
    ASSERT_EQ(data.m_poles.Length(), 2u);
    EXPECT_EQ(data.m_poles[1].im, 1.5);
    // The copy's failed allocation raises and takes nothing.
    allocator.Ledger().FailNthCall(1);
    EXPECT_THROW(IsStable(data.m_poles), HcRuntimeException);
    EXPECT_EQ(Live(), live);
}

TEST_F(FtrDesignDataTest, TheArrayHandedOverIsGivenBackBeforeTheAnswer)
{
    CFtrArray<FtrComplex> poles = NumericsTest::Array<FtrComplex>({{0.1, 0.1}});
    const size_t frees = allocator.freeCalls.size();
    // The move hands over the existing buffer without a new allocation, and the call frees exactly
    // that one. Nothing is live afterwards although the local variable is still in scope.
    EXPECT_TRUE(IsStable(std::move(poles)));
    EXPECT_EQ(allocator.freeCalls.size(), frees + 1);
    EXPECT_EQ(Live(), 0u);
}
