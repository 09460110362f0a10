// The library's classes, in the order DllGetClassObject searches them.
#include "ClassTable.h"

#include "Registration.h"
#include "UnsharpMaskFilter.h"

const ClassTableEntry kClassTable[] = {
    {L"ZOLT Video Unsharp Mask Filter", &CLSID_QTZUshrpMsk, &UnsharpMaskFilter::Create,
     &UnsharpMaskFilter::kSetup},
};
const int kClassCount = sizeof kClassTable / sizeof kClassTable[0];
