// Stand-in for the small part of COM that the CE host uses: the two base interfaces, the
// identifiers and result codes, and GUID creation. Identifiers are the object model's 16-byte
// GUIDs, compared as whole values.
#pragma once

#include <cstdint>

#include <windows.h>
#include "HcBase.h"
#include "HcGuid.h"

typedef HcGuid IID;
typedef HcGuid CLSID;

constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = static_cast<HRESULT>(0x80029C4Au);

constexpr HRESULT HRESULT_FROM_WIN32(DWORD error)
{
    return error == 0 ? S_OK : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}

constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// COM order: QueryInterface, AddRef, Release. No virtual destructor (it would take slots).
struct IUnknown
{
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;  // 0
    virtual ULONG AddRef() = 0;                                         // 1
    virtual ULONG Release() = 0;                                        // 2
};

struct IClassFactory : IUnknown
{
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;  // 3
    virtual HRESULT LockServer(BOOL lock) = 0;                                          // 4
};

// A new random GUID (version 4).
HRESULT CoCreateGuid(HcGuid* guid);
