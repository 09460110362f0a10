/*
 * Answers a request for the test picture with E_NOTIMPL, creating nothing.
 */
#include "TestPictureSource.h"
HRESULT CreateTestPictureSource(ComPtr<IBaseFilter>&) { return E_NOTIMPL; }
