/*
 * Finds a pin by direction and empties a filter graph, in both cases by walking a COM enumerator.
 * A null filter gives a null pin, and a null graph is left alone.
 */
#include "GraphParts.h"

#include <vector>

ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted, bool unconnected) {
    ComPtr<IEnumPins> pins;
    if (filter == nullptr || FAILED(filter->EnumPins(pins.Put()))) return nullptr;
    IPin* candidate = nullptr;
    while (pins->Next(1, &candidate, nullptr) == S_OK) {
        // Next returns a reference that the caller owns; held here, it is released on each
        // continue.
        ComPtr<IPin> pin = ComPtr<IPin>::Adopt(candidate);
        PIN_DIRECTION direction;
        if (FAILED(pin->QueryDirection(&direction)) || direction != wanted) continue;
        if (unconnected) {
            ComPtr<IPin> peer;
            // S_OK means the pin has a peer, so it is passed over.
            if (pin->ConnectedTo(peer.Put()) == S_OK) continue;
        }
        return pin;
    }
    return nullptr;
}

void RemoveAllFilters(IFilterGraph* graph) {
    if (graph == nullptr) return;
    std::vector<ComPtr<IBaseFilter>> all;
    {
        // The enumerator goes before the removals, which would make it stale.
        ComPtr<IEnumFilters> filters;
        if (FAILED(graph->EnumFilters(filters.Put()))) return;
        IBaseFilter* filter = nullptr;
        while (filters->Next(1, &filter, nullptr) == S_OK) all.push_back(ComPtr<IBaseFilter>::Adopt(filter));
    }
    for (const ComPtr<IBaseFilter>& filter : all) graph->RemoveFilter(filter.Get());
}
