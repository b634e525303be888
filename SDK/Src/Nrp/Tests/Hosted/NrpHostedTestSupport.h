// Test pieces shared by the hosted tests of both hosts.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "HcRtAllocator.h"
#include "OvmServices.h"

namespace NrpTest
{

// Until the condition holds, or 10 s; false on the timeout.
inline bool Eventually(const std::function<bool()>& condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A services object published as the driver-wide device server publishes itself: from its
// construction until its destruction, which leaves nothing published. Its memory is a tagged
// heap of its own (a block freed elsewhere, or left behind, fails the test) with failure
// injection; the other operations are recorded and answer fixed values.
class CTestDriverServices final : public INrpDriverServices
{
public:
    CTestDriverServices() { DriverServices = this; }
    ~CTestDriverServices() { DriverServices = nullptr; }
    CTestDriverServices(const CTestDriverServices&) = delete;
    CTestDriverServices& operator=(const CTestDriverServices&) = delete;

    void* ServiceAlloc(uint32_t size) override { return heap.Allocate(size, nullptr, 0); }
    uintptr_t ServicePassA(uintptr_t argument) override
    {
        passA.push_back(argument);
        return 0xA000 + argument;
    }
    void ServiceFree(void* block) override { heap.Free(block, nullptr); }
    uintptr_t ServicePassB(uintptr_t argument) override
    {
        passB.push_back(argument);
        return 0xB000 + argument;
    }
    uintptr_t ServicePassC(uintptr_t a, uintptr_t, uintptr_t) override { return 0xC000 + a; }
    uint32_t ServicesAvailable() override { return available; }
    uint64_t QueryTime() override { return time; }

    HcPlatform::CRtAllocator heap{"framework blocks"};
    std::vector<uintptr_t> passA;
    std::vector<uintptr_t> passB;
    uint32_t available = 1;
    uint64_t time = 0x01DA000012345678ull;
};

// Two threads each add `rounds` to one plain counter, every addition between enter() and
// leave(): the total shows whether the section keeps the other thread out.
template <typename Enter, typename Leave>
uint64_t CountOnTwoThreads(int rounds, Enter enter, Leave leave)
{
    uint64_t counter = 0;
    auto work = [&] {
        for (int i = 0; i < rounds; ++i)
        {
            enter();
            ++counter;
            leave();
        }
    };
    std::thread other(work);
    work();
    other.join();
    return counter;
}

}  // namespace NrpTest
