#pragma once
// One stack of land-use layers of the optional multilayer land-use table: the land-use code of each
// layer (from the top), the extinction coefficient and the leaf-area-index scale of the layered
// canopy. When the table exists the land-use grid holds indices of these stacks.
#include <string>
#include <vector>

class diagnostics_stream;
namespace teval::tables {
class EntryReading;
}

class MultiLayerLanduseEntry {
public:
    MultiLayerLanduseEntry() = default;
    explicit MultiLayerLanduseEntry(int c) : code(c) {}

    // Fills the entry from one braced entry (code, name, "Landuse_Layers = a, b, ...;" and the
    // optional "k_extinct" and "LAI_scale"); failures write their FATAL entries and throw
    // ModelError(110), as does a value outside its declared range (tables/tableranges.h).
    void ParseEntry(diagnostics_stream* ds, const std::string& text);
    void ParseEntry(diagnostics_stream* ds, const std::string& text, teval::tables::EntryReading& in);

    std::string name;
    int code = 0;
    // [0] = number of layers n, [1..n] = the land-use code of each layer; the set-up later turns the
    // codes into land-use table indices.
    std::vector<int> Landuse_Layers;
    int LanduseLayerCount = 1;
    std::vector<int> LayerCodesAsRead;  // Landuse_Layers as read
    int CodeAsRead = 0;
    double k_extinct = 0.3;
    double LAI_scale = 10;

private:
    void Parse(diagnostics_stream* ds, const std::string& text, teval::tables::EntryReading& in);
};
