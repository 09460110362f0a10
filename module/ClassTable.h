/*
 * Shares the class table and its length with the DLL's entry points and registration.
 */
#pragma once

#include "ClassFactory.h"

extern const ClassTableEntry kClassTable[];
extern const int kClassCount;
