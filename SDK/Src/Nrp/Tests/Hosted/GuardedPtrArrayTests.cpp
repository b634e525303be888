// The guarded pointer array: growth, the operations on a small array, checked indexes and
// refused memory, over a published services object with a tagged heap.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "NrpGuardedArray.h"
#include "NrpHostedTestSupport.h"

namespace
{
// Element 'a' and so on; '0' stands for null.
void* E(char name) { return name == '0' ? nullptr : reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + name)); }

std::string Contents(const CGuardedPtrArray& array)
{
    std::string text;
    for (int32_t i = 0; i < array.PtrArrayCount(); ++i)
    {
        void* element = array.PtrArrayGet(i);
        text += element == nullptr ? '0' : static_cast<char>(reinterpret_cast<uintptr_t>(element) - 0x1000);
    }
    return text;
}

void Fill(CGuardedPtrArray& array, const char* names)
{
    array.PtrArrayResize(0, -1);
    for (int32_t i = 0; names[i] != '\0'; ++i)
        array.PtrArraySetAt(i, E(names[i]));
}

class GuardedPtrArray : public testing::Test
{
protected:
    NrpTest::CTestDriverServices services;
    CGuardedPtrArray array;
};

TEST_F(GuardedPtrArray, FirstResizeAllocatesExactlyTheCountOfNulls)
{
    EXPECT_EQ(array.PtrArrayCount(), 0);
    EXPECT_EQ(array.Capacity(), 0);
    array.PtrArrayResize(10, -1);
    EXPECT_EQ(array.PtrArrayCount(), 10);
    EXPECT_EQ(array.Capacity(), 10);
    EXPECT_EQ(Contents(array), "0000000000");
    ASSERT_EQ(services.heap.allocateCalls.size(), 1u);
    EXPECT_EQ(services.heap.allocateCalls[0].size, 10 * sizeof(void*));
    EXPECT_EQ(array.PtrArrayGet(10), nullptr);
}

TEST_F(GuardedPtrArray, GrowsByAnEighthOfTheCountWithinFourTo1024)
{
    struct Row
    {
        int32_t count;
        int32_t step;
        int32_t capacity;
    };
    const Row rows[] = {
        {40, 0, 45},         // 40 / 8 = 5
        {16, 0, 20},         // 2, at least 4
        {3, 0, 7},
        {16000, 0, 17024},   // 2000, at most 1024
        {8200, 0, 9224},     // 1025 -> 1024
        {40, 10, 50},        // a fixed step
        {40, 100, 140},
    };
    for (const Row& row : rows)
    {
        array.PtrArrayResize(0, -1);
        array.PtrArrayResize(row.count, row.step);
        ASSERT_EQ(array.Capacity(), row.count);
        array.PtrArraySetAt(row.count - 1, E('z'));
        array.PtrArrayResize(row.count + 1, -1);
        EXPECT_EQ(array.Capacity(), row.capacity) << row.count << " step " << row.step;
        EXPECT_EQ(array.GrowStep(), row.step);
        EXPECT_EQ(array.PtrArrayCount(), row.count + 1);
        EXPECT_EQ(array.PtrArrayGet(row.count - 1), E('z'));
        EXPECT_EQ(array.PtrArrayGet(row.count), nullptr);
        EXPECT_EQ(services.heap.LiveCount(), 1u);  // the old buffer went back
    }
    // A count above capacity + step is the new capacity.
    array.PtrArrayResize(0, 0);
    array.PtrArrayResize(4, -1);
    array.PtrArrayResize(100, -1);
    EXPECT_EQ(array.Capacity(), 100);
}

TEST_F(GuardedPtrArray, ResizeWithinTheCapacityKeepsTheBufferAndClearsNewElements)
{
    Fill(array, "abcdefgh");
    int32_t capacity = array.Capacity();
    size_t allocations = services.heap.allocateCalls.size();
    array.PtrArrayResize(3, -1);
    EXPECT_EQ(Contents(array), "abc");
    array.PtrArrayResize(6, -1);
    EXPECT_EQ(Contents(array), "abc000");
    EXPECT_EQ(array.Capacity(), capacity);
    EXPECT_EQ(services.heap.allocateCalls.size(), allocations);

    array.PtrArrayResize(0, -1);
    EXPECT_EQ(array.PtrArrayCount(), 0);
    EXPECT_EQ(array.Capacity(), 0);
    EXPECT_EQ(services.heap.LiveCount(), 0u);
}

TEST_F(GuardedPtrArray, OperationsOnFiveElements)
{
    CGuardedPtrArray pqr;
    Fill(pqr, "pqr");
    struct Row
    {
        const char* what;
        void (*change)(CGuardedPtrArray& array, CGuardedPtrArray& other);
        const char* result;
    };
    const Row rows[] = {
        {"InsertAt(1, x, 2)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArrayInsertAt(1, E('x'), 2); }, "axxbcde"},
        {"InsertAt(0, x, 1)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArrayInsertAt(0, E('x'), 1); }, "xabcde"},
        {"InsertAt(5, x, 1)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArrayInsertAt(5, E('x'), 1); }, "abcdex"},
        {"InsertAt(7, x, 1)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArrayInsertAt(7, E('x'), 1); }, "abcde00x"},
        {"InsertArray(2, pqr)", [](CGuardedPtrArray& a, CGuardedPtrArray& o) { a.PtrArrayInsertArray(2, o); }, "abpqrcde"},
        {"InsertArray(6, pqr)", [](CGuardedPtrArray& a, CGuardedPtrArray& o) { a.PtrArrayInsertArray(6, o); }, "abcde0pqr"},
        {"Remove(1, 2)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArrayRemove(1, 2); }, "ade"},
        {"Remove(2, 3)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArrayRemove(2, 3); }, "ab"},
        {"Remove(0, 5)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArrayRemove(0, 5); }, ""},
        {"SetAt(7, x)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArraySetAt(7, E('x')); }, "abcde00x"},
        {"SetAt(4, x)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArraySetAt(4, E('x')); }, "abcdx"},
        {"SetExisting(4, x)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { EXPECT_EQ(a.PtrArraySetExisting(4, E('x')), 1u); }, "abcdx"},
        {"SetExisting(5, x)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { EXPECT_EQ(a.PtrArraySetExisting(5, E('x')), 0u); }, "abcde"},
        {"Append(pqr)", [](CGuardedPtrArray& a, CGuardedPtrArray& o) { EXPECT_EQ(a.PtrArrayAppend(o), 5); }, "abcdepqr"},
        {"Append(self)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { EXPECT_EQ(a.PtrArrayAppend(a), 5); }, "abcdeabcde"},
        {"Copy(pqr)", [](CGuardedPtrArray& a, CGuardedPtrArray& o) { a.PtrArrayCopy(o); }, "pqr"},
        {"FreeExtra", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArrayFreeExtra(); EXPECT_EQ(a.Capacity(), 5); }, "abcde"},
        // Indexes and ranges outside the array change nothing.
        {"Remove(3, 5)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArrayRemove(3, 5); }, "abcde"},
        {"Remove(-1, 1)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArrayRemove(-1, 1); }, "abcde"},
        {"Remove(1, 0)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArrayRemove(1, 0); }, "abcde"},
        {"Remove(1, INT32_MAX)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArrayRemove(1, INT32_MAX); }, "abcde"},
        {"SetAt(-1, x)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArraySetAt(-1, E('x')); }, "abcde"},
        {"SetExisting(-1, x)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { EXPECT_EQ(a.PtrArraySetExisting(-1, E('x')), 0u); }, "abcde"},
        {"InsertAt(-1, x, 1)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArrayInsertAt(-1, E('x'), 1); }, "abcde"},
        {"InsertAt(1, x, 0)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArrayInsertAt(1, E('x'), 0); }, "abcde"},
        {"InsertAt(1, x, -3)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArrayInsertAt(1, E('x'), -3); }, "abcde"},
        {"InsertArray(-1, pqr)", [](CGuardedPtrArray& a, CGuardedPtrArray& o) { a.PtrArrayInsertArray(-1, o); }, "abcde"},
        {"Resize(-1)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArrayResize(-1, 10); }, "abcde"},
        {"Get(-1)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { EXPECT_EQ(a.PtrArrayGet(-1), nullptr); }, "abcde"},
        {"Get(5)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { EXPECT_EQ(a.PtrArrayGet(5), nullptr); }, "abcde"},
    };
    for (const Row& row : rows)
    {
        Fill(array, "abcde");
        row.change(array, pqr);
        EXPECT_EQ(Contents(array), row.result) << row.what;
        EXPECT_GE(array.Capacity(), array.PtrArrayCount()) << row.what;
    }
    CGuardedPtrArray empty;
    Fill(array, "abcde");
    array.PtrArrayInsertArray(1, empty);
    EXPECT_EQ(Contents(array), "abcde");
    EXPECT_EQ(array.PtrArrayAppend(empty), 5);
    EXPECT_EQ(Contents(array), "abcde");
    array.PtrArrayCopy(empty);
    EXPECT_EQ(Contents(array), "");
}

TEST_F(GuardedPtrArray, RefusedMemoryLeavesTheArrayAsItWas)
{
    CGuardedPtrArray pqr;
    Fill(pqr, "pqr");
    struct Row
    {
        const char* what;
        void (*change)(CGuardedPtrArray& array, CGuardedPtrArray& other);
    };
    const Row rows[] = {
        {"Resize(20)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArrayResize(20, -1); }},
        {"SetAt(20, x)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArraySetAt(20, E('x')); }},
        {"InsertAt(1, x, 20)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArrayInsertAt(1, E('x'), 20); }},
        {"InsertAt(9, x, 20)", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArrayInsertAt(9, E('x'), 20); }},
        {"InsertArray(1, pqr)", [](CGuardedPtrArray& a, CGuardedPtrArray& o) { a.PtrArrayInsertArray(1, o); }},
        {"Append(pqr)", [](CGuardedPtrArray& a, CGuardedPtrArray& o) { EXPECT_EQ(a.PtrArrayAppend(o), -1); }},
        {"FreeExtra", [](CGuardedPtrArray& a, CGuardedPtrArray&) { a.PtrArrayFreeExtra(); }},
    };
    for (const Row& row : rows)
    {
        Fill(array, "abcde");
        array.PtrArrayResize(5, -1);
        int32_t capacity = array.Capacity();
        size_t live = services.heap.LiveCount();
        services.heap.Ledger().FailNthCall(1);
        row.change(array, pqr);
        services.heap.Ledger().FailNthCall(0);
        EXPECT_EQ(Contents(array), "abcde") << row.what;
        EXPECT_EQ(array.Capacity(), capacity) << row.what;
        EXPECT_EQ(services.heap.LiveCount(), live) << row.what;
    }

    // Sizes whose bytes do not fit 32 bits are refused before any allocation (the first count
    // of pointers that does not).
    Fill(array, "abcde");
    size_t calls = services.heap.allocateCalls.size();
    array.PtrArrayResize(HcLayout(0x20000000, 0x40000000), -1);
    array.PtrArraySetAt(INT32_MAX, E('x'));
    array.PtrArrayInsertAt(1, E('x'), INT32_MAX);
    array.PtrArrayInsertAt(INT32_MAX, E('x'), 2);
    EXPECT_EQ(services.heap.allocateCalls.size(), calls);
    EXPECT_EQ(Contents(array), "abcde");
}

TEST_F(GuardedPtrArray, FreeGivesTheBufferBackAndClearsTheArray)
{
    Fill(array, "abcde");
    array.PtrArrayResize(5, 7);
    array.PtrArrayFree();
    EXPECT_EQ(services.heap.LiveCount(), 0u);
    EXPECT_EQ(array.PtrArrayCount(), 0);
    EXPECT_EQ(array.Capacity(), 0);
    EXPECT_EQ(array.PtrArrayGet(0), nullptr);
    array.PtrArrayInit();
    Fill(array, "ab");
    EXPECT_EQ(Contents(array), "ab");
}

TEST(GuardedPtrArrayUnpublished, WithoutServicesTheArrayCannotGrow)
{
    CGuardedPtrArray array;
    array.PtrArrayResize(10, -1);
    array.PtrArraySetAt(3, E('x'));
    EXPECT_EQ(array.PtrArrayCount(), 0);
    EXPECT_EQ(array.PtrArrayGet(3), nullptr);
}
}  // namespace
