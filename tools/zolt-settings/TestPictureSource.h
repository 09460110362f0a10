#pragma once
#include "ComPtr.h"
HRESULT CreateTestPictureSource(ComPtr<IBaseFilter>& source);
