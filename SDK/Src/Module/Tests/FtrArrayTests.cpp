#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "FtrArray.h"
#include "HcRtAllocator.h"

using HcPlatform::CBindRuntimeAllocator;
using HcPlatform::CRtAllocator;

namespace
{
// Arrays on a bound runtime allocator, so every block and every allocation call is seen.
class FtrArrayTest : public testing::Test
{
protected:
    CRtAllocator allocator;
    CBindRuntimeAllocator binding{allocator};

    size_t Allocations() const { return allocator.allocateCalls.size(); }
    uint64_t LastAllocationSize() const { return allocator.allocateCalls.back().size; }
};

// An element with a destructor that records what happens to it.
struct Counted
{
    static std::vector<int>* destroyed;
    static int live;
    static int copies;
    int id;
    explicit Counted(int value = 0) : id(value) { ++live; }
    Counted(const Counted& other) : id(other.id)
    {
        ++live;
        ++copies;
    }
    Counted(Counted&& other) noexcept : id(other.id)
    {
        other.id = -1;
        ++live;
    }
    Counted& operator=(const Counted&) = default;
    ~Counted()
    {
        --live;
        if (destroyed != nullptr && id >= 0)
            destroyed->push_back(id);
    }
};
std::vector<int>* Counted::destroyed = nullptr;
int Counted::live = 0;
int Counted::copies = 0;

uint32_t RaisedCode(void (*action)(CFtrArray<double>&), CFtrArray<double>& array)
{
    try
    {
        action(array);
    }
    catch (const HcRuntimeException& exception)
    {
        return exception.code;
    }
    return 0;
}
}  // namespace

TEST_F(FtrArrayTest, ResizeGrowsToTwiceTheCapacityOrWhatIsNeeded)
{
    CFtrArray<double> array;
    array.Resize(5, 1.5);
    EXPECT_EQ(array.Capacity(), 5u);
    EXPECT_EQ(LastAllocationSize(), 5u * sizeof(double));
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(array[i], 1.5);

    array.Resize(6, 2.5);
    EXPECT_EQ(array.Capacity(), 10u);
    EXPECT_EQ(array.Length(), 6u);
    EXPECT_EQ(array[4], 1.5);
    EXPECT_EQ(array[5], 2.5);

    const double* buffer = array.Data();
    array.Resize(3, 0.0);
    EXPECT_EQ(array.Capacity(), 10u);
    EXPECT_EQ(array.Length(), 3u);
    EXPECT_EQ(array.Data(), buffer);
    // Shrinking leaves the plain elements behind the length as they were.
    array.Resize(6, 9.0);
    EXPECT_EQ(array[4], 9.0);
    EXPECT_EQ(Allocations(), 2u);
}

TEST_F(FtrArrayTest, ResizeWithOwnElementAsValueReadsItBeforeTheBufferGoes)
{
    CFtrArray<double> array;
    array.Resize(2, 7.0);
    array[0] = 3.25;
    array.Resize(9, array[0]);  // grows: the old buffer is given back
    ASSERT_EQ(array.Length(), 9u);
    for (size_t i = 2; i < 9; ++i)
        EXPECT_EQ(array[i], 3.25);

    CFtrArray<double> other;
    other.Resize(2, 1.0);
    other[1] = -4.0;
    EXPECT_EQ(other.TryResize(40, other[1]), 0u);
    EXPECT_EQ(other[39], -4.0);
    EXPECT_EQ(other.Capacity(), 40u);
}

TEST_F(FtrArrayTest, ReserveAssignAndCopyAllocateExactly)
{
    CFtrArray<double> array;
    array.Reserve(4);
    EXPECT_EQ(array.Capacity(), 4u);
    array.Assign(7, 0.5);
    EXPECT_EQ(array.Capacity(), 7u);
    EXPECT_EQ(array.Length(), 7u);
    array.Assign(2, 6.0);  // fits: overwritten in place
    EXPECT_EQ(array.Capacity(), 7u);
    EXPECT_EQ(array.Length(), 2u);
    EXPECT_EQ(array[1], 6.0);

    CFtrArray<double> source;
    source.Reserve(8);
    source.Resize(2, 1.0);
    CFtrArray<double> copy(source);
    EXPECT_EQ(copy.Length(), 2u);
    EXPECT_EQ(copy.Capacity(), 8u);
    EXPECT_NE(copy.Data(), source.Data());

    CFtrArray<double> empty;
    CFtrArray<double> emptyCopy(empty);
    EXPECT_EQ(emptyCopy.Data(), nullptr);
    EXPECT_EQ(emptyCopy.Capacity(), 0u);

    CFtrArray<double> counted(3, 2.0);
    EXPECT_EQ(counted.Capacity(), 3u);
    EXPECT_EQ(LastAllocationSize(), 3u * sizeof(double));
    CFtrArray<double> none(0, 2.0);
    EXPECT_EQ(none.Data(), nullptr);
}

TEST_F(FtrArrayTest, AssignFromReservesExactlyOrOverwrites)
{
    CFtrArray<double> source(5, 1.0);
    source[4] = 5.0;
    CFtrArray<double> target(2, 0.0);
    target = source;
    EXPECT_EQ(target.Capacity(), 5u);
    EXPECT_EQ(target.Length(), 5u);
    EXPECT_EQ(target[4], 5.0);

    CFtrArray<double> shorter(2, 8.0);
    size_t before = Allocations();
    target = shorter;
    EXPECT_EQ(Allocations(), before);
    EXPECT_EQ(target.Length(), 2u);
    EXPECT_EQ(target.Capacity(), 5u);
    EXPECT_EQ(target[1], 8.0);

    target.AssignFrom(target);
    EXPECT_EQ(target.Length(), 2u);

    // A failed reservation leaves the target empty.
    allocator.Ledger().FailNthCall(1);
    EXPECT_THROW(shorter = source, HcRuntimeException);
    EXPECT_EQ(shorter.Length(), 0u);
    EXPECT_EQ(shorter.Data(), nullptr);
}

TEST_F(FtrArrayTest, InsertRange)
{
    const double range[] = {10.0, 11.0, 12.0};
    CFtrArray<double> array;
    array.Reserve(6);
    for (double value : {1.0, 2.0, 3.0})
        array.Append(value);

    EXPECT_EQ(array.InsertRange(1, range, range), 1u);
    EXPECT_EQ(array.Length(), 3u);

    // In place: the tail moves back without being overwritten before it is read.
    const double* buffer = array.Data();
    EXPECT_EQ(array.InsertRange(1, range, range + 2), 1u);
    EXPECT_EQ(array.Data(), buffer);
    EXPECT_EQ(std::vector<double>(array.begin(), array.end()), (std::vector<double>{1, 10, 11, 2, 3}));

    // At the end of a full array: max(2c, length + n).
    CFtrArray<double> full(4, 0.0);
    full.InsertRange(4, range, range + 3);
    EXPECT_EQ(full.Capacity(), 8u);
    CFtrArray<double> wide(2, 0.0);
    wide.InsertRange(0, range, range + 3);
    EXPECT_EQ(wide.Capacity(), 5u);
    EXPECT_EQ(std::vector<double>(wide.begin(), wide.end()), (std::vector<double>{10, 11, 12, 0, 0}));
}

TEST_F(FtrArrayTest, AppendGrowsByDoubling)
{
    CFtrArray<int64_t> array;
    std::vector<size_t> capacities;
    for (int64_t i = 0; i < 9; ++i)
    {
        array.Append(i);
        capacities.push_back(array.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<size_t>{1, 2, 4, 4, 8, 8, 8, 8, 16}));
    for (int64_t i = 0; i < 9; ++i)
        EXPECT_EQ(array[i], i);
}

TEST_F(FtrArrayTest, ClearMoveAndAdoptGiveBackOnlyOwnedBuffers)
{
    CFtrArray<uint8_t> array(3, 1);
    array.Clear();
    array.Clear();
    EXPECT_EQ(array.Data(), nullptr);
    EXPECT_EQ(allocator.freeCalls.size(), 1u);

    // A buffer adopted with capacity 0 is not owned and is never given back.
    uint8_t local[4] = {1, 2, 3, 4};
    array.Adopt(local, 4, 0);
    EXPECT_EQ(array[3], 4);
    array.Clear();
    EXPECT_EQ(allocator.freeCalls.size(), 1u);

    CFtrArray<double> source(4, 1.0);
    CFtrArray<double> target(2, 2.0);
    const double* buffer = source.Data();
    target.Move(target);
    EXPECT_EQ(target.Length(), 2u);
    target.Move(source);
    EXPECT_EQ(target.Data(), buffer);
    EXPECT_EQ(target.Length(), 4u);
    EXPECT_EQ(source.Data(), nullptr);
    EXPECT_EQ(source.Length(), 0u);
    EXPECT_EQ(source.Capacity(), 0u);
    EXPECT_EQ(allocator.LiveCount(), 1u);  // the target's former buffer went back
}

TEST_F(FtrArrayTest, OutOfMemoryLeavesTheArrayAsItWas)
{
    CFtrArray<double> array(4, 3.0);
    const double* buffer = array.Data();

    allocator.Ledger().FailFromNthCall(1);
    EXPECT_EQ(array.TryReserve(100), HC_E_NRP_OUT_OF_MEMORY);
    EXPECT_EQ(array.TryResize(100, 0.0), FTR_ARRAY_STATUS_NO_MEMORY);
    EXPECT_EQ(RaisedCode([](CFtrArray<double>& a) { a.Resize(5, 0.0); }, array), HC_EXC_OUT_OF_MEMORY);
    EXPECT_EQ(RaisedCode([](CFtrArray<double>& a) { a.Append(0.0); }, array), HC_EXC_OUT_OF_MEMORY);
    EXPECT_EQ(RaisedCode([](CFtrArray<double>& a) { a.Assign(9, 0.0); }, array), HC_EXC_OUT_OF_MEMORY);
    EXPECT_EQ(RaisedCode(
                  [](CFtrArray<double>& a) {
                      static const double range[] = {1.0};
                      a.InsertRange(0, range, range + 1);
                  },
                  array),
              HC_EXC_OUT_OF_MEMORY);
    allocator.Ledger().FailFromNthCall(0);

    EXPECT_EQ(array.Data(), buffer);
    EXPECT_EQ(array.Length(), 4u);
    EXPECT_EQ(array.Capacity(), 4u);
    for (double value : array)
        EXPECT_EQ(value, 3.0);
    EXPECT_EQ(array.TryResize(6, 1.0), 0u);
    EXPECT_EQ(array.Capacity(), 6u);  // TryResize reserves exactly, never doubling
}

TEST_F(FtrArrayTest, SizesThatDoNotFitRaiseBeforeAnyAllocation)
{
    CFtrArray<double> array(2, 1.0);
    size_t before = Allocations();
    EXPECT_EQ(RaisedCode([](CFtrArray<double>& a) { a.Reserve(SIZE_MAX / sizeof(double) + 1); }, array),
              HC_EXC_OUT_OF_MEMORY);
    EXPECT_EQ(array.TryReserve(SIZE_MAX), HC_E_NRP_OUT_OF_MEMORY);
    EXPECT_EQ(Allocations(), before);
    EXPECT_EQ(array.Length(), 2u);
    EXPECT_EQ(array[1], 1.0);
}

TEST_F(FtrArrayTest, ForeignExceptionPassesThroughTryReserve)
{
    struct Raising
    {
        Raising() = default;
        Raising(const Raising&) { HcRaiseException(0xE8910001u); }
        Raising(Raising&&) noexcept = default;
    };
    CFtrArray<Raising> array;
    // Reserve moves; only the copies of Resize raise, and the code is not out of memory.
    EXPECT_EQ(array.TryReserve(2), S_OK);
    try
    {
        array.TryResize(2, Raising());
        FAIL() << "no exception";
    }
    catch (const HcRuntimeException& exception)
    {
        EXPECT_EQ(exception.code, 0xE8910001u);
    }
    EXPECT_EQ(array.Length(), 0u);
}

TEST_F(FtrArrayTest, DestructibleElementsAreMovedAndDestroyedOnceInIndexOrder)
{
    std::vector<int> destroyed;
    Counted::destroyed = &destroyed;
    {
        CFtrArray<Counted> array;
        Counted::copies = 0;
        for (int i = 0; i < 5; ++i)
        {
            Counted element(i);
            array.Append(element);
        }
        // One copy per append: the four growths moved the elements.
        EXPECT_EQ(Counted::copies, 5);
        destroyed.clear();
        array.Resize(3, array[0]);  // shrinking destroys the elements behind the new length
        EXPECT_EQ(destroyed, (std::vector<int>{3, 4}));
        destroyed.clear();
    }
    EXPECT_EQ(destroyed, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Counted::live, 0);
    Counted::destroyed = nullptr;
}

TEST_F(FtrArrayTest, NestedArrayGrowthTakesOneBlock)
{
    CFtrArray<CFtrArray<double>> nested;
    nested.Resize(2, CFtrArray<double>(3, 1.0));
    EXPECT_EQ(allocator.LiveCount(), 3u);  // outer buffer and two inner buffers
    const double* inner = nested[0].Data();
    size_t before = Allocations();
    nested.Reserve(10);
    EXPECT_EQ(Allocations(), before + 1);
    EXPECT_EQ(nested[0].Data(), inner);
    EXPECT_EQ(nested[1][2], 1.0);

    CFtrArray<CFtrArray<double>> copy(nested);  // a copy is deep
    EXPECT_NE(copy[0].Data(), inner);
    EXPECT_EQ(copy[1].Length(), 3u);
}

TEST_F(FtrArrayTest, FailedNestedCopyLeaksNothing)
{
    CFtrArray<CFtrArray<double>> nested;
    nested.Resize(3, CFtrArray<double>(2, 1.0));
    allocator.Ledger().FailNthCall(3);  // the copy's buffer, its first inner array, then this one
    EXPECT_THROW(CFtrArray<CFtrArray<double>> copy(nested), HcRuntimeException);
    EXPECT_EQ(allocator.LiveCount(), 4u);
}

namespace
{
// Owns a block of its own and can only be moved, as an IIR core can.
struct MoveOnly
{
    MoveOnly() noexcept : block(HcMemAllocate(16, nullptr, 0)) {}
    MoveOnly(MoveOnly&& other) noexcept : block(other.block) { other.block = nullptr; }
    MoveOnly(const MoveOnly&) = delete;
    MoveOnly& operator=(const MoveOnly&) = delete;
    ~MoveOnly()
    {
        if (block != nullptr)
            HcMemFree(block);
    }
    void* block;
};
}  // namespace

TEST_F(FtrArrayTest, ResizeWithoutValueHoldsElementsThatCannotBeCopied)
{
    CFtrArray<MoveOnly> array;
    array.Resize(3);
    EXPECT_EQ(array.Capacity(), 3u);
    EXPECT_EQ(allocator.LiveCount(), 4u);  // the buffer and one block per element
    void* first = array[0].block;
    ASSERT_NE(first, nullptr);

    // Growth doubles and moves the elements: their blocks come along, nothing is taken twice.
    array.Resize(4);
    EXPECT_EQ(array.Capacity(), 6u);
    EXPECT_EQ(array[0].block, first);
    EXPECT_EQ(allocator.LiveCount(), 5u);

    // Shrinking destroys the elements behind the length; regrowing in place builds new ones.
    array.Resize(1);
    EXPECT_EQ(allocator.LiveCount(), 2u);
    array.Resize(0);
    array.Resize(2);
    EXPECT_EQ(array.Capacity(), 6u);
    EXPECT_EQ(allocator.LiveCount(), 3u);
    EXPECT_NE(array[1].block, nullptr);
}

TEST_F(FtrArrayTest, ResizeWithoutValueZeroesPlainElements)
{
    // New blocks come filled with a pattern, so the zeros are written by the array.
    CFtrArray<double> array;
    array.Resize(3);
    array[1] = 5.0;
    array.Resize(1);
    array.Resize(2);
    array.Resize(9);
    EXPECT_EQ(array.Capacity(), 9u);
    EXPECT_EQ(array[0], 0.0);
    for (size_t i = 1; i < 9; ++i)
        EXPECT_EQ(array[i], 0.0) << i;

    // Without memory the array stays as it was.
    allocator.Ledger().FailNthCall(1);
    EXPECT_EQ(RaisedCode([](CFtrArray<double>& a) { a.Resize(10); }, array), HC_EXC_OUT_OF_MEMORY);
    EXPECT_EQ(array.Length(), 9u);
    EXPECT_EQ(array.Capacity(), 9u);
}
