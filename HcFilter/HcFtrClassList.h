// The module's fifteen filter classes in factory order, one line each: a built class is the
// include of its description file (which takes its slot, HC_FTR_CLASS_SLOT), a class not built
// yet is marked with its place, its class id's first word and its short name. Building a class
// replaces its mark with its include. The class factory and hcrun know the classes from here.
#pragma once

#include "HcFtrClassDescription.h"

#include "HcFtrPT1.h"
#include "HcFtrIIRCoeff.h"
#include "HcFtrIIRSpec.h"
#include "HcFtrMovAvg.h"
#include "HcFtrPT2.h"
#include "HcFtrPT3.h"
#include "HcFtrPTn.h"
#include "HcFtrIIRSos.h"
#include "HcFtrNotch.h"
#include "HcFtrLeadLag.h"
#include "HcFtrPT2oscillation.h"
#include "HcFtrPTt.h"
#include "HcFtrMedian.h"
#include "HcFtrActualValue.h"
#include "HcFtrGaussian.h"

// Every class in factory order.
inline constexpr std::array<HcFtrClassInfo, HC_FTR_CLASS_COUNT> HcFtrClasses =
    HcFtrClassInfosOf(std::make_index_sequence<HC_FTR_CLASS_COUNT>());
