/*
 * Keeps the first raise and the number of raises since the last Clear, both under one lock.
 */
#include "HcRtExceptionFrame.h"

namespace HcPlatform
{

bool CRtExceptionFrame::Raised() const { return RaiseCount() != 0; }

CRtExceptionFrame::Raise CRtExceptionFrame::First() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_first;
}

size_t CRtExceptionFrame::RaiseCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_count;
}

void CRtExceptionFrame::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_first = Raise{std::string(), false, 0};
    m_count = 0;
}

void CRtExceptionFrame::Record(const Raise& raise)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The count is tested before it grows, so a second raise is counted but leaves m_first alone.
    if (m_count++ == 0)
        m_first = raise;
}

}  // namespace HcPlatform
