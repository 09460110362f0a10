// Class identifiers of the two property pages; the filter lists them, the module creates them.
// The filter's own class identifier and the interface identifiers come from the IDL.
#pragma once

#include <guiddef.h>

extern "C" const CLSID CLSID_UnsharpMaskPage;
extern "C" const CLSID CLSID_AboutPage;
// The maker's filter category "QVXP Video Processors", in which registration lists the filter too.
extern "C" const GUID CLSID_VideoProcessorCategory;
