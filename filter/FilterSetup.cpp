// What the filter mapper records of the filter: its name there, merit and pins, and the maker's
// category it is listed in too.
#include "UnsharpMaskFilter.h"

#include "ClassIds.h"

namespace {
const REGPINTYPES kAnyVideo[] = {{&MEDIATYPE_Video, &GUID_NULL}};
// The mapper's structure has a non-const name; the mapper only reads it.
wchar_t kInputName[] = L"Input";
wchar_t kOutputName[] = L"Output";
const REGFILTERPINS kPins[] = {
    {kInputName, FALSE, FALSE, FALSE, FALSE, &GUID_NULL, L"Output", 1, kAnyVideo},
    {kOutputName, FALSE, TRUE, FALSE, FALSE, &GUID_NULL, L"Input", 1, kAnyVideo},
};
const FilterCategory kVideoProcessors = {&CLSID_VideoProcessorCategory, L"QVXP Video Processors", MERIT_NORMAL};
}  // namespace

// The name in the default filter category is spelled as hosts have always found it there.
const FilterSetup UnsharpMaskFilter::kSetup = {
    &CLSID_QTZUshrpMsk, L"ZOLT Video Ushrap Mask Filter", MERIT_DO_NOT_USE, 2, kPins, &kVideoProcessors};
