// The library's classes, in the order DllGetClassObject searches them.
#include "ClassTable.h"

#include "AboutPage.h"
#include "ClassIds.h"
#include "Registration.h"
#include "UnsharpMaskFilter.h"
#include "UnsharpMaskPage.h"

// Only the filter's row carries setup data. The two page rows leave it null, which is how the
// category code in Registration.cpp knows to skip them.
const ClassTableEntry kClassTable[] = {
    {L"ZOLT Video Unsharp Mask Filter", &CLSID_QTZUshrpMsk, &UnsharpMaskFilter::Create,
     &UnsharpMaskFilter::kSetup},
    {L"ZOLT Video Unsharp Mask Filter Property Page", &CLSID_UnsharpMaskPage, &UnsharpMaskPage::Create,
     nullptr},
    {L"About ZOLT Video Unsharp Mask Filter", &CLSID_AboutPage, &AboutPage::Create, nullptr},
};
// Computed from the array, so a new row is counted by itself.
const int kClassCount = sizeof kClassTable / sizeof kClassTable[0];
