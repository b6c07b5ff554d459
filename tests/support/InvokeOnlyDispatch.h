// The IDispatch of a test's event sink or ambient-property object, which answers only Invoke: it
// offers no type information and knows no names.
#pragma once

#include "oaidl.h"

class InvokeOnlyDispatch : public IDispatch {
public:
    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override
    {
        return E_NOTIMPL;
    }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return E_NOTIMPL;
    }
};
