// Small steps every graph of the programs (and of their tests) takes.
#pragma once

#include "ComPtr.h"

// The first pin of `filter` in that direction; with `unconnected`, the first that is free.
ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted, bool unconnected = false);

// Takes every filter out of the graph, so that none holds another when the graph goes.
void RemoveAllFilters(IFilterGraph* graph);
