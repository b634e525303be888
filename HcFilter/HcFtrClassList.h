// The module's fifteen filter classes in factory order, one line each: a built class is the
// include of its description file (which takes its slot, HC_FTR_CLASS_SLOT), a class not built
// yet is marked with its place, its class id's first word and its short name. Building a class
// replaces its mark with its include. The class factory and hcrun know the classes from here.
#pragma once

#include "HcFtrClassDescription.h"

#include "HcFtrPT1.h"
HC_FTR_CLASS_NOT_BUILT(1, 0x05320102, IIRCoeff);
HC_FTR_CLASS_NOT_BUILT(2, 0x05320103, IIRSpec);
HC_FTR_CLASS_NOT_BUILT(3, 0x05320104, MovAvg);
HC_FTR_CLASS_NOT_BUILT(4, 0x05320105, PT2);
HC_FTR_CLASS_NOT_BUILT(5, 0x05320106, PT3);
HC_FTR_CLASS_NOT_BUILT(6, 0x05320107, PTn);
HC_FTR_CLASS_NOT_BUILT(7, 0x05320108, IIRSos);
HC_FTR_CLASS_NOT_BUILT(8, 0x05320109, Notch);
HC_FTR_CLASS_NOT_BUILT(9, 0x05320110, LeadLag);
HC_FTR_CLASS_NOT_BUILT(10, 0x05320111, PT2oscillation);
HC_FTR_CLASS_NOT_BUILT(11, 0x05320112, PTt);
HC_FTR_CLASS_NOT_BUILT(12, 0x05320113, Median);
HC_FTR_CLASS_NOT_BUILT(13, 0x05320114, ActualValue);
HC_FTR_CLASS_NOT_BUILT(14, 0x05320115, Gaussian);

// Every class in factory order.
inline constexpr std::array<HcFtrClassInfo, HC_FTR_CLASS_COUNT> HcFtrClasses =
    HcFtrClassInfosOf(std::make_index_sequence<HC_FTR_CLASS_COUNT>());
