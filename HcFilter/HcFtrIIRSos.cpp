/*
 * Keeps the section matrix filled by the parameters and the record that describes it in step. The
 * element count sizes m_sos, and a matrix write fills it and reconfigures. The record only points
 * at the array's memory, so resizing and redirecting both end in PointRecordAtMatrix. A matrix of
 * another size needs its count written first.
 */
#include "HcFtrIIRSos.h"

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
        return HcFtrObjectArrayField(m_sos, field, size);
    case PID_SosElementCount:
        return HcFtrObjectField(m_nSosElementCount, field, size);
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
        // The count is in elements, not sections: 12 gives two sections, 8 is refused.
        return HcFtrWriteArrayCount(
            m_nSosElementCount, data, [](uint32_t count) { return count != 0 && count % kRowValues == 0; },
            FTR_E_SOS_SIZE, [this] { return ResizeSosMatrix(); });
    case PID_SosMatrix:
    {
        // No equality test: every write reconfigures. A NaN a0 passes.
        const size_t length = m_sos.Length();
        // Visits elements 3, 9, 15 and so on, before anything is written, so one zero a0 leaves
        // the whole matrix as it was.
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
    HRESULT result = HcFtrResizeArrayPara(m_sos, m_nSosElementCount);
    // Runs after a failed resize too, so the pointer and byte count match what m_sos then holds.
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
