// Texts with which a filter class names its methods in method traces and result events: the
// qualified method name followed by a blank, and for a traced method its payloads, the text
// followed by the marker. All are constant texts of the class; a message may keep them.
#pragma once

// Markers that end the payload of a method trace.
#define HC_TRACE_ENTER ">>> "
#define HC_TRACE_SUCCEEDED "<<< Succeeded"
#define HC_TRACE_FAILED "<<< Failed"

struct HcFtrTracedMethod
{
    const char* text;
    const char* entered;
    const char* succeeded;
    const char* failed;
};

struct HcFtrMethodTexts
{
    HcFtrTracedMethod setObjStatePS_RT;
    HcFtrTracedMethod setObjStateSO;
    HcFtrTracedMethod setObjStateOS;
    HcFtrTracedMethod setObjStateSP_RT;
    HcFtrTracedMethod addModuleToCaller;
    HcFtrTracedMethod removeModuleFromCaller;
    const char* configure;
    const char* configureBaseClass;
    const char* call;
    const char* reset;
};

// "Qualified::Class::Method() " from literals.
#define HC_FTR_METHOD_TEXT(qualifiedClass, method) qualifiedClass "::" method "() "

#define HC_FTR_TRACED_METHOD(qualifiedClass, method)                                          \
    HcFtrTracedMethod{HC_FTR_METHOD_TEXT(qualifiedClass, method),                             \
                      HC_FTR_METHOD_TEXT(qualifiedClass, method) HC_TRACE_ENTER,              \
                      HC_FTR_METHOD_TEXT(qualifiedClass, method) HC_TRACE_SUCCEEDED,          \
                      HC_FTR_METHOD_TEXT(qualifiedClass, method) HC_TRACE_FAILED}

// Every text of a class from its qualified name, e.g. HC_FTR_METHOD_TEXTS("Ns::CClass").
#define HC_FTR_METHOD_TEXTS(qualifiedClass)                                                   \
    HcFtrMethodTexts{HC_FTR_TRACED_METHOD(qualifiedClass, "SetObjStatePS_RT"),                \
                     HC_FTR_TRACED_METHOD(qualifiedClass, "SetObjStateSO"),                   \
                     HC_FTR_TRACED_METHOD(qualifiedClass, "SetObjStateOS"),                   \
                     HC_FTR_TRACED_METHOD(qualifiedClass, "SetObjStateSP_RT"),                \
                     HC_FTR_TRACED_METHOD(qualifiedClass, "AddModuleToCaller"),               \
                     HC_FTR_TRACED_METHOD(qualifiedClass, "RemoveModuleFromCaller"),          \
                     HC_FTR_METHOD_TEXT(qualifiedClass, "Configure"),                         \
                     HC_FTR_METHOD_TEXT(qualifiedClass, "ConfigureBaseClass"),                \
                     HC_FTR_METHOD_TEXT(qualifiedClass, "Call"),                              \
                     HC_FTR_METHOD_TEXT(qualifiedClass, "Reset")}
