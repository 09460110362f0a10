// The platform headers, included the same way everywhere.
#pragma once

#ifndef NO_DSHOW_STRSAFE
#define NO_DSHOW_STRSAFE
#endif
#include <windows.h>
#include <ole2.h>
#include <dshow.h>
