// The runtime's exception frame around each of its calls into a module, as the real runtime
// makes one: what the module raises stops here, so that it never unwinds through the
// runtime's own state. The call then answers the stand-in result its caller gives, and the
// raise is kept for the runtime to report.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "HcException.h"

namespace HcPlatform
{

class CRtExceptionFrame
{
public:
    struct Raise
    {
        std::string operation;   // the module's operation that raised
        bool runtimeException;   // a runtime exception with its code, else something unknown
        uint32_t code;
    };

    // The call's answer, or `raised` when the module raised.
    template <typename Result, typename Function>
    Result Call(const char* operation, Result raised, Function&& call)
    {
        try
        {
            return std::forward<Function>(call)();
        }
        catch (const HcRuntimeException& exception)
        {
            Record(Raise{operation, true, exception.code});
        }
        catch (...)
        {
            Record(Raise{operation, false, 0});
        }
        return raised;
    }
    // A call without an answer: false when the module raised.
    template <typename Function>
    bool Run(const char* operation, Function&& call)
    {
        return Call(operation, false, [&] {
            std::forward<Function>(call)();
            return true;
        });
    }

    bool Raised() const;
    // The first raise since the frame was made or cleared.
    Raise First() const;
    size_t RaiseCount() const;
    void Clear();

private:
    void Record(const Raise& raise);

    mutable std::mutex m_lock;
    Raise m_first{std::string(), false, 0};
    size_t m_count = 0;
};

}  // namespace HcPlatform
