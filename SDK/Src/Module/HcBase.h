// Basic types and result codes shared by the whole module.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int32_t HRESULT;

// Record layouts are fixed per pointer size: an offset or size where pointers are 8 bytes (the
// x86-64 hosts) and where they are 4 (the CE devices' 32-bit ARM). Natural alignment either way.
constexpr size_t HcLayout(size_t with8BytePointers, size_t with4BytePointers)
{
    static_assert(sizeof(void*) == 8 || sizeof(void*) == 4, "pointers of 8 or 4 bytes");
    return sizeof(void*) == 8 ? with8BytePointers : with4BytePointers;
}

// Standard codes, guarded so that a platform header may define them as well.
#ifndef S_OK
#define S_OK ((HRESULT)0)
#endif
#ifndef S_FALSE
#define S_FALSE ((HRESULT)1)
#endif
#ifndef E_NOTIMPL
#define E_NOTIMPL ((HRESULT)0x80004001)
#endif
#ifndef E_NOINTERFACE
#define E_NOINTERFACE ((HRESULT)0x80004002)
#endif
#ifndef E_POINTER
#define E_POINTER ((HRESULT)0x80004003)
#endif
#ifndef E_FAIL
#define E_FAIL ((HRESULT)0x80004005)
#endif
#ifndef E_OUTOFMEMORY
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#endif
#ifndef E_INVALIDARG
#define E_INVALIDARG ((HRESULT)0x80070057)
#endif

constexpr bool HcSucceeded(HRESULT hr) { return hr >= 0; }
constexpr bool HcFailed(HRESULT hr) { return hr < 0; }

// Device-protocol error numbers as result codes: 0x98110000 + number.
constexpr HRESULT HcNrpCode(uint32_t number) { return static_cast<HRESULT>(0x98110000u + number); }
constexpr HRESULT HC_E_NRP_GENERIC = HcNrpCode(0x700);
constexpr HRESULT HC_E_NRP_INVALID_GROUP = HcNrpCode(0x702);       // non-zero flags on a parameter access
constexpr HRESULT HC_E_NRP_INVALID_OFFSET = HcNrpCode(0x703);      // unrecognised parameter id
constexpr HRESULT HC_E_NRP_NOT_PERMITTED = HcNrpCode(0x704);       // state change refused
constexpr HRESULT HC_E_NRP_SIZE = HcNrpCode(0x705);                // wrong parameter size
constexpr HRESULT HC_E_NRP_INVALID_DATA = HcNrpCode(0x706);        // data-area offset out of range
constexpr HRESULT HC_E_NRP_OUT_OF_MEMORY = HcNrpCode(0x70A);
constexpr HRESULT HC_E_NRP_INVALID_VALUE = HcNrpCode(0x70B);       // bad value or buffer
constexpr HRESULT HC_E_NRP_NOT_FOUND = HcNrpCode(0x70C);
constexpr HRESULT HC_E_NRP_INVALID_STATE = HcNrpCode(0x712);       // wrong state
constexpr HRESULT HC_E_NRP_QUERY_INTERFACE = HcNrpCode(0x71A);     // interface not supported
constexpr HRESULT HC_E_NRP_INVALID_CLASS_ID = HcNrpCode(0x71C);    // class id not the module's

// The filter library's own codes: 0xA5322xxx configuration faults, 0xA5323xxx call-time faults.
#define HC_FTR_CODE(v) static_cast<HRESULT>(v##u)
constexpr HRESULT FTR_E_ARRAY_GROWTH = HC_FTR_CODE(0xA5322001);
constexpr HRESULT FTR_E_NO_CONFIG = HC_FTR_CODE(0xA5322002);
constexpr HRESULT FTR_E_TIME_CONSTANT = HC_FTR_CODE(0xA5322003);
constexpr HRESULT FTR_E_SAMPLE_RATE = HC_FTR_CODE(0xA5322004);
constexpr HRESULT FTR_E_CUTOFF = HC_FTR_CODE(0xA5322005);
constexpr HRESULT FTR_E_BANDWIDTH = HC_FTR_CODE(0xA5322006);
constexpr HRESULT FTR_E_RIPPLE = HC_FTR_CODE(0xA5322007);
constexpr HRESULT FTR_E_CHANNELS = HC_FTR_CODE(0xA5322009);
constexpr HRESULT FTR_E_SAMPLES = HC_FTR_CODE(0xA532200A);
constexpr HRESULT FTR_E_ORDER = HC_FTR_CODE(0xA532200B);
constexpr HRESULT FTR_E_COEFF_SIZE = HC_FTR_CODE(0xA532200C);
constexpr HRESULT FTR_E_NO_DENOMINATOR = HC_FTR_CODE(0xA532200D);
constexpr HRESULT FTR_E_A0_ZERO = HC_FTR_CODE(0xA532200E);
constexpr HRESULT FTR_E_NO_NUMERATOR = HC_FTR_CODE(0xA532200F);
constexpr HRESULT FTR_E_GAIN = HC_FTR_CODE(0xA5322010);
constexpr HRESULT FTR_E_WINDOW_LENGTH = HC_FTR_CODE(0xA5322011);
constexpr HRESULT FTR_E_TIME_CONSTANT2 = HC_FTR_CODE(0xA5322012);
constexpr HRESULT FTR_E_TIME_CONSTANT3 = HC_FTR_CODE(0xA5322013);
constexpr HRESULT FTR_E_PTN_ORDER = HC_FTR_CODE(0xA5322014);
constexpr HRESULT FTR_E_INIT_SIZE = HC_FTR_CODE(0xA5322015);
constexpr HRESULT FTR_E_DESIGN = HC_FTR_CODE(0xA5322016);
constexpr HRESULT FTR_E_FILTER_TYPE = HC_FTR_CODE(0xA5322017);
constexpr HRESULT FTR_E_RECONFIG_SIZE = HC_FTR_CODE(0xA5322018);
constexpr HRESULT FTR_E_SOS_SIZE = HC_FTR_CODE(0xA5322019);
constexpr HRESULT FTR_E_NO_SOS = HC_FTR_CODE(0xA532201A);
constexpr HRESULT FTR_E_DESIGN_FAILED = HC_FTR_CODE(0xA532201B);
constexpr HRESULT FTR_E_SOS_RECONFIG_SIZE = HC_FTR_CODE(0xA532201C);
constexpr HRESULT FTR_E_SOS_INIT_SIZE = HC_FTR_CODE(0xA532201D);
constexpr HRESULT FTR_E_NOTCH_FREQUENCY = HC_FTR_CODE(0xA532201E);
constexpr HRESULT FTR_E_QUALITY = HC_FTR_CODE(0xA532201F);
constexpr HRESULT FTR_E_DAMPING = HC_FTR_CODE(0xA5322020);
constexpr HRESULT FTR_E_DEAD_TIME = HC_FTR_CODE(0xA5322021);
constexpr HRESULT FTR_E_THRESHOLD = HC_FTR_CODE(0xA5322022);
constexpr HRESULT FTR_E_NOT_CONFIGURED = HC_FTR_CODE(0xA5323002);
constexpr HRESULT FTR_E_ATTACHED = HC_FTR_CODE(0xA5323003);
constexpr HRESULT FTR_E_INPUT_SIZE = HC_FTR_CODE(0xA5323004);
constexpr HRESULT FTR_E_OUTPUT_SIZE = HC_FTR_CODE(0xA5323005);
constexpr HRESULT FTR_E_NO_INPUT = HC_FTR_CODE(0xA5323006);
constexpr HRESULT FTR_E_NO_OUTPUT = HC_FTR_CODE(0xA5323007);
constexpr HRESULT FTR_E_NO_FLAGS = HC_FTR_CODE(0xA5323008);
constexpr HRESULT FTR_E_FLAGS_SIZE = HC_FTR_CODE(0xA5323009);
constexpr HRESULT FTR_E_NO_TIMESTAMPS = HC_FTR_CODE(0xA532300A);
constexpr HRESULT FTR_E_TIMESTAMPS_SIZE = HC_FTR_CODE(0xA532300B);
#undef HC_FTR_CODE
