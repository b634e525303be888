#include "HcFtrIIRSos.h"

#include <cstring>

namespace HcFilterHcCom
{
namespace
{
constexpr uint32_t kRowValues = 6;
constexpr uint32_t kA0 = 3;
}  // namespace

CHcFtrIIRSos::CHcFtrIIRSos() { ResizeSosMatrix(); }

CHcFtrIIRSos::~CHcFtrIIRSos() { m_sos.Clear(); }

bool CHcFtrIIRSos::FindClassPara(uint32_t pid, void*& field, uint64_t& size)
{
    switch (pid)
    {
    case PID_SosMatrix:
        field = m_sos.Data();
        size = static_cast<uint64_t>(m_sos.Length()) * sizeof(double);
        return true;
    case PID_SosElementCount:
        field = &m_nSosElementCount;
        size = sizeof m_nSosElementCount;
        return true;
    default:
        return CHcFtrClass::FindClassPara(pid, field, size);
    }
}

HRESULT CHcFtrIIRSos::WriteClassPara(uint32_t pid, void* field, const void* data)
{
    switch (pid)
    {
    case PID_Reinit:
        // Stored even when unchanged; it counts from the next configuration on.
        return StoreClassPara(pid, data);
    case PID_SosElementCount:
    {
        uint32_t value;
        std::memcpy(&value, data, sizeof value);
        if (value == m_nSosElementCount)
            return S_OK;
        if (value == 0 || value % kRowValues != 0)
            return FTR_E_SOS_SIZE;
        // New rows are 1.0 until they are written; nothing is reconfigured.
        m_nSosElementCount = value;
        return ResizeSosMatrix();
    }
    case PID_SosMatrix:
    {
        // No equality test: every write reconfigures. A NaN a0 passes.
        const size_t length = m_sos.Length();
        for (size_t i = kA0; i < length; i += kRowValues)
        {
            if (HcFtrDoubleAt(data, i) == 0.0)
                return FTR_E_A0_ZERO;
        }
        return WriteArrayAndReconfigure(m_sos, data);
    }
    default:
        return CHcFtrClass::WriteClassPara(pid, field, data);
    }
}

HRESULT CHcFtrIIRSos::ResizeSosMatrix()
{
    HRESULT result = S_OK;
    if (m_sos.TryReserve(m_nSosElementCount) == S_OK)
        m_sos.Resize(m_nSosElementCount, 1.0);
    else
        result = FTR_E_ARRAY_GROWTH;
    PointRecordAtMatrix();
    return result;
}

void CHcFtrIIRSos::PointRecordAtMatrix()
{
    m_storedRecord.pSos = m_sos.Data();
    m_storedRecord.nSosBytes = HcFtrByteCount(m_sos.Length());
}

void CHcFtrIIRSos::RedirectRecordToOwnArrays()
{
    CHcFtrClass::RedirectRecordToOwnArrays();
    PointRecordAtMatrix();
}

}  // namespace HcFilterHcCom
