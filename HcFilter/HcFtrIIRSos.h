// IIR section filter: a cascade of second-order sections given as a matrix, one row
// b0 b1 b2 a0 a1 a2 per section, run by the section cascade itself over 1 to 100 channels.
#pragma once

#include <cstdint>

#include "HcFtrClass.h"
#include "HcFtrClassParameters.h"
#include "HcFtrSosCascade.h"
#include "HcFtrSosConfig.h"

namespace HcFilterHcCom
{

struct IHcFtrIIRSos : IHcFtrFilter<HcFtrIIRSosConfig>
{
};

constexpr HcGuid CLSID_HcFtrIIRSos = HcFilterClassId(0x05320108);
constexpr HcGuid IID_IHcFtrIIRSos = {0x2E9DA714, 0x6A65, 0x4FB5, {0xA4, 0x56, 0x22, 0x7C, 0xF6, 0x88, 0x7E, 0xFF}};

using CHcFtrIIRSosAlgo = CHcFtrEngineAlgorithm<CHcFtrSosCascade>;

struct HcFtrIIRSosDescription
{
    using Record = HcFtrIIRSosConfig;
    using Algorithm = CHcFtrIIRSosAlgo;
    using Interface = IHcFtrIIRSos;

    static constexpr uint32_t FactoryIndex = 7;
    static constexpr HcGuid ClassId = CLSID_HcFtrIIRSos;
    static constexpr HcGuid InterfaceId = IID_IHcFtrIIRSos;
    static constexpr const char* ClassName = HC_FILTER_CLASS_NAME("CHcFtrIIRSos");
    static constexpr HcFtrMethodTexts Texts = HC_FILTER_METHOD_TEXTS("CHcFtrIIRSos");

    // One section (1 + z^-1 + z^-2) / (1 + z^-1 + z^-2); the construction points the record
    // at the object's matrix. Without bReinit a reconfiguration keeps the running state.
    static constexpr Record Defaults = {nullptr, 48, 0, 1, 1, nullptr, 0};
    static constexpr double DefaultMatrix[] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    static constexpr uint32_t DefaultElementCount = 6;
    static constexpr HcFtrParaInfo Parameters[] = {
        HC_FTR_PARA(Record, bReinit, Reinit),   // stored only
        HC_FTR_ARRAY_PARA(Record, pSos, nSosBytes, SosMatrix, DefaultMatrix),
        HC_FTR_OBJECT_PARA(SosElementCount, DefaultElementCount),
    };

    // One value (each section's steady state), or four history values per section of the
    // cascade's latest configuration, once or per channel.
    static bool AcceptsInitialValueCount(const Algorithm& cascade, uint32_t count)
    {
        const uint64_t perChannel = 4ull * cascade.SectionCount();
        return count == 1 || count == perChannel || count == perChannel * cascade.Config().nChannels;
    }
    // The cascade makes every check of a configuration; the samples alone are tested before one.
    static HRESULT CheckParameters(const Record& record)
    {
        return FtrCheckBlockShape(record.nChannels, record.nSamples);
    }
};

class CHcFtrIIRSos final : public CHcFtrClass<CHcFtrIIRSos, HcFtrIIRSosDescription>
{
public:
    CHcFtrIIRSos();
    ~CHcFtrIIRSos();

    // For inspection: the matrix the parameters fill.
    const CFtrArray<double>& Matrix() const { return m_sos; }

protected:
    bool FindClassPara(uint32_t pid, void*& field, uint64_t& size) override;
    HRESULT WriteClassPara(uint32_t pid, void* field, const void* data) override;
    void RedirectRecordToOwnArrays() override;
    HRESULT InitialValueCountRefusal() override { return FTR_E_SOS_INIT_SIZE; }

private:
    // Sizes the matrix to its count, new elements 1.0, and points the record at it, whether
    // or not it could grow.
    HRESULT ResizeSosMatrix();
    void PointRecordAtMatrix();

    uint32_t m_nSosElementCount = HcFtrIIRSosDescription::DefaultElementCount;
    CFtrArray<double> m_sos;   // rows b0 b1 b2 a0 a1 a2
};

}  // namespace HcFilterHcCom

HC_FTR_CLASS_SLOT(HcFilterHcCom::CHcFtrIIRSos, HcFilterHcCom::HcFtrIIRSosDescription);
